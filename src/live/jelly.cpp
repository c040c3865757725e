/*
 * Reads a jelly request in its plain or grow form and starts a run from either. read_jelly_request
 * reads the shared fields through read_plain, then adds the grow settings and container when
 * `grow` is given. The variant it returns decides in start_jelly which builder makes the JellyRun.
 * The start answer describes the mesh through bodies_of, while the positions hook gives the
 * current points of the pieces as flat lists.
 */
#include "src/live/jelly.hpp"

#include "src/live/readers.hpp"
#include "src/live/start_kind.hpp"

namespace app_lib::live {

using namespace ostrel_physics::jelly;
using namespace readers;
using tl::shell::record_field;
using tl::shell::record_fields;

// Gives one list per piece with x and y interleaved, so a piece of 3 points becomes 6 floats and
// point k sits at 2k and 2k + 1. A piece without points still yields an empty list, which keeps
// list positions matched to pieces.
NumberLists Hooks<JellyRun>::positions(const JellyRun& r) {
  NumberLists out;
  for (const auto& piece : r.shapes()) {
    std::vector<float> flat;
    flat.reserve(2 * piece.size());
    for (const auto& p : piece) {
      flat.push_back(p[0]);
      flat.push_back(p[1]);
    }
    out.push_back(std::move(flat));
  }
  return out;
}

namespace {

// Treats a missing key and an explicit JSON null alike. The pointer test must come first, since
// is_null is called through the pointer.
bool absent(const tl::json::Value* v) { return !v || v->is_null(); }

std::expected<JellyBurst, Detail> read_burst(const tl::json::Value& v) {
  auto f = record_fields(v, "JellyBurst", {"origin", "strength", "density", "seed"});
  if (!f) return std::unexpected(std::move(f.error()));
  JellyBurst b;
  TL_TAKE(b.origin, required((*f)[0], "origin", read_point));
  // With only an origin given, the burst has strength 0, density 0.5 and seed 0.
  TL_TAKE(b.strength, f32_or((*f)[1], 0.0f));
  TL_TAKE(b.density, f32_or((*f)[2], 0.5f));
  TL_TAKE(b.seed, field_or<std::uint32_t>((*f)[3], 0));
  return b;
}

std::expected<Hang, Detail> read_hang(const tl::json::Value& v) {
  auto f = record_fields(v, "Hang", {"free", "flow", "seed"});
  if (!f) return std::unexpected(std::move(f.error()));
  Hang h;
  TL_TAKE(h.free, f32_or((*f)[0], 0.5f));
  TL_TAKE(h.flow, f32_or((*f)[1], 0.5f));
  TL_TAKE(h.seed, field_or<std::uint32_t>((*f)[2], 0));
  return h;
}

std::expected<JellySettings, Detail> read_settings(const tl::json::Value& v) {
  auto f = record_fields(v, "JellySettings",
                         {"softness", "springback", "gravity", "ball", "bounce", "cartoon", "jump", "frames", "density",
                          "burst", "hang", "stir"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  JellySettings s;
  TL_TAKE(s.softness, f32_field(F[0], "softness"));
  TL_TAKE(s.springback, f32_field(F[1], "springback"));
  TL_TAKE(s.gravity, field_or<bool>(F[2], false));
  TL_TAKE(s.ball, field_or<bool>(F[3], false));
  TL_TAKE(s.bounce, f32_or(F[4], 0.0f));
  TL_TAKE(s.cartoon, field_or<bool>(F[5], true));
  TL_TAKE(s.jump, field_or<bool>(F[6], false));
  TL_TAKE(s.frames, record_field<std::optional<std::uint32_t>>(F[7], "frames"));
  TL_TAKE(s.density, optional_f32(F[8]));
  // Burst and hang are dereferenced only after the absent check, so a missing key or a null leaves
  // them unset instead of raising an error.
  if (!absent(F[9])) TL_TAKE(s.burst, read_burst(*F[9]));
  if (!absent(F[10])) TL_TAKE(s.hang, read_hang(*F[10]));
  TL_TAKE(s.stir, field_or<bool>(F[11], false));
  return s;
}

std::expected<JellyRequest, Detail> read_plain(const tl::json::Value& v) {
  // The request may also be an array of its fields, so this key order is the order of such an
  // array as well as of the F indices.
  auto f = record_fields(v, "JellyRequest", {"sources", "obstacles", "board", "settings"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  JellyRequest r;
  TL_TAKE(r.sources, required(F[0], "sources", [](const tl::json::Value& x) { return read_list(x, read_source); }));
  TL_TAKE(r.obstacles, read_obstacles(F[1]));
  TL_TAKE(r.board, optional_point(F[2]));
  TL_TAKE(r.settings, required(F[3], "settings", read_settings));
  return r;
}

// An empty `grow` object still selects the grow form, with inflate and fill both 0.
std::expected<GrowSettings, Detail> read_grow(const tl::json::Value& v) {
  auto f = record_fields(v, "GrowSettings", {"inflate", "fill"});
  if (!f) return std::unexpected(std::move(f.error()));
  GrowSettings g;
  TL_TAKE(g.inflate, f32_or((*f)[0], 0.0f));
  TL_TAKE(g.fill, f32_or((*f)[1], 0.0f));
  return g;
}


}  // namespace

std::expected<JellyAnyRequest, std::string> read_jelly_request(const tl::json::Value& v) {
  // The lookup is made only on an object, so an array request has no `grow` and takes the plain
  // form.
  const tl::json::Value* grow = v.is_object() ? v.find("grow") : nullptr;
  // The shared fields are read first, so when both parts are wrong their error is the one
  // reported.
  auto plain = read_plain(v);
  if (!plain) return std::unexpected(std::move(plain.error()));
  // Without a grow record `container` is not read, and repeats of either key are not reported.
  if (absent(grow)) return JellyAnyRequest(std::move(*plain));
  // The grow form names two keys more than the plain record that read_plain checked.
  // Of the two, the one the text repeats first is reported; repeated ignored keys hide neither.
  const std::size_t g2 = v.repeat_order("grow"), c2 = v.repeat_order("container");
  // An order of 0 means not repeated, so it must not win as the smaller number. With g2 = 0 and c2
  // = 3 the error names container; with g2 = 2 and c2 = 5 it names grow.
  if (g2 != 0 || c2 != 0)
    return std::unexpected(std::string("duplicate field `") + (g2 != 0 && (c2 == 0 || g2 < c2) ? "grow" : "container") + "`");
  GrowRequest g;
  g.request = std::move(*plain);
  auto settings = read_grow(*grow);
  if (!settings) return std::unexpected(std::move(settings.error()));
  g.grow = *settings;
  auto container = read_obstacles(v.find("container"));
  if (!container) return std::unexpected(std::move(container.error()));
  g.container = std::move(*container);
  return JellyAnyRequest(std::move(g));
}

namespace {

tl::json::Value numbers(const std::vector<float>& v) {
  tl::json::Value out = tl::json::Value::array();
  for (float x : v) out.push(tl::json::Value(x));
  return out;
}

// Triangles go out as one flat list of indices, while the boundary keeps a separate list for each
// loop.
tl::json::Value bodies_of(const JellyRun& r) {
  tl::json::Value bodies = tl::json::Value::array();
  for (const auto& p : r.pieces) {
    tl::json::Value tri = tl::json::Value::array();
    for (auto t : p.triangles) tri.push(tl::json::Value(t));
    tl::json::Value boundary = tl::json::Value::array();
    for (const auto& loop : p.boundary) {
      tl::json::Value l = tl::json::Value::array();
      for (auto k : loop) l.push(tl::json::Value(k));
      boundary.push(std::move(l));
    }
    tl::json::Value body = tl::json::Value::object({{"owner", tl::json::Value(p.owner)},
                                                    {"rest", numbers(p.rest)},
                                                    {"triangles", std::move(tri)},
                                                    {"boundary", std::move(boundary)}});
    // The `piece` key is set only on a body that has a piece. Its cell points are sent as [x, y]
    // pairs, unlike the interleaved lists of the positions hook.
    if (p.piece) {
      tl::json::Value cell = tl::json::Value::array();
      for (const auto& q : p.piece->cell) cell.push(numbers({q[0], q[1]}));
      body.set("piece", tl::json::Value::object({{"source", tl::json::Value(p.piece->source)}, {"cell", std::move(cell)}}));
    }
    bodies.push(std::move(body));
  }
  return bodies;
}

}  // namespace

std::expected<tl::json::Value, std::string> start_jelly(Runs<JellyRun>& runs, JellyAnyRequest request, EventSink sink,
                                                        bool rest, WorkerTiming timing) {
  return start_kind(
      runs,
      [&](const std::atomic<bool>* stop) -> std::expected<JellyRun, std::string> {
        // The variant has two forms, so when get_if finds no GrowRequest the std::get below picks
        // the plain one. Both builders receive the stop flag and read the captured request, which
        // must still be alive when start_kind calls this.
        if (auto* g = std::get_if<GrowRequest>(&request)) return ostrel_physics::jelly::check_mould(*g, stop);
        return JellyRun::start(std::get<JellyRequest>(request), stop);
      },
      std::move(sink), rest, timing,
      [](const JellyRun& r) {
        return tl::json::Value::object({{"total", tl::json::Value(r.total_frames())}, {"bodies", bodies_of(r)}});
      });
}

}  // namespace app_lib::live
