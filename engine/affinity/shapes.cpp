/*
 * Turns one shape object of the stream graph, its bounding box and its transform into a closed
 * outline of cubic segments. special_shape_outline picks the construction by the object's class
 * code, reads the parameters through shape_number and shape_count, and falls back to defaults
 * where a parameter is absent or unusable. Straight edges are stored as cubics too, so a Subpath
 * holds a single kind of segment. Angles start at the right-hand point of the box; ellipse_arc
 * runs them towards smaller y, while the polygon and star code runs them towards larger y.
 * Simplified features are reported with push_warning and the outline is still returned.
 */
#include "engine/affinity/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tindrel_affinity {

namespace {

// Equals 4/3 · (√2 − 1), the handle length, as a fraction of the radius, with which one cubic
// approximates a quarter circle.
constexpr double kKappa = 0.5522847498307935;
constexpr double kPi = std::numbers::pi;
constexpr double kTau = 2 * std::numbers::pi;

// False for NaN as well as for both infinities, since a comparison with NaN fails.
bool finite(double v) { return std::fabs(v) < INFINITY; }

// Duplicate tags are possible, and here the later one wins, unlike ObjectGraph::first_field. The
// pointer refers into the graph and lasts only as long as that field list is unchanged.
const StreamValue* last_field(const ObjectGraph& g, std::size_t obj, std::uint32_t tag) {
  if (obj >= g.objects.size()) return nullptr;
  const StreamValue* found = nullptr;
  for (const auto& f : g.objects[obj].fields)
    if (f.tag == tag) found = &f.value;
  return found;
}

// A segment does not hold its own start, so both control points sit on the end point; the drawn
// path is still straight.
CubicSegment line(Point to) { return {to, to, to}; }

// The last edge gets no segment: four points give three segments, and the closed flag stands for
// the way back to the start.
Subpath polygon(const std::vector<Point>& pts) {
  Subpath s;
  if (pts.empty()) return s;
  s.start = pts[0];
  for (std::size_t i = 1; i < pts.size(); ++i) s.segments.push_back(line(pts[i]));
  s.closed = 1;
  return s;
}

// std::fmod keeps the sign of its first argument, so negative angles are moved up one turn: −π/2
// becomes 3π/2.
double wrap(double a) {
  double r = std::fmod(a, kTau);
  return r < 0 ? r + kTau : r;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

Subpath ellipse(double cx, double cy, double rx, double ry) {
  Subpath s;
  s.start = {cx + rx, cy};
  s.segments = {
      {{cx + rx, cy + kKappa * ry}, {cx + kKappa * rx, cy + ry}, {cx, cy + ry}},
      {{cx - kKappa * rx, cy + ry}, {cx - rx, cy + kKappa * ry}, {cx - rx, cy}},
      {{cx - rx, cy - kKappa * ry}, {cx - kKappa * rx, cy - ry}, {cx, cy - ry}},
      {{cx + kKappa * rx, cy - ry}, {cx + rx, cy - kKappa * ry}, {cx + rx, cy}},
  };
  s.closed = 1;
  return s;
}

// Only the first radius is read and it serves all four corners. A missing corner type list, or a
// radius that is absent, not finite or not positive, gives the plain rectangle.
Subpath rounded_rect(ConvertContext& ctx, std::size_t obj, const Rect& b, const Affine& t) {
  const auto& g = ctx.graph;
  const auto* radii = last_field(g, obj, fourcc("ShCR"));
  const auto* fv = radii ? radii->get<StreamValue::FloatVec>() : nullptr;
  const auto* types_v = last_field(g, obj, fourcc("CTyp"));
  const auto* types = types_v ? types_v->get<StreamValue::Array>() : nullptr;
  if (!types || types->items.empty() || !fv || fv->items.empty() || !finite(fv->items[0]) || !(fv->items[0] > 0))
    return rect_outline(b.x0, b.y0, b.x1, b.y1);
  const double r = fv->items[0];
  bool other = std::ranges::any_of(types->items, [](const StreamValue& v) {
    const auto* e = v.get<StreamValue::Enum>();
    return !e || (e->value != 0 && e->value != 4);
  });
  if (other) push_warning(ctx, "rectangles with straight, concave or other corner types (imported with round corners)");
  const double w = b.x1 - b.x0, h = b.y1 - b.y0, rx = w / 2, ry = h / 2;
  double ax, ay;
  // An absolute radius must survive the later transform, so it is divided by the scale of each
  // axis: radius 10 under a horizontal scale of 2 is drawn as 5. A collapsed axis would divide by
  // zero and gives square corners instead.
  if (g.bool_field(obj, fourcc("AbSz")) == true) {
    double sa = std::sqrt(t.a * t.a + t.b * t.b), sc = std::sqrt(t.c * t.c + t.d * t.d);
    if (sa > 0 && sc > 0) {
      ax = r / sa;
      ay = r / sc;
    } else {
      ax = ay = 0;
    }
  } else {
    // A relative radius is a fraction of the shorter side: 0.25 in a 200 × 100 box gives 25.
    ax = ay = r * std::min(w, h);
  }
  // Half the side is the most a corner may take, or neighbouring corners would overlap. NaN is
  // tested first because std::min would pass it through.
  ax = std::isnan(ax) ? rx : std::min(ax, rx);
  ay = std::isnan(ay) ? ry : std::min(ay, ry);
  // Distance from the box corner to a control point, which is what remains of the radius after the
  // handle.
  const double kx = (1 - kKappa) * ax, ky = (1 - kKappa) * ay;
  const double x0 = b.x0, y0 = b.y0, x1 = b.x1, y1 = b.y1;
  Subpath s;
  s.start = {x0 + ax, y0};
  s.segments = {
      line({x1 - ax, y0}),
      {{x1 - kx, y0}, {x1, y0 + ky}, {x1, y0 + ay}},
      line({x1, y1 - ay}),
      {{x1, y1 - ky}, {x1 - kx, y1}, {x1 - ax, y1}},
      line({x0 + ax, y1}),
      {{x0 + kx, y1}, {x0, y1 - ky}, {x0, y1 - ay}},
      line({x0, y0 + ay}),
      {{x0, y0 + ky}, {x0 + kx, y0}, {x0 + ax, y0}},
  };
  s.closed = 1;
  return s;
}

}  // namespace

// A last field that is not finite yields nothing; an earlier field with the same tag is not tried.
std::optional<double> shape_number(const ObjectGraph& graph, std::size_t obj, std::uint32_t tag) {
  const auto* v = last_field(graph, obj, tag);
  if (!v) return std::nullopt;
  if (const auto* f = v->get<StreamValue::Float>()) return finite(f->v) ? std::optional(f->v) : std::nullopt;
  if (const auto* i = v->get<StreamValue::Int>()) return double(i->v);
  if (const auto* u = v->get<StreamValue::UInt>()) return double(u->v);
  return std::nullopt;
}

// Clamping comes before the integer conversion, so a huge value cannot overflow it. 2.4 rounds to
// 2 and is raised to 3.
std::int64_t shape_count(const ObjectGraph& graph, std::size_t obj, std::uint32_t tag) {
  auto n = shape_number(graph, obj, tag);
  if (!n) return 5;
  return std::int64_t(std::clamp(std::round(*n), 3.0, 10'000.0));
}

Subpath rect_outline(double x0, double y0, double x1, double y1) { return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

// Appends only the segments, so the path must already stand at the point for `from`. Pieces span
// at most a quarter turn up to two full turns; 200° makes three of about 66.7°. When `to` is below
// `from`, delta and k turn negative and the arc runs backwards.
void ellipse_arc(double cx, double cy, double rx, double ry, double from, double to, std::vector<CubicSegment>& out) {
  const double span = to - from;
  int n = int(std::clamp(std::ceil(std::fabs(span) / (kPi / 2)), 1.0, 8.0));
  const double delta = span / n, k = 4.0 / 3.0 * std::tan(delta / 4);
  auto at = [&](double th) { return Point{cx + rx * std::cos(th), cy - ry * std::sin(th)}; };
  for (int i = 0; i < n; ++i) {
    double t0 = from + i * delta, t1 = t0 + delta;
    Point p0 = at(t0), p1 = at(t1);
    // The handles follow the derivative (−rx sin θ, −ry cos θ), added at the start of the piece
    // and subtracted at its end.
    out.push_back({{p0.x - k * rx * std::sin(t0), p0.y - k * ry * std::cos(t0)},
                   {p1.x + k * rx * std::sin(t1), p1.y + k * ry * std::cos(t1)},
                   p1});
  }
}

// Each vertex carries its own radius. The first pass finds where every corner's curve begins and
// ends, the second joins them with straight segments. An unrounded corner has entry and exit on
// the vertex itself.
Subpath round_polygon_corners(const std::vector<std::pair<Point, double>>& v, bool closed) {
  Subpath s;
  s.closed = closed ? 1 : 0;
  if (v.empty()) return s;
  const std::size_t n = v.size();
  auto unit = [](Point d) {
    double l = std::hypot(d.x, d.y);
    return l > 0 ? Point{d.x / l, d.y / l} : Point{0, 0};
  };
  struct Corner {
    Point entry, exit;
    std::optional<CubicSegment> curve;
  };
  std::vector<Corner> corners(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point p = v[i].first;
    corners[i] = {p, p, std::nullopt};
    if (!closed && (i == 0 || i + 1 == n)) continue;
    if (n < 2) continue;
    const Point prev = v[(i + n - 1) % n].first, next = v[(i + 1) % n].first;
    const Point a = unit({prev.x - p.x, prev.y - p.y}), b = unit({next.x - p.x, next.y - p.y});
    const double gamma = std::acos(std::clamp(a.x * b.x + a.y * b.y, -1.0, 1.0));
    const double r = v[i].second;
    // Folded-back and straight corners are left alone, because the tangent length below grows
    // without bound as gamma nears 0 and a straight corner has nothing to round.
    if (gamma < 1e-6 || r <= 0 || kPi - gamma < 1e-6) continue;
    double l = NAN;
    // The tangent length is capped at half of each adjoining edge so that two corners can share an
    // edge. A right angle with radius 10 wants 10, but beside an edge of length 12 it gets 6.
    for (double cand : {r / std::tan(gamma / 2), std::hypot(prev.x - p.x, prev.y - p.y) / 2,
                        std::hypot(next.x - p.x, next.y - p.y) / 2})
      if (!std::isnan(cand)) l = std::isnan(l) ? cand : std::min(l, cand);
    const Point e{p.x + l * a.x, p.y + l * a.y}, x{p.x + l * b.x, p.y + l * b.y};
    // l · tan(gamma / 2) is the radius left after the cap, and the arc turns by π − gamma. For a
    // right angle with l = 6 the handle is about 3.31.
    const double h = 4.0 / 3.0 * std::tan((kPi - gamma) / 4) * l * std::tan(gamma / 2);
    corners[i] = {e, x, CubicSegment{{e.x - h * a.x, e.y - h * a.y}, {x.x - h * b.x, x.y - h * b.y}, x}};
  }
  s.start = corners[0].entry;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = corners[i];
    if (i > 0) s.segments.push_back({corners[i - 1].exit, c.entry, c.entry});
    // A zero-length edge gives l = 0, so entry and exit coincide and the empty curve is dropped.
    if (c.curve && !(c.entry == c.exit)) s.segments.push_back(*c.curve);
  }
  if (closed && !(corners[n - 1].exit == s.start)) s.segments.push_back({corners[n - 1].exit, s.start, s.start});
  return s;
}

// Returns nothing only when the index is out of range; an unrecognised class still yields an
// outline.
std::optional<std::vector<Subpath>> special_shape_outline(ConvertContext& ctx, std::size_t obj, const Rect& b,
                                                          const Affine& transform) {
  const auto& g = ctx.graph;
  if (obj >= g.objects.size()) return std::nullopt;
  const std::uint32_t k = g.objects[obj].klass;
  const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2, rx = (b.x1 - b.x0) / 2, ry = (b.y1 - b.y0) / 2,
               w = b.x1 - b.x0;
  auto num = [&](const char (&tag)[5], double def) { return shape_number(g, obj, fourcc(tag)).value_or(def); };
  // The angle −π/2 is the middle of the top edge, and f shrinks the point towards the centre.
  auto around = [&](double th, double f) { return Point{cx + f * rx * std::cos(th), cy + f * ry * std::sin(th)}; };
  Subpath s;
  if (k == fourcc("ShRR") || k == fourcc("ShNR")) {
    s = rounded_rect(ctx, obj, b, transform);
  } else if (k == fourcc("ShpE")) {
    s = ellipse(cx, cy, rx, ry);
  } else if (k == fourcc("ShpT")) {
    s = polygon({{b.x0 + w * num("Pos ", 0.5), b.y0}, {b.x1, b.y1}, {b.x0, b.y1}});
  } else if (k == fourcc("ShTz")) {
    s = polygon({{b.x0 + w * num("PosL", 0.25), b.y0}, {b.x0 + w * num("PosR", 0.75), b.y0}, {b.x1, b.y1}, {b.x0, b.y1}});
  } else if (k == fourcc("ShPy")) {
    const auto n = shape_count(g, obj, fourcc("Side"));
    std::vector<Point> pts;
    std::vector<double> th;
    for (std::int64_t i = 0; i < n; ++i) {
      th.push_back(kTau * double(i) / double(n) - kPi / 2);
      pts.push_back(around(th.back(), 1));
    }
    const auto* smooth = last_field(g, obj, fourcc("Smth"));
    if (smooth && smooth->get<StreamValue::Bool>() && smooth->get<StreamValue::Bool>()->v) {
      auto curv = shape_number(g, obj, fourcc("Curv"));
      // 4/3 · tan(π / 2n) is the handle for an arc of one side, so a curvature of 1 follows the
      // ellipse and 0 leaves straight sides. With n = 4 the factor is about 0.5523.
      const double kk = curv ? std::tan(kPi / (2 * double(n))) * *curv * 4 / 3 : 0;
      auto tan_at = [&](double t) { return Point{-rx * std::sin(t), ry * std::cos(t)}; };
      s.start = pts[0];
      for (std::int64_t i = 0; i < n; ++i) {
        std::size_t j = std::size_t((i + 1) % n);
        Point t0 = tan_at(th[std::size_t(i)]), t1 = tan_at(th[j]);
        Point p0 = pts[std::size_t(i)], p1 = pts[j];
        s.segments.push_back({{p0.x + kk * t0.x, p0.y + kk * t0.y}, {p1.x - kk * t1.x, p1.y - kk * t1.y}, p1});
      }
      s.closed = 1;
    } else {
      s = polygon(pts);
    }
  } else if (k == fourcc("ShSt")) {
    const auto n = shape_count(g, obj, fourcc("Pnts"));
    const double q = clamp01(num("IRad", 0.382));
    std::vector<Point> pts;
    // Even steps lie on the ellipse and odd ones at the inner radius, so five points give ten
    // vertices 36° apart.
    for (std::int64_t j = 0; j < 2 * n; ++j) pts.push_back(around(double(j) * kPi / double(n) - kPi / 2, j % 2 ? q : 1));
    s = polygon(pts);
    for (const char* tag : {"CrcI", "CrcO", "CrvL", "CrvR"}) {
      char t[5] = {tag[0], tag[1], tag[2], tag[3], 0};
      if (auto v = shape_number(g, obj, fourcc(t)); v && std::fabs(*v) > 1e-9) {
        push_warning(ctx, "stars with rounded or curved points (imported with sharp points)");
        break;
      }
    }
  } else if (k == fourcc("ShSS")) {
    const auto n = shape_count(g, obj, fourcc("Side"));
    const double t = clamp01(num("COut", 0.5)), c = std::cos(kPi / double(n)), sn = std::sin(kPi / double(n));
    std::vector<Point> pts;
    for (std::int64_t i = 0; i < n; ++i) {
      const double phi = kTau * double(i) / double(n) + kPi / double(n) - kPi / 2;
      // u points at the middle of the side and v along it, towards the vertex where the side
      // begins.
      const Point u{std::cos(phi), std::sin(phi)}, v{std::sin(phi), -std::cos(phi)};
      // Cuts a notch into each side, t times as wide as the side and with its floor at t times the
      // side's distance from the centre. With n = 4 and t = 0.5 the side lies at 0.707 and the
      // floor at 0.354; t = 1 leaves the plain polygon.
      for (auto [fu, fv] : {std::pair{c, t * sn}, {t * c, t * sn}, {t * c, -t * sn}, {c, -t * sn}})
        pts.push_back({cx + rx * (fu * u.x + fv * v.x), cy + ry * (fu * u.y + fv * v.y)});
    }
    s = polygon(pts);
  } else if (k == fourcc("ShPi")) {
    const double st = num("AngS", 0), en = num("AngE", kTau);
    const double a = wrap(st);
    double sweep;
    // An end before the start passes through zero: from 3π/2 to π/2 the difference −π wraps to a
    // sweep of π. If the difference overflows, each angle is wrapped on its own first.
    if (en >= st) sweep = std::min(en - st, kTau);
    else if (finite(en - st)) sweep = wrap(en - st);
    else sweep = wrap(wrap(en) - a);
    // Equal angles are Affinity's whole ring or ellipse, not an empty sector.
    if (!(sweep > 0)) sweep = kTau;
    const double q = clamp01(num("IRad", 0));
    s.start = {cx + rx * std::cos(a), cy - ry * std::sin(a)};
    ellipse_arc(cx, cy, rx, ry, a, a + sweep, s.segments);
    if (q > 0) {
      s.segments.push_back(line({cx + q * rx * std::cos(a + sweep), cy - q * ry * std::sin(a + sweep)}));
      // The inner arc runs back from the end angle to the start, so the closing edge joins the two
      // arcs at the start angle.
      ellipse_arc(cx, cy, q * rx, q * ry, a + sweep, a, s.segments);
    } else {
      s.segments.push_back(line({cx, cy}));
    }
    s.closed = 1;
  } else {
    push_warning(ctx, "cloud, heart, cog, callout, arrow, tear and other special shapes (imported as their bounding ellipse)");
    s = ellipse(cx, cy, rx, ry);
  }
  return std::vector<Subpath>{std::move(s)};
}

}  // namespace tindrel_affinity
