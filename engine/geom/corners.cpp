/*
 * Replaces sharp anchors of a path by two cut points joined with an arc or a chamfer.
 * apply_corners first detects corners over the whole path, because radii and kinds are indexed
 * across contours. It then works contour by contour: corner_cuts limits each radius and places the
 * cut points, trim_segments shortens the segments between them, and the anchors are rebuilt from
 * both. Both sides of a corner are measured outward from the anchor, so parameters on the incoming
 * side run against the path.
 */
#include "engine/geom/corners.hpp"

#include <algorithm>
#include <cmath>

namespace tindrel_geom::corners {
namespace {

constexpr double kEps = 1e-9;
constexpr double kCornerAccuracy = 1e-6;
constexpr double kQuarterKappa = 0.5522847498307936;

// A segment counts as straight when both handles sit on their own anchors. Handles that lie along
// the chord but away from the anchors take the curve route.
bool straight(const CubicBez& c) { return !((c.p1 - c.p0).hypot() > kEps) && !((c.p2 - c.p3).hypot() > kEps); }

// Unit vector to the first candidate farther than kEps from the origin. A handle resting on its
// anchor is thus passed over in favour of the neighbour's handle and then the neighbour itself.
std::optional<Point> first_direction(Point origin, std::initializer_list<Point> candidates) {
  for (Point q : candidates) {
    const Point v = q - origin;
    const double len = v.hypot();
    if (len > kEps) {
      const Point u = v / len;
      if (!std::isfinite(u.x) || !std::isfinite(u.y)) return std::nullopt;
      return u;
    }
  }
  return std::nullopt;
}

// Handle length for a unit arc, 4/3 * tan(angle / 4), worked out from the cosine through
// half-angle formulas. A cosine of 0 gives about 0.5523, the same as kQuarterKappa.
double arc_constant(double cos_a) {
  return (4.0 / 3.0) * std::sqrt(std::max(0.0, (1.0 - cos_a) / 2.0)) /
         (std::sqrt(std::max(0.0, (1.0 + cos_a) / 2.0)) + 1.0);
}

}  // namespace

double segment_length(const CubicBez& c) {
  if (straight(c)) return (c.p3 - c.p0).hypot();
  return arclen(c, kCornerAccuracy);
}

// On a straight segment the fallback must be its unit direction, as the point is found by walking
// along it. On a curve it is used just where the derivative vanishes.
std::tuple<Point, double, Point> point_at_length(const CubicBez& c, double s, Point fallback) {
  if (straight(c)) {
    const double chord = (c.p3 - c.p0).hypot();
    const double t = chord > kEps ? std::clamp(s / chord, 0.0, 1.0) : 0.0;
    return {c.p0 + s * fallback, t, fallback};
  }
  double t = inv_arclen(c, s, kCornerAccuracy);
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  const Point d = deriv(c, t);
  const double len = d.hypot();
  return {eval(c, t), t, len > kEps ? d / len : fallback};
}

std::optional<DetectedCorner> detect_corner(const SubPath& sp, std::size_t i, std::size_t path_index) {
  const std::size_t n = sp.anchors.size();
  if (i >= n) return std::nullopt;
  std::size_t prev, next;
  if (sp.closed) {
    prev = (i + n - 1) % n;
    next = (i + 1) % n;
  } else {
    // The two ends of an open contour have one neighbour each and so form no corner.
    if (i == 0 || i + 1 == n) return std::nullopt;
    prev = i - 1;
    next = i + 1;
  }
  const auto& a = sp.anchors[i];
  const auto& pa = sp.anchors[prev];
  const auto& na = sp.anchors[next];
  if (a.smooth) return std::nullopt;
  const auto din = first_direction(a.point, {a.in, pa.out, pa.point});
  const auto dout = first_direction(a.point, {a.out, na.in, na.point});
  if (!din || !dout) return std::nullopt;
  DetectedCorner c;
  c.backward = {a.point, a.in, pa.out, pa.point};
  c.forward = {a.point, a.out, na.in, na.point};
  c.point = a.point;
  c.dir_in = *din;
  c.dir_out = *dout;
  c.index = path_index;
  c.len_in = segment_length(c.backward);
  c.len_out = segment_length(c.forward);
  if (!(std::isfinite(c.len_in) && c.len_in > kEps && std::isfinite(c.len_out) && c.len_out > kEps)) return std::nullopt;
  // Parallel directions, straight on or folded back, are not corners. corner_cut also divides by
  // this cross product.
  if (!(std::abs(c.dir_in.cross(c.dir_out)) > 1e-6)) return std::nullopt;
  return c;
}

CornerCut corner_cut(const DetectedCorner& k, double r, CornerKind kind) {
  const double cross = std::abs(k.dir_in.cross(k.dir_out));
  const double dot = k.dir_in.dot(k.dir_out);
  // Distance from the corner to the points where a circle of radius r touches both sides, r /
  // tan(angle / 2). A right angle gives d = r, and 60 degrees gives about 1.73 r.
  const double d = r * (dot + 1.0) / cross;
  CornerCut cut;
  const auto [e, t_in, f] = point_at_length(k.backward, d, k.dir_in);
  const auto [g, t_out, h] = point_at_length(k.forward, d, k.dir_out);
  cut.e = e;
  cut.g = g;
  cut.t_in = t_in;
  cut.t_out = t_out;
  const double c = f.dot(h);
  const bool flat = std::abs(c) < 1e-12;
  switch (kind) {
    case CornerKind::round: {
      // The arc turns by the supplement of the angle between the sides, hence the minus sign. For
      // a right angle with r = 10 the handles are about 5.52 long and point back towards the
      // corner.
      const double k4 = flat ? kQuarterKappa : arc_constant(std::clamp(-c, -1.0, 1.0));
      const double len = r * k4;
      cut.c1 = e - f * len;
      cut.c2 = g - h * len;
      break;
    }
    case CornerKind::invertedRound: {
      const double k4 = flat ? kQuarterKappa : arc_constant(std::clamp(c, -1.0, 1.0));
      const double len = d * k4;
      // The concave arc is centred on the corner with radius d. Its handles stand at right angles
      // to the sides, so each is the other tangent with the part along its own side removed.
      const Point p = h - c * f, q = f - c * h;
      const double lp = p.hypot(), lq = q.hypot();
      cut.c1 = lp > kEps ? e + len * (p / lp) : e;
      cut.c2 = lq > kEps ? g + len * (q / lq) : g;
      break;
    }
    default:
      cut.c1 = e;
      cut.c2 = g;
      break;
  }
  return cut;
}

std::vector<std::optional<CornerCut>> corner_cuts(const SubPath& sp, std::size_t first_index,
                                                  const std::vector<std::optional<DetectedCorner>>& detected,
                                                  const std::vector<double>& radii,
                                                  const std::vector<CornerKind>& kinds) {
  std::vector<std::optional<CornerCut>> cuts(sp.anchors.size());
  for (std::size_t i = 0; i < sp.anchors.size(); ++i) {
    const std::size_t idx = first_index + i;
    if (idx >= detected.size() || !detected[idx]) continue;
    const DetectedCorner& k = *detected[idx];
    double req = idx < radii.size() ? radii[idx] : 0.0;
    if (!(req >= 0.0)) req = 0.0;
    const double cross = std::abs(k.dir_in.cross(k.dir_out));
    // The formula for d solved for the radius, with d at half the shorter side. Sides of 20 and 30
    // at a right angle allow a radius of 10. Two corners that share a segment each take at most
    // half of it, so their cuts cannot cross.
    const double r_max = (std::min(k.len_in, k.len_out) * 0.5) * cross / (k.dir_in.dot(k.dir_out) + 1.0);
    const double r = std::min(req, r_max);
    if (!(r > kEps)) continue;
    cuts[i] = corner_cut(k, r, idx < kinds.size() ? kinds[idx] : CornerKind::round);
  }
  return cuts;
}

std::vector<std::optional<SegmentTrim>> trim_segments(const SubPath& sp, const std::vector<std::optional<CornerCut>>& cuts) {
  const std::size_t n = sp.anchors.size();
  std::vector<std::optional<SegmentTrim>> trims(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    // The last anchor of an open contour starts no segment.
    if (!sp.closed && j == 0) continue;
    const auto& ci = cuts[i];
    const auto& cj = cuts[j];
    if (!ci && !cj) continue;
    const CubicBez seg = path::sub_path_segment(sp, i);
    if (straight(seg)) {
      trims[i] = SegmentTrim{ci ? ci->g : seg.p0, cj ? cj->e : seg.p3};
    } else {
      const double t0 = ci ? ci->t_out : 0.0;
      // t_in was measured from the corner backwards along the path, so 0.3 there is 0.7 on the
      // forward segment.
      const double t1 = cj ? 1.0 - cj->t_in : 1.0;
      const CubicBez part = subsegment(seg, t0, std::max(t0, t1));
      trims[i] = SegmentTrim{part.p1, part.p2};
    }
  }
  return trims;
}

PathData apply_corners(const PathData& path, const std::vector<double>& radii, const std::vector<CornerKind>& kinds) {
  std::vector<std::optional<DetectedCorner>> detected;
  detected.reserve(path::path_data_anchor_count(path));
  // The list size before each push is the path-wide anchor number, so detected lines up with radii
  // and kinds.
  for (const SubPath& sp : path.subpaths)
    for (std::size_t i = 0; i < sp.anchors.size(); ++i) detected.push_back(detect_corner(sp, i, detected.size()));

  PathData out;
  std::size_t first_index = 0;
  for (const SubPath& sp : path.subpaths) {
    const std::size_t n = sp.anchors.size();
    const auto cuts = corner_cuts(sp, first_index, detected, radii, kinds);
    const auto trims = trim_segments(sp, cuts);
    SubPath res;
    res.closed = sp.closed;
    std::optional<path::Anchor> held;
    for (std::size_t i = 0; i < n; ++i) {
      const path::Anchor& a = sp.anchors[i];
      const auto& before = trims[(i + n - 1) % n];
      const auto& after = trims[i];
      const Point in = before ? before->end_handle : a.in;
      const Point outh = after ? after->start_handle : a.out;
      if (!cuts[i]) {
        // An uncut anchor keeps its point, but its handles still change when a neighbour's cut
        // shortened the segment between them.
        res.anchors.push_back({a.point, in, outh, a.smooth});
        continue;
      }
      const CornerCut& c = *cuts[i];
      path::Anchor first{c.e, in, c.c1, false};
      // For a closed contour the incoming cut point of anchor 0 goes to the end of the list. The
      // result starts at the outgoing point, and the closing segment becomes the corner's own
      // join.
      if (sp.closed && i == 0) held = first; else res.anchors.push_back(first);
      res.anchors.push_back({c.g, c.c2, outh, false});
    }
    if (held) res.anchors.push_back(*held);
    out.subpaths.push_back(std::move(res));
    first_index += n;
  }
  return out;
}

}  // namespace tindrel_geom::corners
