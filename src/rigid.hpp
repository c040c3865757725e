#pragma once
// The rigid run commands' bodies: reading a RigidRequest, building the world and registering the run.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "common/json.hpp"
#include "physics/rigid.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

template <>
struct Hooks<ostrel_physics::rigid::RigidRun> {
  using Run = ostrel_physics::rigid::RigidRun;
  static void apply_pointer(Run& r, const ostrel_physics::rigid::Pointer& p) { r.set_pointer(p); }
  static void apply_move(Run& r, const ObstacleMove& m) { r.set_obstacle_target(m.index, m.pose); }
  static bool step(Run& r) { return r.step(); }
  static std::uint32_t frame(const Run& r) { return r.frame(); }
  static NumberLists positions(const Run& r) { return r.body_frame(); }
  static bool at_rest(const Run& r) { return r.is_at_rest(); }
  static std::optional<NumberLists> obstacles(const Run& r);
};

// The request as the front end sends it (object by key or array in field order). The error is the
// reader's detail ("missing field `bounce`", ...), to be wrapped by the argument error of the command.
std::expected<ostrel_physics::rigid::RigidRequest, std::string> read_rigid_request(const tl::json::Value& v);

// Builds the world; a failure inside the physics code becomes the stop message. A set `stop` ends the
// set-up with its own message.
std::expected<ostrel_physics::rigid::RigidRun, std::string> rigid_start_blocking(
    ostrel_physics::rigid::RigidRequest request, const std::atomic<bool>* stop = nullptr);

// Steps 2 to 6 of `physics_rigid_start` once the arguments are read: stops the earlier rigid runs,
// builds and registers the new one and answers {run, total, bodies}. A `physics_rigid_stop` or a newer
// start during the set-up ends it, answered with the set-up's stop message.
std::expected<tl::json::Value, std::string> start_rigid(Runs<ostrel_physics::rigid::RigidRun>& runs,
                                                        ostrel_physics::rigid::RigidRequest request, EventSink sink,
                                                        bool rest, WorkerTiming timing = {});

}  // namespace app_lib::live
