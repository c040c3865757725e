#pragma once
// The rope run commands' bodies: the RopeRequest reader, the worker hooks and the start.
#include <expected>
#include <string>

#include "common/json.hpp"
#include "physics/rope.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

template <>
struct Hooks<ostrel_physics::rope::RopeRun> {
  using Run = ostrel_physics::rope::RopeRun;
  static void apply_pointer(Run& r, const ostrel_physics::Pointer& p) { r.set_pointer(p); }
  static void apply_move(Run&, const ObstacleMove&) {}  // rope obstacles do not move
  static bool step(Run& r) { return r.step(); }
  static std::uint32_t frame(const Run& r) { return r.frame(); }
  static NumberLists positions(const Run& r) { return r.shapes(); }
  static bool at_rest(const Run& r) { return r.is_at_rest(); }
  static std::optional<NumberLists> obstacles(const Run&) { return std::nullopt; }
};

std::expected<ostrel_physics::rope::RopeRequest, std::string> read_rope_request(const tl::json::Value& v);

// Stops the earlier rope runs, builds and registers the new one and answers {run, total, bodies}.
std::expected<tl::json::Value, std::string> start_rope(Runs<ostrel_physics::rope::RopeRun>& runs,
                                                       ostrel_physics::rope::RopeRequest request, EventSink sink,
                                                       WorkerTiming timing = {});

}  // namespace app_lib::live
