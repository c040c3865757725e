#pragma once
// The burst run commands' bodies: the BurstRequest reader, the worker hooks and the start.
#include <expected>
#include <string>

#include "common/json.hpp"
#include "physics/burst.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

template <>
struct Hooks<ostrel_physics::burst::BurstRun> {
  using Run = ostrel_physics::burst::BurstRun;
  static void apply_pointer(Run& r, const ostrel_physics::Pointer& p) { r.set_pointer(p); }
  static void apply_move(Run& r, const ObstacleMove& m) { r.set_obstacle(m.index, m.pose); }
  static bool step(Run& r) { return r.step(); }
  static std::uint32_t frame(const Run& r) { return r.frame(); }
  static NumberLists positions(const Run& r) { return {r.body_data(), r.opacities()}; }
  static bool at_rest(const Run& r) { return r.is_at_rest(); }
  static std::optional<NumberLists> obstacles(const Run& r);
};

std::expected<ostrel_physics::burst::BurstRequest, std::string> read_burst_request(const tl::json::Value& v);

// Stops the earlier burst runs, builds and registers the new one and answers {run, total, count, copies}.
std::expected<tl::json::Value, std::string> start_burst(Runs<ostrel_physics::burst::BurstRun>& runs,
                                                        ostrel_physics::burst::BurstRequest request, EventSink sink,
                                                        bool rest, WorkerTiming timing = {});

}  // namespace app_lib::live
