#pragma once
// The marble run commands' bodies: the MarbleRequest reader, the worker hooks and the start.
#include <expected>
#include <string>

#include "common/json.hpp"
#include "physics/marble.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

template <>
struct Hooks<ostrel_physics::marble::MarbleRun> {
  using Run = ostrel_physics::marble::MarbleRun;
  static void apply_pointer(Run& r, const ostrel_physics::Pointer& p) { r.set_pointer(p); }
  static void apply_move(Run&, const ObstacleMove&) {}  // a marble run has no obstacles
  static bool step(Run& r) { return r.step(); }
  static std::uint32_t frame(const Run& r) { return r.frame(); }
  static NumberLists positions(const Run& r) { return r.frame_positions(); }
  static bool at_rest(const Run& r) { return r.is_at_rest(); }
  static std::optional<NumberLists> obstacles(const Run&) { return std::nullopt; }
};

std::expected<ostrel_physics::marble::MarbleRequest, std::string> read_marble_request(const tl::json::Value& v);

// Stops the earlier marble runs, builds and registers the new one and answers {run, total, owners}.
std::expected<tl::json::Value, std::string> start_marble(Runs<ostrel_physics::marble::MarbleRun>& runs,
                                                         ostrel_physics::marble::MarbleRequest request,
                                                         EventSink sink, bool rest, WorkerTiming timing = {});

}  // namespace app_lib::live
