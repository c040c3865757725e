/*
 * Samples source segments into points, reads their end directions to find corners, cuts pieces out
 * of them and measures how far points lie from a path. The functions share no state; curves are
 * searched numerically through golden_nearest, while straight lines are handled in closed form.
 * Segments of a measured path carry no start point, so the distance functions take it as an
 * argument, and max_deviation passes each segment's end on as the start of the next.
 */
#include "tracer/scrivet-svgmin/geom.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/scrivet-fit/golden.hpp"

namespace scrivet_svgmin::geom {
namespace {

constexpr double kGolden = 0.618033988749895;

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

Point bezier(Point p0, Point p1, Point p2, Point p3, double t) {
  const double u = 1.0 - t;
  const double b0 = u * u * u, b1 = 3.0 * u * u * t, b2 = 3.0 * u * t * t, b3 = t * t * t;
  return {b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y};
}

// Gives nothing for vectors of length 1e-9 or less, and for NaN because the comparison then fails,
// so callers never divide by a vanishing length.
std::optional<Point> unit(Point v) {
  const double l = std::hypot(v.x, v.y);
  if (l > 1e-9) return Point{v.x / l, v.y / l};
  return std::nullopt;
}
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

// Nearest of 33 samples, then a golden-section search in the bracket around it.
template <class F>
std::pair<double, double> golden_nearest(F dist_at, int steps) {
  // The coarse scan guards against local minima: a curve can approach the point several times, and
  // golden section alone could settle in the wrong dip.
  int best = 0;
  double bd = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= 32; ++i) {
    const double d = dist_at(i / 32.0);
    if (d < bd) {
      bd = d;
      best = i;
    }
  }
  // The bracket is one sample step to either side, cut off at the curve's ends: best = 8 searches
  // 7/32 to 9/32, best = 0 searches 0 to 1/32.
  const auto g =
      scrivet_fit::golden_section(dist_at, std::max(best - 1, 0) / 32.0, std::min(best + 1, 32) / 32.0, steps, kGolden);
  // Returns the best sample's distance folded with the final probes, and the nearer probe's parameter.
  const double probe_t = g.fa <= g.fb ? g.a : g.b;
  return {std::min({bd, g.fa, g.fb}), probe_t};
}

}  // namespace

// A line keeps its end in p1 and leaves p2 and p3 unused; a cubic ends in p3.
Point seg_point(const PathSeg& s, double t) {
  if (s.kind == SegKind::Line) return lerp(s.p0, s.p1, t);
  return bezier(s.p0, s.p1, s.p2, s.p3, t);
}

// Points and params stay parallel. A param is segment index plus local t, so 2.5 is the middle of
// the third segment, and a joint is stored once, as the end of the earlier segment.
PathSamples sample_path(const std::vector<PathSeg>& segs, double step, bool closed) {
  PathSamples out;
  if (segs.empty()) return out;
  out.points.push_back(segs.front().p0);
  out.params.push_back(0.0);
  for (std::size_t j = 0; j < segs.size(); ++j) {
    const PathSeg& s = segs[j];
    // The control polygon is never shorter than the cubic, so the spacing estimate errs towards
    // more samples.
    const double len = s.kind == SegKind::Line ? dist(s.p1, s.p0) : dist(s.p1, s.p0) + dist(s.p2, s.p1) + dist(s.p3, s.p2);
    const double q = std::ceil(len / step);
    // The piece count is held between 4 and 24: with step 1, length 2.5 gives 3 and is raised to
    // 4, length 100 is cut to 24. NaN also takes 24, because casting it to an integer would be
    // undefined.
    std::size_t m = (q >= 24.0 || std::isnan(q)) ? 24 : static_cast<std::size_t>(std::max(q, 0.0));
    if (std::isnan(q)) m = 24;
    if (m < 5) m = std::max<std::size_t>(m, 4);
    if (m >= 24) m = 24;
    for (std::size_t k = 1; k <= m; ++k) {
      const double t = static_cast<double>(k) / static_cast<double>(m);
      out.points.push_back(seg_point(s, t));
      out.params.push_back(static_cast<double>(j) + t);
    }
  }
  // The last point of a closed path repeats the first, so it is dropped to let indices wrap around
  // without a duplicate.
  if (closed) {
    out.points.pop_back();
    out.params.pop_back();
  }
  return out;
}

// Control points lying on the start give no direction, so the next one along is tried. Nothing is
// returned when the whole segment collapses to a point.
std::optional<Point> start_tangent(const PathSeg& s) {
  if (s.kind == SegKind::Line) return unit(sub(s.p1, s.p0));
  for (Point c : {s.p1, s.p2, s.p3})
    if (auto u = unit(sub(c, s.p0))) return u;
  return std::nullopt;
}

std::optional<Point> end_tangent(const PathSeg& s) {
  if (s.kind == SegKind::Line) return unit(sub(s.p1, s.p0));
  for (Point c : {s.p2, s.p1, s.p0})
    if (auto u = unit(sub(s.p3, c))) return u;
  return std::nullopt;
}

// flags[i] describes the joint where segment i begins. An open subpath's first segment has no
// predecessor and counts as a corner; a closed one is compared with the last segment.
std::vector<bool> corner_flags(const SvgSubpath& sub, double threshold) {
  const std::size_t n = sub.segs.size();
  std::vector<bool> flags(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 && !sub.closed) {
      flags[i] = true;
      continue;
    }
    const PathSeg& prev = sub.segs[i == 0 ? n - 1 : i - 1];
    const auto a = end_tangent(prev);
    const auto b = start_tangent(sub.segs[i]);
    // The dot product of unit vectors is the cosine of the turn, so threshold is a cosine: at
    // 0.866, about 30 degrees, a right-angle turn gives 0 and is flagged. A missing tangent is a
    // corner too.
    flags[i] = !a || !b || (a->x * b->x + a->y * b->y) < threshold;
  }
  return flags;
}

std::optional<std::size_t> nearest_sample_index(const std::vector<Point>& samples, std::size_t from, std::size_t to,
                                                Point p) {
  // The range includes both ends and may run past the sample count. The result is not wrapped
  // back: with 10 samples and range 8 to 12, 11 means sample 1.
  if (from > to || samples.empty()) return std::nullopt;
  std::size_t best = from;
  double bd = std::numeric_limits<double>::infinity();
  bool first = true;
  for (std::size_t i = from; i <= to; ++i) {
    const double d = dist(samples[i % samples.size()], p);
    // Total order: NaN sorts after every number, so it never replaces a real distance.
    if (first || (!std::isnan(d) && (std::isnan(bd) || d < bd))) {
      bd = d;
      best = i;
      first = false;
    }
  }
  return best;
}

// Keeps the part of s between local parameters a and b, in the same direction. The full range
// returns s unchanged, which avoids rounding its points.
PathSeg sub_segment(const PathSeg& s, double a, double b) {
  if (a <= 0.0 && b >= 1.0) return s;
  if (s.kind == SegKind::Line) return PathSeg{SegKind::Line, lerp(s.p0, s.p1, a), lerp(s.p0, s.p1, b), {}, {}};
  // First part up to b.
  auto split_first = [](Point p0, Point p1, Point p2, Point p3, double t, Point out[4]) {
    // De Casteljau's construction: out receives the part before t, the return value is the part
    // after it, and both share m.
    const Point a1 = lerp(p0, p1, t), b1 = lerp(p1, p2, t), c1 = lerp(p2, p3, t);
    const Point a2 = lerp(a1, b1, t), b2 = lerp(b1, c1, t);
    const Point m = lerp(a2, b2, t);
    out[0] = p0, out[1] = a1, out[2] = a2, out[3] = m;
    return std::array<Point, 4>{m, b2, c1, p3};
  };
  Point first[4];
  split_first(s.p0, s.p1, s.p2, s.p3, b, first);
  // After the cut at b, the first part has its own 0 to 1 range, so a must be rescaled: for 0.25
  // to 0.75 the second cut is at 1/3. The guard avoids dividing by zero.
  const double t = b <= 1e-12 ? 0.0 : a / b;
  Point unused[4];
  const auto second = split_first(first[0], first[1], first[2], first[3], t, unused);
  return PathSeg{SegKind::Cubic, second[0], second[1], second[2], second[3]};
}

double distance_to_segment(Point x, const Segment& seg, Point start) {
  if (const auto* l = std::get_if<scrivet_cli::pathdata::Line>(&seg)) {
    const Point e = l->end;
    const double ex = e.x - start.x, ey = e.y - start.y;
    const double len2 = ex * ex + ey * ey;
    // A line with practically no length has no direction to project on, and dividing by len2 would
    // blow up.
    if (len2 < 1e-18) return dist(x, start);
    // Clamping keeps the foot of the perpendicular on the segment; beyond either end the distance
    // is to that end point.
    const double t = std::clamp(((x.x - start.x) * ex + (x.y - start.y) * ey) / len2, 0.0, 1.0);
    return dist(x, Point{start.x + t * ex, start.y + t * ey});
  }
  return golden_nearest([&](double t) { return dist(x, seg.point_at(start, t)); }, 28).first;
}

double nearest_cubic_param(Point x, Point p0, Point p1, Point p2, Point p3) {
  return golden_nearest([&](double t) { return dist(x, bezier(p0, p1, p2, p3, t)); }, 30).second;
}

// One-sided measure: the largest distance from a point to its nearest place on the path. Parts of
// the path far from every point do not raise it. An empty path is infinitely far from any points.
double max_deviation(const std::vector<Point>& points, const std::vector<Segment>& path, Point start) {
  if (points.empty()) return 0.0;
  if (path.empty()) return std::numeric_limits<double>::infinity();
  struct SegSamples {
    Point start;
    std::array<Point, 9> pts;
    double slack = 0.0;
  };
  std::vector<SegSamples> segs(path.size());
  Point s = start;
  for (std::size_t j = 0; j < path.size(); ++j) {
    segs[j].start = s;
    double longest = 0.0;
    for (int k = 0; k <= 8; ++k) {
      segs[j].pts[k] = path[j].point_at(s, k / 8.0);
      if (k > 0) longest = std::max(longest, dist(segs[j].pts[k], segs[j].pts[k - 1]));
    }
    // Slack allows for the curve passing closer between two samples than at them. Half a gap would
    // cover a straight piece; the extra quarter leaves room for bending.
    segs[j].slack = 0.75 * longest;
    s = path[j].end();
  }
  double worst = 0.0;
  std::vector<double> nearest(path.size());
  for (const Point& p : points) {
    std::size_t best_seg = 0;
    double bd = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < segs.size(); ++j) {
      double nd = std::numeric_limits<double>::infinity();
      for (const Point& q : segs[j].pts) nd = std::min(nd, dist(p, q));
      nearest[j] = nd;
      if (nd < bd) {
        bd = nd;
        best_seg = j;
      }
    }
    // The likeliest segment is measured first, so that e is already small when the others are
    // tested for skipping.
    double e = distance_to_segment(p, path[best_seg], segs[best_seg].start);
    for (std::size_t j = 0; j < segs.size(); ++j) {
      if (j == best_seg) continue;
      // A segment is searched only if it could still beat e: with e = 0.2, nearest sample 3 and
      // slack 1.5, the bound 1.5 rules it out.
      if (e > nearest[j] - segs[j].slack) e = std::min(e, distance_to_segment(p, path[j], segs[j].start));
    }
    worst = std::max(worst, e);
  }
  return worst;
}

}  // namespace scrivet_svgmin::geom
