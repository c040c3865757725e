#pragma once
// The start of any live run once its request is read: earlier runs of the kind are stopped, the world
// is built inside a failure guard (a stop or newer start ends the set-up), then registered and its
// worker started. Each kind supplies its builder and its reply.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "common/json.hpp"
#include "physics/rigid.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

template <class K, class Build, class Reply>
std::expected<tl::json::Value, std::string> start_kind(Runs<K>& runs, Build build, EventSink sink, bool rest,
                                                       WorkerTiming timing, Reply reply) {
  runs.stop_all();
  typename Runs<K>::Setup setup(runs);
  std::expected<K, std::string> world = std::unexpected(std::string(kStepFailed));
  try {
    world = build(setup.flag());
  } catch (...) {
    return std::unexpected(kStepFailed);
  }
  if (!world) return std::unexpected(world.error());
  tl::json::Value answer = reply(*world);
  auto id = start_run(runs, std::move(*world), std::move(sink), rest, timing, &setup);
  if (!id) return std::unexpected(ostrel_physics::rigid::kSetupStopped);
  tl::json::Value out = tl::json::Value::object();
  out.set("run", tl::json::Value(*id));
  if (const auto* o = answer.as_object())
    for (const auto& m : *o) out.set(m.key, m.value);
  return out;
}

}  // namespace app_lib::live
