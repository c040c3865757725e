#pragma once
// The pack run commands' bodies: the PackRequest reader, the worker hooks and the start.
#include <expected>
#include <string>

#include "common/json.hpp"
#include "physics/pack.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

template <>
struct Hooks<ostrel_physics::pack::PackRun> {
  using Run = ostrel_physics::pack::PackRun;
  static void apply_pointer(Run& r, const ostrel_physics::Pointer& p) { r.set_pointer(p); }
  static void apply_move(Run& r, const ObstacleMove& m) { r.move_obstacle(m.index, m.pose); }
  static bool step(Run& r) { return r.step(); }
  static std::uint32_t frame(const Run& r) { return r.frame(); }
  static NumberLists positions(const Run& r);
  static bool at_rest(const Run& r) { return r.is_at_rest(); }
  static std::optional<NumberLists> obstacles(const Run& r);
};

std::expected<ostrel_physics::pack::PackRequest, std::string> read_pack_request(const tl::json::Value& v);

// Stops the earlier pack runs, builds and registers the new one and answers {run, total}.
std::expected<tl::json::Value, std::string> start_pack(Runs<ostrel_physics::pack::PackRun>& runs,
                                                       ostrel_physics::pack::PackRequest request, EventSink sink,
                                                       bool rest, WorkerTiming timing = {});

}  // namespace app_lib::live
