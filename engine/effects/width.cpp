/*
 * Expands strokes into closed polygons. Each sub-path is flattened with its corners marked, given
 * extra vertices where the width profile has points, and then walked vertex by vertex while two
 * side lists collect offset points through the join code. An open contour joins both sides and two
 * caps into one polygon; a closed one gives two polygons that run in opposite directions. The
 * point and corner lists of a flattened contour must stay the same length, and neighbouring points
 * must stay apart, because later steps divide by edge lengths.
 */
#include "engine/effects/width.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/effects/stroke_sampling.hpp"
#include "engine/geom/measure.hpp"

namespace tindrel_effects::stroke::width {

using tindrel_geom::CurveElement;
using tindrel_geom::SegKind;

namespace {

// A NaN tolerance fails the comparison and becomes 1e-4 too. The floor keeps the arc step angles
// above zero.
double floor_tolerance(double t) { return t > 1e-4 ? t : 1e-4; }
double non_negative(double v) { return v > 0 ? v : 0.0; }  // NaN as 0 too
Point rot(Point v, double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {c * v.x - s * v.y, s * v.x + c * v.y};
}
// The normal on the first side: direction (1, 0) gives (0, -1). The second side uses its negative.
Point normal1(Point d) { return {d.y, -d.x}; }

// Needs at least one point in the list already. Dropping points within 1e-9 of the last one avoids
// edges without a usable direction; the corner mark starts at 0 and may be set later by the
// flattening.
void push_far(std::vector<Point>& pts, std::vector<std::uint8_t>& corners, Point q) {
  const Point b = pts.back();
  if (std::hypot(q.x - b.x, q.y - b.y) > 1e-9) {
    pts.push_back(q);
    corners.push_back(0);
  }
}

// A round cap of radius r as a half circle whose chords stay within the tolerance, in no fewer steps
// than the profile cap's 16.
void push_round_cap_within(std::vector<Point>& side, Point E, Point m, Point o, double r, double tolerance) {
  // A chord spanning phi strays r (1 - cos(phi / 2)) from the arc, and this solves that for the
  // tolerance. With r = 100 and tolerance 0.01, phi is about 0.0283 and the half circle takes 112
  // steps.
  const double phi = 2 * std::acos(1 - std::min(tolerance / r, 1.0));
  const int steps = static_cast<int>(std::clamp(std::ceil(std::numbers::pi / phi), 16.0, 256.0));
  // The two end points of the half circle are left out because the side lists supply them.
  for (int i = 1; i < steps; ++i) {
    const double th = i * std::numbers::pi / steps;
    side.push_back(E + m * (std::cos(th) * r) + o * (std::sin(th) * r));
  }
}

// `plain`: one constant width, the stroke expansion of strokes without a profile, whose round caps
// must keep within the tolerance however wide the stroke is.
CurvePath outline(const CurvePath& path, std::span<const std::pair<double, double>> ranges, const WidthStroker& st,
                  const std::vector<tindrel_doc::WidthPoint>& profile, bool plain) {
  CurvePath out;
  const double h = st.half_width;
  if (!(h > 0) || !std::isfinite(h)) return out;
  const auto subs = tindrel_geom::path::subpath_ranges(path);
  for (std::size_t i = 0; i < subs.size(); ++i) {
    const auto& r = subs[i];
    const bool closed = r.closed;
    const auto segs = tindrel_geom::path::segments(path.data() + r.start, path.data() + r.end);
    FlatSubpath flat = flatten_with_corners(segs, closed, st.tolerance);
    if (flat.points.size() < 2) continue;
    const auto [start, end] = i < ranges.size() ? ranges[i] : std::pair<double, double>{0.0, 1.0};
    const double v = end - start;
    const double L = polyline_length(flat.points, closed);
    // A range of no extent would make the mapping of profile positions divide by zero, so no
    // vertices are added for it.
    if (v > 1e-12 && L > 1e-12 && !profile.empty()) {
      const auto d = profile_sample_distances(profile, start, end, L);
      flat = insert_points_at(flat, closed, d);
    }
    const auto& P = flat.points;
    const std::size_t n = P.size(), m = closed ? n : n - 1;
    const std::vector<Point> D = edge_directions(P, n, 0, m);
    // S[k] is the distance along the contour to vertex k and S[m] its full length, closing edge
    // included when closed.
    std::vector<double> S(m + 1, 0.0);
    for (std::size_t k = 0; k < m; ++k) {
      const Point a = P[k], b = P[(k + 1) % n];
      S[k + 1] = S[k] + std::hypot(b.x - a.x, b.y - a.y);
    }
    const double J = S[m];
    if (!(J > 1e-12)) continue;
    // Brings a position from a range running past 1 back into the profile's period, so 1.1 reads
    // the profile at 0.1. One subtraction is enough for positions up to 2.
    auto wrap = [](double q) { return q > 1 ? q - 1 : q; };
    std::vector<Point> side1, side2;
    for (std::size_t k = 0; k < n; ++k) {
      const double q = wrap(S[std::min(k, m)] * v / J + start);
      // The profile may jump at q, so widths just before and just after it are read apart, each as
      // a pair for the two sides.
      const auto [bf, af] = tindrel_doc::appearance::width_factors_around(profile, q);
      const std::pair<double, double> B{non_negative(bf.first) * h, non_negative(bf.second) * h};
      const std::pair<double, double> A{non_negative(af.first) * h, non_negative(af.second) * h};
      if (closed || (k > 0 && k < n - 1)) {
        // Vertex 0 of a closed contour is entered by the last edge, so its incoming direction and
        // length come from there.
        const std::size_t in = k == 0 ? m - 1 : k - 1;
        const JoinVertex jv{P[k], D[in], D[k], k == 0 ? S[m] - S[m - 1] : S[k] - S[k - 1], S[k + 1] - S[k],
                            flat.corners[k] != 0};
        push_join(st, side1, jv, B.first, 1.0);
        push_join(st, side2, jv, B.second, -1.0);
        // At a jump in width the vertex gets a second join at the new width, which puts the step
        // into the outline at this very point.
        if (A != B) {
          push_join(st, side1, jv, A.first, 1.0);
          push_join(st, side2, jv, A.second, -1.0);
        }
      } else {
        // The ends of an open contour take the width from inside the range: after the first
        // vertex, before the last. The last vertex has no outgoing edge and borrows the direction
        // of the final one.
        const auto& off = k == 0 ? A : B;
        const Point nrm = normal1(D[std::min(k, n - 2)]);
        side1.push_back(P[k] + nrm * off.first);
        side2.push_back(P[k] - nrm * off.second);
      }
    }
    if (!closed) {
      const auto sf = tindrel_doc::appearance::width_factors_around(profile, wrap(start)).second;
      const auto ef = tindrel_doc::appearance::width_factors_around(profile, wrap(end)).first;
      const double s1 = non_negative(sf.first) * h, s2 = non_negative(sf.second) * h;
      const double e1 = non_negative(ef.first) * h, e2 = non_negative(ef.second) * h;
      const Point D0 = D.front(), Dl = D[n - 2];
      const bool round_within = plain && st.cap == LineCap::Round && h > 0;
      if (round_within)
        push_round_cap_within(side1, P[n - 1], normal1(Dl), Dl, h, st.tolerance);
      else
        push_cap(side1, P[n - 1], normal1(Dl), Dl, e1, e2, st.cap);
      // The outline goes out along side 1, round the end cap and back along side 2, so the start
      // cap runs from side 2 to side 1. That is why its m is reversed and s2 is passed before s1.
      side1.insert(side1.end(), side2.rbegin(), side2.rend());
      if (round_within)
        push_round_cap_within(side1, P[0], Point{-D0.y, D0.x}, Point{-D0.x, -D0.y}, h, st.tolerance);
      else
        push_cap(side1, P[0], Point{-D0.y, D0.x}, Point{-D0.x, -D0.y}, s2, s1, st.cap);
      append_polygon(out, side1);
    } else {
      append_polygon(out, side1);
      // Reversing the second side makes the two rings wind against each other, so under the
      // non-zero rule the area enclosed by both cancels out and a band remains.
      std::reverse(side2.begin(), side2.end());
      append_polygon(out, side2);
    }
  }
  return out;
}

}  // namespace

CurvePath outline_with_profile(const CurvePath& path, std::span<const std::pair<double, double>> ranges, double width,
                               const tindrel_doc::WidthProfile& profile, const tindrel_doc::StrokeLayer& stroke,
                               double tolerance) {
  const WidthStroker st{width * 0.5, stroke.miter_limit, floor_tolerance(tolerance), stroke.cap, stroke.join};
  return outline(path, ranges, st, profile.points, false);
}

// No ranges are passed, so each sub-path takes (0, 1), and the empty profile adds no vertices.
CurvePath expand_stroke(const CurvePath& path, double width, LineCap cap, LineJoin join, double miter_limit,
                        double tolerance) {
  const WidthStroker st{width * 0.5, miter_limit, floor_tolerance(tolerance), cap, join};
  static const std::vector<tindrel_doc::WidthPoint> kNone;
  return outline(path, {}, st, kNone, true);
}

FlatSubpath flatten_with_corners(std::span<const CurveSegment> segments, bool closed, double tolerance) {
  FlatSubpath f;
  if (segments.empty()) return f;
  f.points.push_back(segments.front().start());
  f.corners.push_back(0);
  // Track the first and latest segments that added a point, so that a corner is judged between
  // segments with extent and degenerate ones in between are ignored.
  std::optional<std::size_t> first_app, last_app;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const CurveSegment& s = segments[i];
    const std::size_t before = f.points.size();
    if (s.kind == SegKind::Line) {
      push_far(f.points, f.corners, s.p[1]);
    } else {
      CurvePath one{CurveElement::move_to(s.p[0]),
                    s.kind == SegKind::Quad ? CurveElement::quad_to(s.p[1], s.p[2])
                                            : CurveElement::cubic_to(s.p[1], s.p[2], s.p[3])};
      for (const auto& pl : tindrel_geom::flatten(one, tolerance))
        for (std::size_t j = 1; j < pl.points.size(); ++j) push_far(f.points, f.corners, pl.points[j]);
      push_far(f.points, f.corners, s.end());
    }
    if (f.points.size() > before) {
      // The point at before - 1 is where the previous contributing segment ended and this one
      // begins. Points inside a flattened curve keep their 0.
      if (last_app) f.corners[before - 1] = tindrel_geom::path::is_corner_between(segments[*last_app], s) ? 1 : 0;
      if (!first_app) first_app = i;
      last_app = i;
    }
  }
  if (closed) {
    if (f.points.size() >= 2) {
      // The closing edge is implied, so a repeated start point has to go: a square drawn with four
      // lines arrives as five points and leaves as four.
      const Point a = f.points.front(), b = f.points.back();
      if (std::hypot(a.x - b.x, a.y - b.y) <= 1e-9) {
        f.points.pop_back();
        f.corners.pop_back();
      }
    }
    if (first_app)
      f.corners[0] = tindrel_geom::path::is_corner_between(segments[*last_app], segments[*first_app]) ? 1 : 0;
  }
  return f;
}

double polyline_length(std::span<const Point> p, bool closed) {
  if (p.size() < 2) return 0.0;
  double s = 0;
  for (std::size_t i = 1; i < p.size(); ++i) s += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  if (closed) s += std::hypot(p.front().x - p.back().x, p.front().y - p.back().y);
  return s;
}

// Distances run from the contour's first point. Inserted vertices sit on straight edges, so they
// are never corners and the contour keeps its shape.
FlatSubpath insert_points_at(const FlatSubpath& flat, bool closed, std::span<const double> distances) {
  FlatSubpath out;
  const auto& P = flat.points;
  const std::size_t n = P.size();
  if (n == 0) return out;
  const std::size_t edges = closed ? n : n - 1;
  double start = 0;
  for (std::size_t k = 0; k < edges; ++k) {
    const Point a = P[k], b = P[(k + 1) % n];
    const double l = std::hypot(b.x - a.x, b.y - a.y);
    out.points.push_back(a);
    out.corners.push_back(flat.corners[k]);
    std::vector<double> ds = distances_inside_edge(distances, start, l);
    std::sort(ds.begin(), ds.end(), [](double x, double y) { return std::strong_order(x, y) < 0; });
    double prev = -std::numeric_limits<double>::infinity();
    for (double d : ds) {
      // Sorted order lets one comparison drop repeats, such as two profile points at the same
      // position.
      if (d - prev <= 1e-9) continue;
      prev = d;
      // An edge with no length yields no distances above, so l is positive here. With start 10 and
      // l 40, distance 20 gives t = 0.25.
      const double t = (d - start) / l;
      out.points.push_back(a + (b - a) * t);
      out.corners.push_back(0);
    }
    start += l;
  }
  if (!closed) {
    out.points.push_back(P.back());
    out.corners.push_back(flat.corners.back());
  }
  return out;
}

// Appends one side's points for a vertex: x is the offset and s the side, 1 or -1. A width of zero
// or less collapses the side onto the vertex itself.
void push_join(const WidthStroker& st, std::vector<Point>& side, const JoinVertex& v, double x, double s) {
  const Point N = v.at;
  if (!(x > 0)) {
    side.push_back(N);
    return;
  }
  const Point e = normal1(v.in_dir) * s, f = normal1(v.out_dir) * s;
  const Point g = e + f;
  // For unit normals l is the cosine of half the turn, so the miter tip lies x / l from the
  // vertex. At a right angle l is about 0.707, and an offset of 5 puts the tip about 7.07 away.
  const double gl = std::hypot(g.x, g.y), l = gl / 2;
  // g x x / (2 l^2), in that order.
  auto miter = [&] { side.push_back(N + g * x / (2 * l * l)); };
  // The path turns away from this side or runs straight on, so this is the outer side of the bend
  // and the gap needs filling.
  if (v.out_dir.dot(e) <= 0) {
    const double overshoot = l > 1e-9 ? (1 / l - 1) * x : std::numeric_limits<double>::infinity();
    // When the miter tip stands out past the round join by no more than the tolerance, one point
    // does for any join style. With offset 5 and a turn of 10 degrees it stands out about 0.019.
    if (st.tolerance >= overshoot) return miter();
    // Vertices that come from flattening a curve are not corners and are rounded whatever the join
    // style, since the input path is smooth there.
    enum { kMiter, kBevel, kRound } kind = kRound;
    if (st.join == LineJoin::Miter && v.corner) kind = 1 / l <= st.miter_limit ? kMiter : kBevel;
    else if (st.join == LineJoin::Bevel && v.corner) kind = kBevel;
    if (kind == kMiter) return miter();
    if (kind == kBevel) {
      side.push_back(N + e * x);
      side.push_back(N + f * x);
      return;
    }
    double a = std::atan2(e.x * f.y - e.y * f.x, e.dot(f));
    // At a full reversal the normals are opposite and the angle's sign is unreliable, so it is
    // chosen to make the arc pass through the incoming direction, around the tip.
    if (gl < 1e-9) a = v.in_dir.y * e.x > v.in_dir.x * e.y ? std::numbers::pi : -std::numbers::pi;
    const double phi = std::max(2 * std::acos(1 - std::min(st.tolerance / x, 1.0)), 0.001);
    const double w = std::clamp(std::ceil(std::abs(a) / phi), 1.0, 256.0);
    const int steps = static_cast<int>(w);
    for (int j = 0; j <= steps; ++j) side.push_back(N + rot(e, j * a / w) * x);
    return;
  }
  // On the inner side the offset edges meet x tan(half the turn) back from the vertex, which is 5
  // for a right angle and offset 5. If either edge is shorter, that point would overrun it, so the
  // side goes back through the vertex instead.
  if (l > 1e-9 && std::min(v.in_len, v.out_len) >= x * std::sqrt(std::max(0.0, 1 - l * l)) / l) return miter();
  side.push_back(N + e * x);
  side.push_back(N);
  side.push_back(N + f * x);
}

// Adds just the points between the two sides, whose own end points E + m f and E - m g the callers
// place. Butt therefore adds nothing: the straight edge between the sides closes the end.
void push_cap(std::vector<Point>& side, Point E, Point m, Point o, double f, double g, LineCap cap) {
  switch (cap) {
    case LineCap::Butt: break;
    case LineCap::Square: {
      const double r = (f + g) / 2;
      side.push_back(E + m * f + o * r);
      side.push_back(E - m * g + o * r);
      break;
    }
    case LineCap::Round:
      for (int i = 1; i <= 15; ++i) {
        // The radius slides from f to g so that the cap meets both sides: with f = 2 and g = 4 it
        // is 3 halfway round.
        const double th = i * std::numbers::pi / 16, u = f + (g - f) * i / 16.0;
        side.push_back(E + m * (std::cos(th) * u) + o * (std::sin(th) * u));
      }
      break;
  }
}

void append_polygon(CurvePath& out, std::span<const Point> points) {
  if (points.empty()) return;
  out.push_back(CurveElement::move_to(points.front()));
  for (std::size_t i = 1; i < points.size(); ++i) out.push_back(CurveElement::line_to(points[i]));
  out.push_back(CurveElement::close_path());
}

}  // namespace tindrel_effects::stroke::width
