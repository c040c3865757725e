/*
 * Takes a rigid run from its JSON request to a registered worker. read_rigid_request fills a
 * RigidRequest and stops at the first field that does not read. start_rigid then stops the earlier
 * runs, builds the world through rigid_start_blocking, collects what the reply needs and hands the
 * world to start_run. One Setup object spans the build and the registration, and its flag lets the
 * build be ended from outside.
 */
#include "src/rigid.hpp"

#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/numbers.hpp"
#include "physics/moving.hpp"
#include "shell/args.hpp"
#include "src/live/readers.hpp"

namespace app_lib::live {

using ostrel_physics::Ring;
using ostrel_physics::Rings;
using namespace ostrel_physics::rigid;

// Gives nothing when the run has no flagged poses to report.
std::optional<NumberLists> Hooks<RigidRun>::obstacles(const RigidRun& r) {
  auto poses = r.flagged_poses();
  if (!poses) return std::nullopt;
  return ostrel_physics::moving::encode_poses(*poses);
}

namespace {

using tl::shell::record_field;
using tl::shell::record_fields;
using namespace readers;

std::expected<RigidSettings, Detail> read_settings(const tl::json::Value& v) {
  // The indices below follow the order of these names, so inserting a name shifts the ones after
  // it. The defaults are gravity true, inflate 0 and stir false; bounce and friction are read
  // without one.
  auto f = record_fields(v, "RigidSettings", {"bounce", "friction", "gravity", "frames", "inflate", "stir"});
  if (!f) return std::unexpected(std::move(f.error()));
  auto bounce = f32_field((*f)[0], "bounce");
  if (!bounce) return std::unexpected(std::move(bounce.error()));
  auto friction = f32_field((*f)[1], "friction");
  if (!friction) return std::unexpected(std::move(friction.error()));
  auto gravity = field_or<bool>((*f)[2], true);
  if (!gravity) return std::unexpected(std::move(gravity.error()));
  auto frames = record_field<std::optional<std::uint32_t>>((*f)[3], "frames");
  if (!frames) return std::unexpected(std::move(frames.error()));
  auto inflate = f32_or((*f)[4], 0.0f);
  if (!inflate) return std::unexpected(std::move(inflate.error()));
  auto stir = field_or<bool>((*f)[5], false);
  if (!stir) return std::unexpected(std::move(stir.error()));
  return RigidSettings{*bounce, *friction, *gravity, *frames, *inflate, *stir};
}

}  // namespace

std::expected<RigidRequest, std::string> read_rigid_request(const tl::json::Value& v) {
  auto f = record_fields(v, "RigidRequest", {"sources", "obstacles", "board", "settings"});
  if (!f) return std::unexpected(std::move(f.error()));
  RigidRequest r;
  // sources and settings must be present; obstacles and board go to their readers as optionals.
  if (!(*f)[0]) return std::unexpected("missing field `sources`");
  auto sources = read_list(*(*f)[0], read_source);
  if (!sources) return std::unexpected(std::move(sources.error()));
  r.sources = std::move(*sources);
  // Absent is none; null is not a list of obstacles.
  TL_TAKE(r.obstacles, read_obstacles((*f)[1]));
  TL_TAKE(r.board, optional_point((*f)[2]));
  if (!(*f)[3]) return std::unexpected("missing field `settings`");
  auto settings = read_settings(*(*f)[3]);
  if (!settings) return std::unexpected(std::move(settings.error()));
  r.settings = *settings;
  return r;
}

// Errors the physics code returns pass through unchanged, while an exception becomes kStepFailed.
// The flag behind `stop` must outlive the call.
std::expected<RigidRun, std::string> rigid_start_blocking(RigidRequest request, const std::atomic<bool>* stop) {
  try {
    SetupLimits limits;
    limits.stop = stop;
    return ostrel_physics::rigid::start(request, limits);
  } catch (...) {
    return std::unexpected(kStepFailed);
  }
}

std::expected<tl::json::Value, std::string> start_rigid(Runs<RigidRun>& runs, RigidRequest request, EventSink sink,
                                                        bool rest, WorkerTiming timing) {
  runs.stop_all();
  // Made after stop_all, so this call cannot stop its own set-up. It lives until the function
  // returns, so the flag outlasts the build that reads it.
  Runs<RigidRun>::Setup setup(runs);
  auto world = rigid_start_blocking(std::move(request), setup.flag());
  if (!world) return std::unexpected(world.error());
  // The total and the bodies are read now because the world is moved into start_run below.
  std::uint32_t total = world->total_frames();
  tl::json::Value bodies = tl::json::Value::array();
  for (const auto& b : world->body_origins()) {
    tl::json::Value body = tl::json::Value::object();
    body.set("owner", b.owner);
    body.set("center", tl::json::Value::array({tl::json::Value(b.center[0]), tl::json::Value(b.center[1])}));
    bodies.push(std::move(body));
  }
  // No id means that the set-up was stopped before the run could be registered.
  auto id = start_run(runs, std::move(*world), std::move(sink), rest, timing, &setup);
  if (!id) return std::unexpected(kSetupStopped);
  tl::json::Value reply = tl::json::Value::object();
  reply.set("run", tl::json::Value(*id));
  reply.set("total", tl::json::Value(total));
  reply.set("bodies", std::move(bodies));
  return reply;
}

}  // namespace app_lib::live
