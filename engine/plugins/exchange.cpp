/*
 * Converts between the engine's paths, colours and paints and the JSON that plug-ins exchange. The
 * writing side builds values for paths and renders them with exchange_text; the reading side
 * passes a value to the document's record readers through one of three helpers, read, read_content
 * or read_body, and reduces a failure to its message. check_paint builds on that: it reads a
 * paint, clamps numbers such as tints and opacities, and refuses coordinates, counts and indices
 * outside their limits.
 */
#include "engine/plugins/exchange.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/doc/records_paint.hpp"
#include "engine/doc/records_path.hpp"

namespace tindrel_plugins {

namespace {

namespace jr = tindrel_doc::json_read;

tl::json::Value point(tindrel_geom::Point p) { return tl::json::Value::array({p.x, p.y}); }
// Exact, with no tolerance, since anchor_to_json drops a handle on this answer and a near miss
// would lose its position.
bool differs(tindrel_geom::Point a, tindrel_geom::Point b) { return a.x != b.x || a.y != b.y; }

// An answer's f32 past the float range reads as an infinity; the paint check clamps it.
template <class T>
std::expected<T, std::string> read(const tl::json::Value& v) {
  auto r = jr::read_tree<T>(jr::from_generic(v));
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

// A record inside a paint, read from content buffered as the paint's tagged reader buffers it.
template <class T>
std::expected<T, std::string> read_content(const tl::json::Value& v) {
  auto r = jr::read_buffered<T>(jr::from_generic(v));
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

// A body or list read alone, as the tagged reader reads it: buffered, one level in.
template <class F>
auto read_body(const tl::json::Value& v, F&& read) -> std::expected<std::invoke_result_t<F, const jr::BufferedValue&, jr::Ctx>, std::string> {
  const auto body = jr::from_generic(v);
  // read_guarded turns a failed read into an error result, so the reader functions passed in can
  // return a bare value.
  auto r = jr::read_guarded([&] { return read(body, jr::Ctx{jr::Form::Tree, 0}.buffered()); });
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

std::vector<std::uint64_t> indices(const std::vector<jr::Usize>& list) {
  std::vector<std::uint64_t> out;
  out.reserve(list.size());
  for (auto i : list) out.push_back(i.value);
  return out;
}

// Writes compact JSON with members in stored order. Arrays and objects recurse here instead of
// going to the JSON library, so that nested floats get the exponent form below too.
void write_exchange(std::string& out, const tl::json::Value& v) {
  using Kind = tl::json::Kind;
  switch (v.kind()) {
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : *v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_exchange(out, item);
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : *v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        tl::json::write_string(out, m.key);
        out.push_back(':');
        write_exchange(out, m.value);
      }
      out.push_back('}');
      break;
    }
    case Kind::Float: {
      std::string t = tl::json::write(v);
      const std::size_t e = t.find('e');
      // Gives a positive exponent its plus sign: `1e21` becomes `1e+21`, while `1e-7` stays as it
      // is. This counts on the library's writer leaving the plus sign out.
      if (e != std::string::npos && e + 1 < t.size() && t[e + 1] != '-') t.insert(e + 1, 1, '+');
      out += t;
      break;
    }
    default: tl::json::write_to(out, v); break;
  }
}

namespace tc = tindrel_color;
using tl::json::Value;

std::uint32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::uint32_t>(f);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

}  // namespace

// Returns the unexpected itself, so callers with different value types can return it directly. The
// location `objects[2].path` is put before the message with a colon.
std::unexpected<std::string> at(const std::string& loc, const std::string& message) {
  return std::unexpected(loc + ": " + message);
}

// effect.cpp also uses this text as the parameter part of its cache key, so a change in the format
// changes the keys as well as what the module receives.
std::string exchange_text(const tl::json::Value& v) {
  std::string out;
  write_exchange(out, v);
  return out;
}

// A handle that coincides with its point is left out, and `kind` is written only for a smooth
// anchor. Point (1, 2) with `in` at (1, 2) and `out` at (4, 2) gives `p` and `out` alone.
tl::json::Value anchor_to_json(const tindrel_geom::path::Anchor& a) {
  auto o = tl::json::Value::object();
  o.set("p", point(a.point));
  if (differs(a.in, a.point)) o.set("in", point(a.in));
  if (differs(a.out, a.point)) o.set("out", point(a.out));
  if (a.smooth) o.set("kind", "Smooth");
  return o;
}

tl::json::Value path_data_to_json(const tindrel_geom::path::PathData& p) {
  auto subpaths = tl::json::Value::array();
  for (const auto& sp : p.subpaths) {
    auto anchors = tl::json::Value::array();
    for (const auto& a : sp.anchors) anchors.push(anchor_to_json(a));
    subpaths.push(tl::json::Value::object({{"anchors", std::move(anchors)}, {"closed", sp.closed}}));
  }
  return tl::json::Value::object({{"subpaths", std::move(subpaths)}});
}

// The plug-in limits on coordinates and anchor counts aren't applied here; check_path in
// effect.cpp does that afterwards.
std::expected<tindrel_geom::path::PathData, std::string> path_data_from_json(const tl::json::Value& v) {
  return read<tindrel_geom::path::PathData>(v);
}
std::expected<tindrel_color::Paint, std::string> paint_from_json(const tl::json::Value& v) {
  return read<tindrel_color::Paint>(v);
}
std::expected<tindrel_color::Color, std::string> color_from_content(const tl::json::Value& v) {
  return read<tindrel_color::Color>(v);
}

std::expected<tindrel_geom::path::AnchorRepr, std::string> anchor_from_json(const tl::json::Value& v) {
  return read<tindrel_geom::path::AnchorRepr>(v);
}
std::expected<tindrel_geom::Point, std::string> point_from_json(const tl::json::Value& v) {
  auto p = read<jr::PointForm>(v);
  if (!p) return std::unexpected(std::move(p.error()));
  return p->p;
}
std::expected<tindrel_geom::Point, std::string> point_from_content(const tl::json::Value& v) {
  return read_content<tindrel_geom::Point>(v);
}
std::expected<tindrel_color::GradientPaint, std::string> read_gradient_paint(const tl::json::Value& v) {
  return read_content<tindrel_color::GradientPaint>(v);
}
std::expected<tindrel_color::Gradient, std::string> read_gradient(const tl::json::Value& v) {
  return read_content<tindrel_color::Gradient>(v);
}
std::expected<tindrel_color::GradientStop, std::string> read_gradient_stop(const tl::json::Value& v) {
  return read_content<tindrel_color::GradientStop>(v);
}
std::expected<tindrel_color::GradientGeom, std::string> read_gradient_geom(const tl::json::Value& v) {
  return read_content<tindrel_color::GradientGeom>(v);
}
std::expected<tindrel_color::Freeform, std::string> read_freeform(const tl::json::Value& v) {
  return read_content<tindrel_color::Freeform>(v);
}
std::expected<tindrel_color::FreeformPoint, std::string> read_freeform_point(const tl::json::Value& v) {
  return read_content<tindrel_color::FreeformPoint>(v);
}

// The unit-body reader is called for its check alone; the paint returned carries nothing from the
// body.
std::expected<tindrel_color::Paint, std::string> read_none_paint(const tl::json::Value& body) {
  return read_body(body, [](const jr::BufferedValue& b, jr::Ctx) -> tindrel_color::Paint {
    jr::read_unit_body(b);
    return tindrel_color::NoPaint{};
  });
}
std::expected<tindrel_color::SolidPaint, std::string> read_solid_paint(const tl::json::Value& body) {
  return read_body(body, jr::Tagged<tindrel_color::Paint>::solid_from_content);
}
std::expected<tindrel_color::PatternPaint, std::string> read_pattern_paint(const tl::json::Value& body) {
  return read_body(body, jr::Tagged<tindrel_color::Paint>::pattern_from_content);
}
std::expected<tindrel_color::Color, std::string> read_rgb(const tl::json::Value& body) {
  return read_body(body, jr::Tagged<tindrel_color::Color>::rgb_from_content);
}
std::expected<tindrel_color::Color, std::string> read_cmyk(const tl::json::Value& body) {
  return read_body(body, jr::Tagged<tindrel_color::Color>::cmyk_from_content);
}
std::expected<tindrel_color::Color, std::string> read_gray(const tl::json::Value& body) {
  return read_body(body, jr::Tagged<tindrel_color::Color>::gray_from_content);
}
std::expected<tindrel_color::Color, std::string> read_lab(const tl::json::Value& body) {
  return read_body(body, jr::Tagged<tindrel_color::Color>::lab_from_content);
}
std::expected<tindrel_color::GradientKind, std::string> read_gradient_kind_id(const tl::json::Value& v) {
  return read<tindrel_color::GradientKind>(v);
}
// Hands the mode out as the enumerator's number, so renumbering FreeformMode changes what callers
// receive.
std::expected<std::uint8_t, std::string> read_freeform_mode_id(const tl::json::Value& v) {
  auto m = read<tindrel_doc::FreeformMode>(v);
  if (!m) return std::unexpected(std::move(m.error()));
  return static_cast<std::uint8_t>(*m);
}
std::expected<std::vector<tindrel_geom::path::AnchorRepr>, std::string> read_anchor_list(const tl::json::Value& v) {
  return read<std::vector<tindrel_geom::path::AnchorRepr>>(v);
}
std::expected<std::vector<tindrel_geom::path::SubPath>, std::string> read_sub_path_list(const tl::json::Value& v) {
  return read<std::vector<tindrel_geom::path::SubPath>>(v);
}
std::expected<std::vector<tindrel_color::GradientStop>, std::string> read_gradient_stop_list(const tl::json::Value& v) {
  return read<std::vector<tindrel_color::GradientStop>>(v);
}
std::expected<std::vector<tindrel_color::FreeformPoint>, std::string> read_freeform_point_list(const tl::json::Value& v) {
  return read<std::vector<tindrel_color::FreeformPoint>>(v);
}
// The outer list holds lines, the inner ones point indices. Whether an index names an existing
// point can't be told here, as the points aren't at hand; check_paint tests that for a full paint.
std::expected<std::vector<std::vector<std::uint64_t>>, std::string> read_freeform_line_list(const tl::json::Value& v) {
  auto lines = read<std::vector<std::vector<jr::Usize>>>(v);
  if (!lines) return std::unexpected(std::move(lines.error()));
  std::vector<std::vector<std::uint64_t>> out;
  out.reserve(lines->size());
  for (const auto& line : *lines) out.push_back(indices(line));
  return out;
}
std::expected<std::vector<std::uint64_t>, std::string> read_index_list(const tl::json::Value& v) {
  auto list = read<std::vector<jr::Usize>>(v);
  if (!list) return std::unexpected(std::move(list.error()));
  return indices(*list);
}

namespace effect {

// The finiteness test is needed beside the limit because a NaN makes `>` false. A coordinate
// exactly at the limit passes.
std::expected<void, std::string> check_point(double x, double y, const std::string& loc) {
  if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > kMaxPluginCoordinate || std::abs(y) > kMaxPluginCoordinate)
    return at(loc, "coordinate out of range (limit ±4000000 pt)");
  return {};
}

// Lab has its own channel ranges; the other models share 0 to 1. For those the loop stops at the
// model's component count, so spare channels keep their value.
tc::Color clamp_color(tc::Color c) {
  switch (c.model) {
    case tc::ColorModel::Lab:
      c.c[0] = clamp(c.c[0], 0.0f, 100.0f);
      c.c[1] = clamp(c.c[1], -128.0f, 127.0f);
      c.c[2] = clamp(c.c[2], -128.0f, 127.0f);
      break;
    default:
      for (int i = 0; i < c.components(); ++i) c.c[i] = clamp(c.c[i], 0.0f, 1.0f);
  }
  return c;
}

}  // namespace effect

std::expected<tc::Paint, std::string> check_paint(const Value& value, const std::string& loc) {
  using effect::check_point;
  using effect::clamp_color;
  if (value.is_null()) return tc::NoPaint{};
  auto read = paint_from_json(value);
  if (!read) return at(loc, read.error());
  tc::Paint paint = std::move(*read);
  if (auto* s = std::get_if<tc::SolidPaint>(&paint)) {
    s->color = clamp_color(s->color);
    s->tint = clamp(s->tint, 0.0f, 1.0f);
  } else if (auto* g = std::get_if<tc::GradientPaint>(&paint)) {
    auto& stops = g->gradient.stops;
    if (stops.empty() || stops.size() > 256) return at(loc, "a gradient needs 1-256 stops");
    for (auto& st : stops) {
      // Clamped before the sort, so offsets 1.2 and 1.5 both become 1.0 and then keep their given
      // order.
      st.offset = clamp(st.offset, 0.0f, 1.0f);
      st.opacity = clamp(st.opacity, 0.0f, 1.0f);
      st.tint = clamp(st.tint, 0.0f, 1.0f);
      // Keeps the midpoint off both ends: 0 becomes 0.13 and 1 becomes 0.87.
      st.midpoint = clamp(st.midpoint, 0.13f, 0.87f);
      st.color = clamp_color(st.color);
    }
    // Stable, because two stops at one offset form a hard edge whose sides would swap if their
    // order changed.
    if (stops.size() >= 2)
      std::stable_sort(stops.begin(), stops.end(), [](const tc::GradientStop& a, const tc::GradientStop& b) {
        return total_order_key(a.offset) < total_order_key(b.offset);
      });
    // fmod keeps the sign of the angle, so -90 stays -90 and is then lifted to 270, while 725
    // becomes 5.
    double r = std::fmod(g->angle, 360.0);
    g->angle = r < 0 ? r + 360.0 : r;
    if (g->angle == 360.0) g->angle = 0.0;  // a tiny negative remainder rounds up to a full turn
    if (g->geom) {
      for (const auto& p : {g->geom->start, g->geom->end})
        if (auto ok = check_point(p.x, p.y, loc); !ok) return std::unexpected(ok.error());
      if (g->geom->focal)
        if (auto ok = check_point(g->geom->focal->x, g->geom->focal->y, loc); !ok) return std::unexpected(ok.error());
      // A non-finite aspect falls back to 1.0; finite ones are held between 0.01 and 100.
      g->geom->aspect = std::isfinite(g->geom->aspect) ? clamp(g->geom->aspect, 0.01, 100.0) : 1.0;
    }
    if (g->freeform) {
      // The shared freeform is const, so a copy is checked and changed, then put in place as a new
      // object; other holders of the old one see no change.
      auto ff = *g->freeform;
      bool too_many = ff.points.size() > 256 || ff.lines.size() > 256;
      for (const auto& line : ff.lines) too_many = too_many || line.size() > 256;
      if (too_many) return at(loc, "a freeform gradient holds at most 256 points and lines");
      // With 3 points the indices 0 to 2 are valid and 3 is refused, so a line in the returned
      // paint can't point past the list.
      for (const auto& line : ff.lines)
        for (auto i : line)
          if (i >= ff.points.size()) return at(loc, "a freeform gradient line names a point it doesn't have");
      for (auto& p : ff.points) {
        if (auto ok = check_point(p.at.x, p.at.y, loc); !ok) return std::unexpected(ok.error());
        p.color = clamp_color(p.color);
        p.opacity = clamp(p.opacity, 0.0f, 1.0f);
        p.spread = clamp(p.spread, 0.0f, 1.0f);
      }
      g->freeform = std::make_shared<const tc::Freeform>(std::move(ff));
    }
  } else if (auto* q = std::get_if<tc::PatternPaint>(&paint)) {
    const auto& m = q->matrix;
    // All six coefficients are held to the coordinate limit, and one beyond it refuses the paint;
    // nothing is clamped here.
    for (double c : {m.a, m.b, m.c, m.d, m.e, m.f})
      if (!std::isfinite(c) || std::abs(c) > kMaxPluginCoordinate) return at(loc, "pattern transform out of range");
  }
  return paint;
}

}  // namespace tindrel_plugins
