/*
 * Writes fitted circles, ellipses and rounded rectangles either as path data, for joining with
 * other rings, or as native SVG elements. It also recognises a band between two nested shapes and
 * replaces it with one stroked outline: collect_stroke_elements picks eligible faces,
 * lone_primitive finds their two boundaries, and stroke_between decides whether a stroke fits both
 * closely enough. Coordinates are rounded to a decimal grid, and the arc code depends on that
 * grid's step size.
 */
#include "tracer/scrivet-cli/emit_primitives.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet_cli::emit {
namespace {

constexpr double kDegrees = 57.29577951308232;

using pathdata::coord;

// For two decimals m is 100 and t, the smallest step, is 0.01, so round(1.236) gives 1.24.
struct Grid {
  double m;
  double t;
  explicit Grid(std::uint16_t decimals)
      : m(std::pow(10.0, static_cast<double>(decimals))), t(std::pow(10.0, -static_cast<double>(decimals))) {}
  double round(double v) const { return std::round(v * m) / m; }
};

std::string pt(double x, double y, std::uint16_t d) { return coord(x, d) + "," + coord(y, d); }

std::string attr(const char* name, double v, std::uint16_t d) {
  return std::string(" ") + name + "=\"" + coord(v, d) + "\"";
}

}  // namespace

std::string primitive_path_data(const Primitive& p, std::uint16_t d) {
  const Grid g(d);
  if (const auto* c = std::get_if<Circle>(&p)) {
    const double r = g.round(c->r), cx = g.round(c->cx), cy = g.round(c->cy);
    // The radius is written one step short on purpose. SVG enlarges radii too small to span their
    // endpoints until they just fit, which gives an exact half circle; a radius rounded slightly
    // too large would make the large-arc flag choose a bulging arc. With r 5 and two decimals,
    // 4.99 is written for endpoints 10 apart and is scaled back to 5.
    const double rw = std::max(r - g.t, g.t / 2.0);
    const std::string rr = coord(rw, d) + "," + coord(rw, d);
    // Two arcs are needed because SVG drops an arc whose endpoints coincide.
    return "M" + pt(cx - r, cy, d) + "A" + rr + " 0 1 0 " + pt(cx + r, cy, d) + "A" + rr + " 0 1 0 " +
           pt(cx - r, cy, d) + "Z";
  }
  if (const auto* e = std::get_if<Ellipse>(&p)) {
    // Same undersizing as for the circle, but one factor shrinks both radii so their ratio
    // survives the renderer's enlargement. With rx 10 and two decimals the factor is 9.98 / 10 =
    // 0.998.
    const double s = std::clamp((e->rx - 2.0 * g.t) / std::max(e->rx, 1e-9), 0.5, 1.0);
    const double rx = e->rx * s, ry = e->ry * s;
    const double ca = std::cos(e->angle), sa = std::sin(e->angle);
    const std::string p0 = pt(e->cx - e->rx * ca, e->cy - e->rx * sa, d);
    const std::string p1 = pt(e->cx + e->rx * ca, e->cy + e->rx * sa, d);
    const std::string arc = "A" + coord(rx, d) + "," + coord(ry, d) + " " + coord(e->angle * kDegrees, d) + " 1 0 ";
    return "M" + p0 + arc + p1 + arc + p0 + "Z";
  }
  const auto& r = std::get<RoundRect>(p);
  // Both corners are rounded and sizes follow from them, so opposite sides stay on the grid. With
  // two decimals, x 0.004 and width 1.004 end at 1.01, where a separately rounded width would end
  // at 1.00.
  const double x0 = g.round(r.x), y0 = g.round(r.y), x1 = g.round(r.x + r.width), y1 = g.round(r.y + r.height);
  if (std::abs(r.r) < 0.0001)
    return "M" + pt(x0, y0, d) + "L" + pt(x1, y0, d) + "L" + pt(x1, y1, d) + "L" + pt(x0, y1, d) + "Z";
  // Capping at half of each side stops the straight runs from turning back on themselves: a 10 by
  // 4 rectangle with radius 3 gets 2.
  const double q = std::min({r.r, (x1 - x0) / 2.0, (y1 - y0) / 2.0});
  const std::string arc = "A" + coord(q, d) + "," + coord(q, d) + " 0 0 1 ";
  return "M" + pt(x0 + q, y0, d) + "L" + pt(x1 - q, y0, d) + arc + pt(x1, y0 + q, d) + "L" + pt(x1, y1 - q, d) +
         arc + pt(x1 - q, y1, d) + "L" + pt(x0 + q, y1, d) + arc + pt(x0, y1 - q, d) + "L" + pt(x0, y0 + q, d) +
         arc + pt(x0 + q, y0, d) + "Z";
}

// The extra text is pasted straight after the fill, so it must be empty or begin with a space.
std::string primitive_element(const Primitive& p, const std::string& fill, const std::string& extra,
                              std::uint16_t d) {
  const std::string paint = " fill=\"" + fill + "\"" + extra;
  if (const auto* c = std::get_if<Circle>(&p))
    return "<circle" + attr("cx", c->cx, d) + attr("cy", c->cy, d) + attr("r", c->r, d) + paint + "/>";
  if (const auto* e = std::get_if<Ellipse>(&p)) {
    std::string s = "<ellipse" + attr("cx", e->cx, d) + attr("cy", e->cy, d) + attr("rx", e->rx, d) +
                    attr("ry", e->ry, d) + paint;
    const double deg = e->angle * kDegrees;
    // The radii are written along the axes, so a tilt needs a rotation about the ellipse's own
    // centre.
    if (!(std::abs(deg) < 0.001))
      s += " transform=\"rotate(" + coord(deg, d) + " " + coord(e->cx, d) + " " + coord(e->cy, d) + ")\"";
    return s + "/>";
  }
  const auto& r = std::get<RoundRect>(p);
  const Grid g(d);
  const double x0 = g.round(r.x), y0 = g.round(r.y), x1 = g.round(r.x + r.width), y1 = g.round(r.y + r.height);
  std::string s = "<rect" + attr("x", x0, d) + attr("y", y0, d) + attr("width", x1 - x0, d) +
                  attr("height", y1 - y0, d);
  if (!(std::abs(r.r) < 0.0001)) s += attr("rx", r.r, d);
  return s + paint + "/>";
}

std::string outlined_primitive_element(const StrokedPrimitive& s, const std::string& colour, std::uint16_t d) {
  return primitive_element(s.shape, "none",
                           " stroke=\"" + colour + "\" stroke-width=\"" + coord(s.stroke_width, d) + "\"", d);
}

// Returns a midline shape and width whose stroke covers the band, or nothing if an edge would be
// off by more than 0.1. Only circle pairs and rounded rectangle pairs can match.
std::optional<StrokedPrimitive> stroke_between(const std::optional<Primitive>& outer,
                                               const std::optional<Primitive>& inner) {
  if (!outer || !inner) return std::nullopt;
  if (const auto* a = std::get_if<Circle>(&*outer)) {
    const auto* b = std::get_if<Circle>(&*inner);
    if (!b) return std::nullopt;
    // The stroke is centred halfway between the two centres, so each edge is off by half their
    // distance. Concentric radii 10 and 8 give radius 9 and width 2.
    const double half = std::hypot(a->cx - b->cx, a->cy - b->cy) / 2.0;
    if (!(a->r - b->r > 0.0) || !(half <= 0.1)) return std::nullopt;
    return StrokedPrimitive{Circle{(a->r + b->r) / 2.0, (a->cx + b->cx) / 2.0, (a->cy + b->cy) / 2.0}, a->r - b->r};
  }
  const auto* a = std::get_if<RoundRect>(&*outer);
  const auto* b = std::get_if<RoundRect>(&*inner);
  if (!a || !b) return std::nullopt;
  // Left, top, right and bottom gaps; each must be positive, so the inner rectangle lies strictly
  // inside.
  const double margins[4] = {b->x - a->x, b->y - a->y, (a->x + a->width) - (b->x + b->width),
                             (a->y + a->height) - (b->y + b->height)};
  for (double m : margins)
    if (!(m > 0.0)) return std::nullopt;
  const double w = (margins[0] + margins[1] + margins[2] + margins[3]) / 4.0;
  const double ra = std::max(a->r, 0.0), rb = std::max(b->r, 0.0);
  constexpr double T = 0.24142135623730945;
  double q = 0.0, e = 0.0;
  // T times the 0.4142 factor used below is 0.1, so two radii under T can be drawn as square
  // corners and still pass the tolerance.
  if (ra < T && rb < T) {
    e = std::max(ra, rb);
  } else {
    // A stroke of midline radius q has outer radius q + w / 2 and inner radius q - w / 2, never
    // below zero. Radii 5 and 3 with width 2 give q 4 and no error; with a nearly square inner
    // corner only the outer radius determines q.
    q = rb > T ? (ra + rb) / 2.0 : ra - w / 2.0;
    if (q <= 0.0) return std::nullopt;
    e = std::max(std::abs(w / 2.0 + q - ra), std::abs(std::max(q - w / 2.0, 0.0) - rb));
  }
  double merr = 0.0;
  // Each side is off by half the gap's difference from the mean: gaps 2, 2, 2 and 2.2 average
  // 2.05, and the worst error is 0.075.
  for (double m : margins) merr = std::max(merr, std::abs(m - w) / 2.0);
  if (std::max(merr, e * 0.41421356237309515) > 0.1) return std::nullopt;
  const double x = (a->x + b->x) / 2.0, y = (a->y + b->y) / 2.0;
  const double width = ((a->x + a->width) + (b->x + b->width)) / 2.0 - x;
  const double height = ((a->y + a->height) + (b->y + b->height)) / 2.0 - y;
  // A corner radius over half a side would be cut down by the renderer, so the errors checked
  // above would no longer hold.
  if (2.0 * q > std::min(width, height)) return std::nullopt;
  return StrokedPrimitive{RoundRect{x, y, width, height, q}, w};
}

// The result points into the primitives vector and lasts only while that vector is unchanged.
const Primitive* lone_primitive(const Ring& ring, const Primitives& primitives) {
  if (ring.size() != 1 || ring[0].edge >= primitives.size()) return nullptr;
  const auto& p = primitives[ring[0].edge];
  return p ? &*p : nullptr;
}

// Handles faces first up to but not including last. The output map is not locked, so concurrent
// ranges need a map each.
void collect_stroke_elements(const StrokeFaceInputs& in, std::size_t first, std::size_t last,
                             std::uint16_t decimals, StrokeElements& out) {
  auto single_shape = [&](std::size_t f) -> const Primitive* {
    if (f >= in.outer.size() || in.outer[f].size() != 1) return nullptr;
    return lone_primitive(in.region_rings.at(f).at(in.outer[f][0]), in.primitives);
  };
  for (std::size_t i = first; i < last; ++i) {
    if (in.dropped.at(i) || in.extra_holes.at(i).size() != 1) continue;
    const std::string& paint = in.paints.at(i);
    if (paint.empty() || paint[0] != '#' || !in.opacity_attrs.at(i).empty()) continue;
    // Strokes are looked up before settled path data when a face is written, so an entry here
    // would override the harmonised outline.
    if (in.settled.contains(i) || in.reuse.contains(i)) continue;
    const Primitive* a = single_shape(i);
    const Primitive* b = single_shape(in.extra_holes[i][0]);
    if (!a || !b) continue;
    auto s = stroke_between(*a, *b);
    if (!s) continue;
    out[i] = outlined_primitive_element(*s, paint, decimals);
  }
}

}  // namespace scrivet_cli::emit
