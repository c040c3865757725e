#include "src/rigid.hpp"

#include <cmath>
#include <initializer_list>
#include <string_view>

#include "physics/moving.hpp"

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

// Fields of a record given as an object (by key) or an array (by position); absent ones are null.
std::expected<std::vector<const tl::json::Value*>, Detail> fields(const tl::json::Value& v, std::string_view record,
                                                                 std::initializer_list<std::string_view> names) {
  std::vector<const tl::json::Value*> out;
  if (v.is_object()) {
    for (auto n : names) out.push_back(v.find(n));
  } else if (const auto* a = v.as_array()) {
    if (a->size() > names.size())
      return std::unexpected("invalid length " + std::to_string(a->size()) + ", expected struct " + std::string(record) +
                             " with " + std::to_string(names.size()) + " elements");
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(i < a->size() ? &(*a)[i] : nullptr);
  } else {
    return std::unexpected("invalid type: expected struct " + std::string(record));
  }
  return out;
}

Detail missing(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::expected<float, Detail> read_f32(const tl::json::Value& v) {
  auto d = v.as_f64();
  if (!v.is_number() || !d) return std::unexpected("invalid type: expected f32");
  return static_cast<float>(*d);
}

std::expected<bool, Detail> read_bool(const tl::json::Value& v) {
  auto b = v.as_bool();
  if (!b) return std::unexpected("invalid type: expected a boolean");
  return *b;
}

std::expected<ostrel_physics::Point, Detail> read_point(const tl::json::Value& v) {
  const auto* a = v.as_array();
  if (!a || a->size() != 2) return std::unexpected("invalid type: expected a point [x, y]");
  auto x = read_f32((*a)[0]);
  if (!x) return std::unexpected(x.error());
  auto y = read_f32((*a)[1]);
  if (!y) return std::unexpected(y.error());
  return ostrel_physics::Point{*x, *y};
}

std::expected<Ring, Detail> read_ring(const tl::json::Value& v) {
  const auto* a = v.as_array();
  if (!a) return std::unexpected("invalid type: expected a sequence");
  Ring r;
  r.reserve(a->size());
  for (const auto& p : *a) {
    auto pt = read_point(p);
    if (!pt) return std::unexpected(pt.error());
    r.push_back(*pt);
  }
  return r;
}

std::expected<Rings, Detail> read_rings(const tl::json::Value& v) {
  const auto* a = v.as_array();
  if (!a) return std::unexpected("invalid type: expected a sequence");
  Rings out;
  for (const auto& r : *a) {
    auto ring = read_ring(r);
    if (!ring) return std::unexpected(ring.error());
    out.push_back(std::move(*ring));
  }
  return out;
}

// An obstacle entry: a shape (list of rings) or one ring.
std::expected<Rings, Detail> read_obstacle(const tl::json::Value& v) {
  if (auto shape = read_rings(v)) return shape;
  if (auto ring = read_ring(v)) return Rings{std::move(*ring)};
  return std::unexpected("data did not match any variant of untagged enum One");
}

std::expected<RigidSettings, Detail> read_settings(const tl::json::Value& v) {
  auto f = fields(v, "RigidSettings", {"bounce", "friction", "gravity", "frames", "inflate", "stir"});
  if (!f) return std::unexpected(f.error());
  RigidSettings s;
  if (!(*f)[0]) return std::unexpected(missing("bounce"));
  auto b = read_f32(*(*f)[0]);
  if (!b) return std::unexpected(b.error());
  s.bounce = *b;
  if (!(*f)[1]) return std::unexpected(missing("friction"));
  auto fr = read_f32(*(*f)[1]);
  if (!fr) return std::unexpected(fr.error());
  s.friction = *fr;
  if ((*f)[2]) {
    auto g = read_bool(*(*f)[2]);
    if (!g) return std::unexpected(g.error());
    s.gravity = *g;
  }
  if ((*f)[3] && !(*f)[3]->is_null()) {
    auto u = (*f)[3]->as_u64();
    if (!(*f)[3]->is_integer() || !u || *u > 0xFFFFFFFFull) return std::unexpected("invalid value: expected u32");
    s.frames = static_cast<std::uint32_t>(*u);
  }
  if ((*f)[4]) {
    auto i = read_f32(*(*f)[4]);
    if (!i) return std::unexpected(i.error());
    s.inflate = *i;
  }
  if ((*f)[5]) {
    auto st = read_bool(*(*f)[5]);
    if (!st) return std::unexpected(st.error());
    s.stir = *st;
  }
  return s;
}

std::expected<Source, Detail> read_source(const tl::json::Value& v) {
  auto f = fields(v, "Source", {"owner", "loops"});
  if (!f) return std::unexpected(f.error());
  if (!(*f)[0]) return std::unexpected(missing("owner"));
  const auto* owner = (*f)[0]->as_string();
  if (!owner) return std::unexpected("invalid type: expected a string");
  if (!(*f)[1]) return std::unexpected(missing("loops"));
  auto loops = read_rings(*(*f)[1]);
  if (!loops) return std::unexpected(loops.error());
  return Source{*owner, std::move(*loops)};
}

}  // namespace

std::expected<RigidRequest, std::string> read_rigid_request(const tl::json::Value& v) {
  auto f = fields(v, "RigidRequest", {"sources", "obstacles", "board", "settings"});
  if (!f) return std::unexpected(f.error());
  RigidRequest r;
  if (!(*f)[0]) return std::unexpected(missing("sources"));
  const auto* sources = (*f)[0]->as_array();
  if (!sources) return std::unexpected("invalid type: expected a sequence");
  for (const auto& s : *sources) {
    auto src = read_source(s);
    if (!src) return std::unexpected(src.error());
    r.sources.push_back(std::move(*src));
  }
  if ((*f)[1] && !(*f)[1]->is_null()) {
    const auto* obs = (*f)[1]->as_array();
    if (!obs) return std::unexpected("invalid type: expected a sequence");
    for (const auto& o : *obs) {
      auto shape = read_obstacle(o);
      if (!shape) return std::unexpected(shape.error());
      r.obstacles.push_back(std::move(*shape));
    }
  }
  if ((*f)[2] && !(*f)[2]->is_null()) {
    auto board = read_point(*(*f)[2]);
    if (!board) return std::unexpected(board.error());
    r.board = *board;
  }
  if (!(*f)[3]) return std::unexpected(missing("settings"));
  auto settings = read_settings(*(*f)[3]);
  if (!settings) return std::unexpected(settings.error());
  r.settings = *settings;
  return r;
}

std::expected<RigidRun, std::string> rigid_start_blocking(RigidRequest request) {
  try {
    return ostrel_physics::rigid::start(request);
  } catch (...) {
    return std::unexpected(kStepFailed);
  }
}

std::expected<tl::json::Value, std::string> start_rigid(Runs<RigidRun>& runs, RigidRequest request, EventSink sink,
                                                        bool rest, WorkerTiming timing) {
  runs.stop_all();
  auto world = rigid_start_blocking(std::move(request));
  if (!world) return std::unexpected(world.error());
  std::uint32_t total = world->total_frames();
  tl::json::Value bodies = tl::json::Value::array();
  for (const auto& b : world->body_origins()) {
    tl::json::Value body = tl::json::Value::object();
    body.set("owner", b.owner);
    body.set("center", tl::json::Value::array({tl::json::Value(b.center[0]), tl::json::Value(b.center[1])}));
    bodies.push(std::move(body));
  }
  std::uint32_t id = start_run(runs, std::move(*world), std::move(sink), rest, timing);
  tl::json::Value reply = tl::json::Value::object();
  reply.set("run", tl::json::Value(id));
  reply.set("total", tl::json::Value(total));
  reply.set("bodies", std::move(bodies));
  return reply;
}

}  // namespace app_lib::live
