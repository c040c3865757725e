/*
 * Grows or shrinks a path by covering its outline with a band and combining that band with the
 * filled closed subpaths. offset_path splits closed from open subpaths, stroke_band turns each
 * outline into overlapping closed pieces for its segments and joins, and the sweep resolves them
 * into contours. Growing takes the union, an inset the fill without the band. Contours whose
 * inside lies too close to the outline are then dropped with all they contain. The pieces are
 * turned to positive area, because the selection relies on their windings adding up rather than
 * cancelling.
 */
#include "engine/pathops/offset.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/geom/measure.hpp"
#include "engine/pathops/fit.hpp"

namespace tindrel_pathops::offset {
namespace {

using tindrel_geom::CubicBez;
using tindrel_geom::CurveElement;
using tindrel_geom::CurveSegment;
using tindrel_geom::ElemKind;
using tindrel_geom::SegKind;

// In path units; it bounds the bulge lost when a round join is flattened, the chord error and the
// error of fitted offset curves.
constexpr double kStrokeTolerance = 0.001;

Point normal_of(Point u) { return {-u.y, u.x}; }

// Appends one closed piece, turned to positive area when it came out negative.
void add_piece(CurvePath& out, CurvePath piece) {
  const double a = tindrel_geom::signed_area(piece);
  if (!(std::fabs(a) > 0.0)) return;
  if (a < 0.0) {
    // Reverse: the segments backwards from the last point.
    std::vector<CurveSegment> segs;
    tindrel_geom::walk_segments(piece, [&](const CurveSegment& s) { segs.push_back(s); });
    CurvePath rev;
    rev.push_back(CurveElement::move_to(segs.back().end()));
    for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
      const auto& s = *it;
      if (s.kind == SegKind::Line) rev.push_back(CurveElement::line_to(s.p[0]));
      else if (s.kind == SegKind::Quad) rev.push_back(CurveElement::quad_to(s.p[1], s.p[0]));
      else rev.push_back(CurveElement::cubic_to(s.p[2], s.p[1], s.p[0]));
    }
    rev.push_back(CurveElement::close_path());
    piece = std::move(rev);
  }
  out.insert(out.end(), piece.begin(), piece.end());
}

void add_polygon(CurvePath& out, std::initializer_list<Point> pts) {
  CurvePath piece;
  for (Point p : pts) piece.push_back(piece.empty() ? CurveElement::move_to(p) : CurveElement::line_to(p));
  piece.push_back(CurveElement::close_path());
  add_piece(out, std::move(piece));
}

// The join at p between the directions u (arriving) and v (leaving), on the outer side.
void add_join(CurvePath& out, Point p, Point u, Point v, double h, JoinKind join, double miter_limit) {
  const double cr = u.cross(v), dt = u.dot(v);
  // Directions that agree leave no gap. An exact reversal also has a zero cross product but a
  // negative dot product, and goes on to get its join.
  if (cr == 0.0 && dt > 0.0) return;
  // The gap opens opposite to the turn. For u = (1,0) and v = (0,1) the cross product is 1, so s
  // is -1, a is (0,-h) and b is (h,0); a miter tip then lies at p + (h,-h).
  const double s = cr > 0.0 ? -1.0 : 1.0;
  const Point a = s * h * normal_of(u), b = s * h * normal_of(v);
  const double turn = std::atan2(std::fabs(cr), dt);  // 0 .. pi
  JoinKind kind = join;
  // h * (1 - cos(turn / 2)) is how far the arc bulges beyond the bevel. With h = 10 and a turn of
  // 0.02 rad that is 0.0005, below the tolerance, so a triangle serves.
  if (kind == JoinKind::Round && h * (1.0 - std::cos(turn / 2.0)) <= kStrokeTolerance) kind = JoinKind::Bevel;
  if (kind == JoinKind::Miter) {
    const double c = std::cos(turn / 2.0);
    // 1 / cos(turn / 2) is the miter's length relative to the band width, 1.41 at a right angle.
    // Past the limit the join becomes a bevel.
    if (c > 0.0 && 1.0 / c <= miter_limit) {
      const Point m = p + (a + b) / (1.0 + normal_of(u).dot(normal_of(v)));
      add_polygon(out, {p, p + a, m, p + b});
      return;
    }
    kind = JoinKind::Bevel;
  }
  if (kind == JoinKind::Bevel) {
    add_polygon(out, {p, p + a, p + b});
    return;
  }
  double start = std::atan2(a.y, a.x);
  double sweep = std::atan2(a.cross(b), a.dot(b));
  // At half a turn the sign from atan2 is arbitrary, and the wrong one would bulge the arc back
  // over the segment instead of past its end.
  if (std::fabs(std::fabs(sweep) - std::numbers::pi) < 1e-12) {
    // Half a turn: sweep through the arriving direction.
    sweep = a.cross(u) >= 0.0 ? std::numbers::pi : -std::numbers::pi;
  }
  CurvePath piece{CurveElement::move_to(p), CurveElement::line_to(p + a)};
  for (const auto& c : tindrel_geom::arc_to_cubics(p, h, h, 0.0, start, sweep))
    piece.push_back(CurveElement::cubic_to(c.p1, c.p2, c.p3));
  piece.push_back(CurveElement::close_path());
  add_piece(out, std::move(piece));
}

// Cut into n equal parameter steps, a cubic strays at most 0.75 * m / n^2 from its chords. For m =
// 4 the root of 3000 is 54.8, so 55 chords are used. The result stays within 1 to 4096, and NaN
// gives 1.
int chords_of(const CurveSegment& s) {
  if (s.kind == SegKind::Line) return 1;
  const CubicBez c = tindrel_geom::to_cubic(s);
  const double m = std::max((c.p0 - 2.0 * c.p1 + c.p2).hypot(), (c.p1 - 2.0 * c.p2 + c.p3).hypot());
  const double n = std::ceil(std::sqrt(0.75 * m / kStrokeTolerance));
  if (!(n >= 1.0)) return 1;
  return n > 4096.0 ? 4096 : static_cast<int>(n);
}

bool crosses(Point a, Point b, Point c, Point d) {
  const double o1 = (b - a).cross(c - a), o2 = (b - a).cross(d - a);
  const double o3 = (d - c).cross(a - c), o4 = (d - c).cross(b - c);
  return ((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0));
}

// One side of a chord's band: a quad when simple, else two triangles.
void add_half(CurvePath& out, Point a, Point b, Point c, Point d) {
  // A self-crossing quad has two lobes of opposite area, and turning it as a whole could not make
  // both positive. As triangles, each half is turned on its own.
  if (crosses(b, c, d, a) || crosses(a, b, c, d)) {
    add_polygon(out, {a, b, c});
    add_polygon(out, {a, c, d});
    return;
  }
  add_polygon(out, {a, b, c, d});
}

double segment_distance(Point a, Point b, Point p) {
  const Point d = b - a;
  const double l2 = d.dot(d);
  const double t = l2 > 0.0 ? std::clamp((p - a).dot(d) / l2, 0.0, 1.0) : 0.0;
  return (a + t * d - p).hypot();
}

}  // namespace

// Compares the whole name, with ASCII letters in either case; any name other than bevel or round
// gives Miter.
JoinKind join_of_name(std::string_view name) {
  auto eq = [&](std::string_view w) {
    if (name.size() != w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != w[i]) return false;
    }
    return true;
  };
  if (eq("bevel")) return JoinKind::Bevel;
  if (eq("round")) return JoinKind::Round;
  return JoinKind::Miter;
}

PathData closed_sub_paths(const std::vector<SubPath>& sub_paths) {
  PathData out;
  for (const auto& sp : sub_paths)
    if (sp.closed && sp.anchors.size() >= 2) out.subpaths.push_back(sp);
  return out;
}

PathData open_sub_paths(const std::vector<SubPath>& sub_paths) {
  PathData out;
  for (const auto& sp : sub_paths)
    if (!sp.closed && sp.anchors.size() >= 2) out.subpaths.push_back(sp);
  return out;
}

namespace {

// Zero or non-finite input gives exactly (0, 0), which callers test for as having no direction.
Point unit(Point v) {
  const double l = v.hypot();
  return l > 0.0 && std::isfinite(l) ? v / l : Point{0.0, 0.0};
}

// Unit tangent of a cubic at t, falling back along the control polygon where a handle is retracted.
Point tangent_at(const CubicBez& c, double t) {
  Point d = unit(tindrel_geom::deriv(c, t));
  if (d.x != 0.0 || d.y != 0.0) return d;
  d = t < 0.5 ? unit(c.p2 - c.p0) : unit(c.p3 - c.p1);
  if (d.x != 0.0 || d.y != 0.0) return d;
  return unit(c.p3 - c.p0);
}

// Whether the offset by side * h stays a simple curve: the curve never bends towards that side
// more sharply than the offset distance (with a margin), and has no stationary point inside.
bool offset_keeps_shape(const CubicBez& c, double side, double h) {
  constexpr int kSamples = 64;
  for (int i = 0; i <= kSamples; ++i) {
    const double t = static_cast<double>(i) / kSamples;
    const Point d1 = tindrel_geom::deriv(c, t);
    const double l = d1.hypot();
    // A retracted handle makes the speed zero at an end, where tangent_at has a fallback; inside
    // the curve it is a cusp, and the offset would break there.
    if (!(l > 1e-9)) {
      if (i == 0 || i == kSamples) continue;
      return false;
    }
    const Point d2 = 6.0 * ((1.0 - t) * (c.p2 - 2.0 * c.p1 + c.p0) + t * (c.p3 - 2.0 * c.p2 + c.p1));
    // k is the signed curvature, positive when the curve bends towards normal_of its tangent. The
    // offset folds once h reaches the radius on the inner side: at a radius of 10 an h of 8 gives
    // 0.8 and passes, while 9.5 gives 0.95 and is refused.
    const double k = d1.cross(d2) / (l * l * l);
    if (side * k * h >= 0.9) return false;
  }
  return true;
}

// The offset curve from t0 to t1 as fitted cubics within the stroke tolerance.
void fit_offset(const CubicBez& c, double side, double h, double t0, double t1, int depth, std::vector<CubicBez>& out) {
  constexpr int kSamples = 16;
  std::vector<Point> q;
  for (int i = 0; i <= kSamples; ++i) {
    const double t = t0 + (t1 - t0) * i / kSamples;
    q.push_back(tindrel_geom::eval(c, t) + side * h * normal_of(tangent_at(c, t)));
  }
  const auto f = fit::fit_cubic(q, tangent_at(c, t0), tangent_at(c, t1));
  // Halving stops at depth 8, so at most 256 cubics come out, and at that depth a fit is accepted
  // whatever its error.
  if (f.max_error <= kStrokeTolerance || depth >= 8) {
    out.push_back(f.curve);
    return;
  }
  const double tm = 0.5 * (t0 + t1);
  fit_offset(c, side, h, t0, tm, depth + 1, out);
  fit_offset(c, side, h, tm, t1, depth + 1, out);
}

// One side of a curved segment's band as a single piece: the curve out, the offset back.
void add_curved_half(CurvePath& out, const CubicBez& c, double side, double h) {
  std::vector<CubicBez> off;
  fit_offset(c, side, h, 0.0, 1.0, 0, off);
  CurvePath piece{CurveElement::move_to(c.p0), CurveElement::cubic_to(c.p1, c.p2, c.p3),
                  CurveElement::line_to(off.back().p3)};
  // The offset is walked backwards, so its cubics come in reverse order with their handles
  // swapped.
  for (auto it = off.rbegin(); it != off.rend(); ++it) piece.push_back(CurveElement::cubic_to(it->p2, it->p1, it->p0));
  piece.push_back(CurveElement::close_path());
  add_piece(out, std::move(piece));
}

// One side of a segment's band as chords (a curve whose offset would fold, or a line), each chord
// offset along the bisectors at its ends so that neighbouring pieces meet edge to edge.
void add_chord_half(CurvePath& out, const std::vector<Point>& pts, double side, double h) {
  // Needs at least two points, as dir[0] and dir[n - 2] are read; stroke_band checks this before
  // calling.
  const std::size_t n = pts.size();
  std::vector<Point> dir(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) dir[i] = unit(pts[i + 1] - pts[i]);
  auto offset_at = [&](std::size_t i) {
    const Point a = normal_of(i > 0 ? dir[i - 1] : dir[0]), b = normal_of(i + 1 < n ? dir[i] : dir[n - 2]);
    const Point m = a + b;
    const double l = m.hypot();
    // m has length 2 * cos(turn / 2), so the scaling below gives an offset of h / cos(turn / 2),
    // 1.41 * h at a right angle, which keeps both edges at distance h. From a turn of 120 degrees
    // on, l is at most 1 and the plain normal is used, or the corner would grow into a spike.
    if (!(l > 1.0)) return side * h * b;
    return side * m * (2.0 * h / (l * l));
  };
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (dir[i].x == 0.0 && dir[i].y == 0.0) continue;
    const Point a = pts[i], b = pts[i + 1];
    add_half(out, a, b, b + offset_at(i + 1), a + offset_at(i));
  }
}

}  // namespace

// The pieces overlap freely, so the result suits a nonzero winding test. Open subpaths get no
// caps: their band ends square at the end points. A width that is zero, negative or not finite
// gives an empty path.
CurvePath stroke_band(const CurvePath& path, double width, JoinKind join, double miter_limit) {
  CurvePath out;
  const double h = width / 2.0;
  if (!(h > 0.0) || !std::isfinite(h)) return out;
  miter_limit = std::max(miter_limit, 1.0);
  for (const auto& r : tindrel_geom::path::subpath_ranges(path)) {
    std::vector<CurveSegment> segs;
    tindrel_geom::walk_segments(path.data() + r.start, path.data() + r.end, [&](const CurveSegment& s) {
      const CubicBez c = tindrel_geom::to_cubic(s);
      // Segments collapsed to a point have no direction and would come between the real neighbours
      // at a join.
      if (c.p0 == c.p3 && c.p1 == c.p0 && c.p2 == c.p0) return;
      segs.push_back(s);
    });
    if (segs.empty()) continue;
    // Directions at the ends of each segment's band pieces, for the joins between them.
    std::vector<Point> dir_in(segs.size()), dir_out(segs.size());
    for (std::size_t i = 0; i < segs.size(); ++i) {
      const auto& s = segs[i];
      const CubicBez c = tindrel_geom::to_cubic(s);
      const bool line = s.kind == SegKind::Line || sweep::straight_cubic(c, (1.0 + (c.p3 - c.p0).hypot()) * 1e-9);
      if (line) {
        const Point a = s.p[0], b = s.end(), o = h * normal_of(unit(b - a));
        if (o.x == 0.0 && o.y == 0.0) continue;
        add_polygon(out, {a + o, b + o, b - o, a - o});
        dir_in[i] = dir_out[i] = unit(b - a);
        continue;
      }
      std::vector<Point> pts;
      const int n = chords_of(s);
      for (int k = 0; k <= n; ++k) {
        const Point q = k == 0 ? s.p[0] : k == n ? s.end() : tindrel_geom::eval(s, static_cast<double>(k) / n);
        if (pts.empty() || q != pts.back()) pts.push_back(q);
      }
      dir_in[i] = tangent_at(c, 0.0);
      dir_out[i] = tangent_at(c, 1.0);
      // The sides are judged separately: on a tight bend only the inner offset folds, and the
      // outer one can still be fitted.
      for (double side : {1.0, -1.0}) {
        if (offset_keeps_shape(c, side, h)) {
          add_curved_half(out, c, side, h);
        } else if (pts.size() >= 2) {
          add_chord_half(out, pts, side, h);
          // The chords leave and arrive a little off the curve's tangents: small joins close that.
          add_join(out, pts.front(), dir_in[i], unit(pts[1] - pts[0]), h, JoinKind::Round, miter_limit);
          add_join(out, pts.back(), unit(pts.back() - pts[pts.size() - 2]), dir_out[i], h, JoinKind::Round, miter_limit);
        }
      }
    }
    const std::size_t m = segs.size();
    // A closed subpath also joins its last segment to its first, through prev = m - 1 at i = 0; an
    // open one has no join there.
    for (std::size_t i = r.closed ? 0 : 1; i < m; ++i) {
      const std::size_t prev = (i + m - 1) % m;
      const Point a = dir_out[prev], b = dir_in[i];
      if ((a.x == 0.0 && a.y == 0.0) || (b.x == 0.0 && b.y == 0.0)) continue;
      add_join(out, segs[i].p[0], a, b, h, join, miter_limit);
    }
  }
  return out;
}

// Cuts the contour with horizontal lines at 50, 30 and 70 percent of its height and returns the
// middle of the widest inside span. Nothing is returned for a contour without segments or with a
// box of no width or height.
std::optional<Point> interior_point(const CurvePath& contour) {
  std::optional<tindrel_geom::Rect> box;
  tindrel_geom::walk_segments(contour, [&](const CurveSegment& s) {
    const auto b = tindrel_geom::bounding_box(s);
    if (!box) box = b;
    else tindrel_geom::rect_union(*box, b);
  });
  if (!box) return std::nullopt;
  const double w = box->x1 - box->x0, h = box->y1 - box->y0;
  if (!(w > 0.0 && h > 0.0)) return std::nullopt;
  const double tol = 0.01 * std::max(std::min(w, h), 1e-6);
  const auto lines = tindrel_geom::flatten(contour, tol);
  std::optional<Point> best;
  double best_w = 0.0;
  for (double f : {0.5, 0.3, 0.7}) {
    const double y = box->y0 + f * h;
    std::vector<double> xs;
    for (const auto& pl : lines) {
      const std::size_t n = pl.points.size();
      const std::size_t m = pl.closed ? n : (n > 0 ? n - 1 : 0);
      for (std::size_t i = 0; i < m; ++i) {
        const Point a = pl.points[i], b = pl.points[(i + 1) % n];
        // The half-open test counts a vertex on the line once where the outline passes through it,
        // and a horizontal edge never, so crossings pair up and b.y - a.y is not zero in the
        // division.
        if ((a.y <= y) != (b.y <= y)) xs.push_back(a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y));
      }
    }
    std::sort(xs.begin(), xs.end(), [](double a, double b) {
      if (a == b) return std::signbit(a) && !std::signbit(b);
      return a < b;
    });
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      const double wd = xs[i + 1] - xs[i];
      if (!best || wd > best_w) {
        best = Point{(xs[i] + xs[i + 1]) / 2.0, y};
        best_w = wd;
      }
    }
  }
  return best;
}

double distance_to_path(const CurvePath& outline, Point p) {
  double best = std::numeric_limits<double>::infinity();
  tindrel_geom::walk_segments(outline, [&](const CurveSegment& s) {
    double d;
    if (s.kind == SegKind::Line) d = segment_distance(s.p[0], s.p[1], p);
    else d = std::sqrt(fit::nearest(tindrel_geom::to_cubic(s), p, 1e-6).distance_sq);
    best = std::min(best, d);
  });
  return best;
}

// Only holes are tested when growing, and only outer contours when insetting. The inside of a
// genuine one lies at least distance from the outline, so a closer point marks the contour; at a
// distance of 10 the limit is 9.998999. A contour without an interior point stays unmarked.
std::vector<bool> artifact_flags(const std::vector<Contour>& contours, bool inset, const CurvePath& outline,
                                 double distance) {
  std::vector<bool> flags(contours.size(), false);
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if (contours[i].outer != inset) continue;
    if (auto p = interior_point(contours[i].path))
      flags[i] = distance_to_path(outline, *p) < 0.9999 * distance - 1e-6;
  }
  return flags;
}

PathData unmarked_contours_to_path_data(const std::vector<Contour>& contours, const std::vector<bool>& marked,
                                        const SourceCurves& source) {
  PathData out;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    bool skip = false;
    // Climbs from the contour through its parents: a marked one on the way drops this contour too,
    // such as an island inside a marked hole. guard ends the climb if the links form a loop.
    std::optional<std::size_t> c = i;
    for (std::size_t guard = 0; c && *c < contours.size() && guard <= contours.size(); ++guard) {
      if (*c < marked.size() && marked[*c]) {
        skip = true;
        break;
      }
      c = contours[*c].parent;
    }
    if (skip) continue;
    if (auto sp = boolean::contour_output(contours[i].path, source)) out.subpaths.push_back(std::move(*sp));
  }
  return out;
}

PathData offset_path(const PathData& path, double distance, JoinKind join, double miter_limit) {
  if (!std::isfinite(distance) || tindrel_geom::path::path_data_is_empty(path)) return {};
  const PathData closed = closed_sub_paths(path.subpaths), open = open_sub_paths(path.subpaths);
  const double d = std::fabs(distance);
  // The selection below reads the slots by index: 0 is the fill of the closed subpaths, 1 their
  // band, 2 the band of the open ones. With a distance of 0 both bands stay empty and the result
  // is the resolved fill.
  std::vector<boolean::SweepShape> shapes(3);
  shapes[0] = {boolean::sweep_bezpath(closed), boolean::FillRule::NonZero};
  if (d > 0.0) {
    shapes[1].path = stroke_band(tindrel_geom::path::path_data_to_curve_path(closed), 2.0 * d, join, miter_limit);
    if (!open.subpaths.empty())
      shapes[2].path = stroke_band(tindrel_geom::path::path_data_to_curve_path(open), 2.0 * d, join, miter_limit);
  }
  auto in = boolean::build_sweep_input(std::move(shapes));
  if (!in) return {};
  const bool inset = distance < 0.0;
  const auto contours = boolean::extract(*in, [&](const boolean::ShapeWindings& w) {
    const bool c0 = w.of(0) != 0, c1 = w.of(1) != 0, c2 = w.of(2) != 0;
    // An inset ignores the open band, since open subpaths have no filled area here to shrink.
    return inset ? c0 && !c1 : c0 || c1 || c2;
  });
  const CurvePath outline = tindrel_geom::path::path_data_to_curve_path(path);
  const auto flags = artifact_flags(contours, inset, outline, d);
  SourceCurves empty;
  if (std::find(flags.begin(), flags.end(), true) == flags.end()) return boolean::contours_to_path_data(contours, empty);
  return unmarked_contours_to_path_data(contours, flags, empty);
}

}  // namespace tindrel_pathops::offset
