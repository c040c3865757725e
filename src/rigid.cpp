#include "src/rigid.hpp"

#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/numbers.hpp"
#include "physics/moving.hpp"
#include "shell/args.hpp"

namespace app_lib::live {

using ostrel_physics::Ring;
using ostrel_physics::Rings;
using namespace ostrel_physics::rigid;
using Detail = std::string;

std::optional<NumberLists> Hooks<RigidRun>::obstacles(const RigidRun& r) {
  auto poses = r.flagged_poses();
  if (!poses) return std::nullopt;
  return ostrel_physics::moving::encode_poses(*poses);
}

namespace {

using tl::shell::FromJson;
using tl::shell::record_field;
using tl::shell::record_fields;

// A field that takes `fallback` when absent.
template <class T>
std::expected<T, Detail> field_or(const tl::json::Value* v, T fallback) {
  if (!v) return fallback;
  return FromJson<T>::read(*v);
}

// A list whose entries are read by `entry`; the first bad entry gives the detail.
template <class F>
auto read_list(const tl::json::Value& v, F entry)
    -> std::expected<std::vector<typename std::invoke_result_t<F, const tl::json::Value&>::value_type>, Detail> {
  using T = typename std::invoke_result_t<F, const tl::json::Value&>::value_type;
  const auto* a = v.as_array();
  if (!a) return std::unexpected(tl::shell::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(a->size());
  for (const auto& item : *a) {
    auto r = entry(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// An f32 as the argument reader takes it, but a number beyond the f32 range saturates to an infinity
// (which the range check then refuses) instead of an undefined conversion.
std::expected<float, Detail> read_f32(const tl::json::Value& v) {
  if (!v.is_number()) return std::unexpected(tl::shell::invalid_type(v, "f32"));
  double d = *v.as_f64();
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::expected<float, Detail> f32_field(const tl::json::Value* v, std::string_view name) {
  if (!v) return std::unexpected("missing field `" + std::string(name) + "`");
  return read_f32(*v);
}

std::expected<float, Detail> f32_or(const tl::json::Value* v, float fallback) {
  if (!v) return fallback;
  return read_f32(*v);
}

Detail invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + tl::num::integer(static_cast<std::uint64_t>(n)) + ", expected " + std::string(expected);
}

// [x, y]: exactly two numbers. Points and the board size are plain pairs, never records.
std::expected<ostrel_physics::Point, Detail> read_point(const tl::json::Value& v) {
  constexpr std::string_view kPair = "an array of length 2";
  const auto* a = v.as_array();
  if (!a) return std::unexpected(tl::shell::invalid_type(v, kPair));
  ostrel_physics::Point p{};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= a->size()) return std::unexpected(invalid_length(i, kPair));
    auto c = read_f32((*a)[i]);
    if (!c) return std::unexpected(std::move(c.error()));
    p[i] = *c;
  }
  if (a->size() > 2) return std::unexpected(invalid_length(a->size(), "fewer elements in array"));
  return p;
}

std::expected<Ring, Detail> read_ring(const tl::json::Value& v) { return read_list(v, read_point); }
std::expected<Rings, Detail> read_rings(const tl::json::Value& v) { return read_list(v, read_ring); }

// An obstacle entry: a shape (list of rings) or one ring. Either form is a plain list, so this
// untagged choice has no record form of its own.
std::expected<Rings, Detail> read_obstacle(const tl::json::Value& v) {
  if (auto shape = read_rings(v)) return shape;
  if (auto ring = read_ring(v)) return Rings{std::move(*ring)};
  return std::unexpected("data did not match any variant of untagged enum One");
}

std::expected<RigidSettings, Detail> read_settings(const tl::json::Value& v) {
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

std::expected<Source, Detail> read_source(const tl::json::Value& v) {
  auto f = record_fields(v, "Source", {"owner", "loops"});
  if (!f) return std::unexpected(std::move(f.error()));
  auto owner = record_field<std::string>((*f)[0], "owner");
  if (!owner) return std::unexpected(std::move(owner.error()));
  if (!(*f)[1]) return std::unexpected("missing field `loops`");
  auto loops = read_rings(*(*f)[1]);
  if (!loops) return std::unexpected(std::move(loops.error()));
  return Source{std::move(*owner), std::move(*loops)};
}

}  // namespace

std::expected<RigidRequest, std::string> read_rigid_request(const tl::json::Value& v) {
  auto f = record_fields(v, "RigidRequest", {"sources", "obstacles", "board", "settings"});
  if (!f) return std::unexpected(std::move(f.error()));
  RigidRequest r;
  if (!(*f)[0]) return std::unexpected("missing field `sources`");
  auto sources = read_list(*(*f)[0], read_source);
  if (!sources) return std::unexpected(std::move(sources.error()));
  r.sources = std::move(*sources);
  if ((*f)[1] && !(*f)[1]->is_null()) {
    auto obstacles = read_list(*(*f)[1], read_obstacle);
    if (!obstacles) return std::unexpected(std::move(obstacles.error()));
    r.obstacles = std::move(*obstacles);
  }
  if ((*f)[2] && !(*f)[2]->is_null()) {
    auto board = read_point(*(*f)[2]);
    if (!board) return std::unexpected(std::move(board.error()));
    r.board = *board;
  }
  if (!(*f)[3]) return std::unexpected("missing field `settings`");
  auto settings = read_settings(*(*f)[3]);
  if (!settings) return std::unexpected(std::move(settings.error()));
  r.settings = *settings;
  return r;
}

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
  Runs<RigidRun>::Setup setup(runs);
  auto world = rigid_start_blocking(std::move(request), setup.flag());
  if (!world) return std::unexpected(world.error());
  std::uint32_t total = world->total_frames();
  tl::json::Value bodies = tl::json::Value::array();
  for (const auto& b : world->body_origins()) {
    tl::json::Value body = tl::json::Value::object();
    body.set("owner", b.owner);
    body.set("center", tl::json::Value::array({tl::json::Value(b.center[0]), tl::json::Value(b.center[1])}));
    bodies.push(std::move(body));
  }
  auto id = start_run(runs, std::move(*world), std::move(sink), rest, timing, &setup);
  if (!id) return std::unexpected(kSetupStopped);
  tl::json::Value reply = tl::json::Value::object();
  reply.set("run", tl::json::Value(*id));
  reply.set("total", tl::json::Value(total));
  reply.set("bodies", std::move(bodies));
  return reply;
}

}  // namespace app_lib::live
