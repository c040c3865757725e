#pragma once
// The jelly run commands' bodies: the JellyRequest reader (plain and grow forms), the worker hooks and
// the start.
#include <expected>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "physics/jelly.hpp"
#include "physics/moving.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

template <>
struct Hooks<ostrel_physics::jelly::JellyRun> {
  using Run = ostrel_physics::jelly::JellyRun;
  static void apply_pointer(Run& r, const ostrel_physics::Pointer& p) { r.set_pointer(p); }
  static void apply_move(Run& r, const ObstacleMove& m) { r.set_obstacle_target(m.index, m.pose); }
  static bool step(Run& r) { return r.step(); }
  static std::uint32_t frame(const Run& r) { return r.frame_number(); }
  static NumberLists positions(const Run& r);
  static bool at_rest(const Run& r) { return r.is_at_rest(); }
  static std::optional<NumberLists> obstacles(const Run& r) {
    auto poses = r.flagged_poses();
    if (!poses) return std::nullopt;
    return ostrel_physics::moving::encode_poses(*poses);
  }
};

using JellyAnyRequest = std::variant<ostrel_physics::jelly::JellyRequest, ostrel_physics::jelly::GrowRequest>;

// The grow form when the request is an object whose `grow` is present and not null, else the plain
// form (an object or the array of its fields).
std::expected<JellyAnyRequest, std::string> read_jelly_request(const tl::json::Value& v);

// Builds and registers the run (earlier jelly runs stopped) and answers {run, total, bodies}.
std::expected<tl::json::Value, std::string> start_jelly(Runs<ostrel_physics::jelly::JellyRun>& runs,
                                                        JellyAnyRequest request, EventSink sink, bool rest,
                                                        WorkerTiming timing = {});

}  // namespace app_lib::live
