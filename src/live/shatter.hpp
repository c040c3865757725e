#pragma once
// The shatter run commands' bodies: the ShatterRequest reader, the worker hooks and the start.
#include <expected>
#include <string>

#include "common/json.hpp"
#include "physics/shatter.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

template <>
struct Hooks<ostrel_physics::shatter::ShatterRun> {
  using Run = ostrel_physics::shatter::ShatterRun;
  static void apply_pointer(Run& r, const ostrel_physics::Pointer& p) { r.set_pointer(p); }
  static void apply_move(Run& r, const ObstacleMove& m) { r.set_obstacle_target(m.index, m.pose); }
  static bool step(Run& r) { return r.step(); }
  static std::uint32_t frame(const Run& r) { return r.frame(); }
  static NumberLists positions(const Run& r) { return r.frame_bodies(); }
  static bool at_rest(const Run& r) { return r.is_at_rest(); }
  static std::optional<NumberLists> obstacles(const Run& r);
};

std::expected<ostrel_physics::shatter::ShatterRequest, std::string> read_shatter_request(const tl::json::Value& v);

// Stops the earlier shatter runs, builds and registers the new one and answers {run, total, pieces}.
std::expected<tl::json::Value, std::string> start_shatter(Runs<ostrel_physics::shatter::ShatterRun>& runs,
                                                          ostrel_physics::shatter::ShatterRequest request,
                                                          EventSink sink, bool rest, WorkerTiming timing = {});

}  // namespace app_lib::live
