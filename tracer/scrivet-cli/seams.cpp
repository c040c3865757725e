/*
 * Bends copies of shared boundary paths so that a lower face reaches a little way under a
 * neighbour of higher serial, and returns them as overrides keyed by face and edge. underlap_seams
 * finds the runs of consecutive outer-ring pieces that face one qualifying neighbour and offers a
 * run to offset_run with a fixed list of settings until one succeeds. offset_run flattens the run
 * into segments, decides how far segments and inner nodes may move, then rebuilds the segments and
 * sorts them back into their pieces. The tangent helpers at the top supply the directions it moves
 * along. Run ends stay put, so the new paths still meet the edges beside them.
 */
#include "tracer/scrivet-cli/seams.hpp"

#include <cmath>
#include <map>

#include <tbb/parallel_for.h>

#include "tracer/scrivet-fit/geometry.hpp"

namespace scrivet_cli {
namespace {

using pathdata::Arc;
using pathdata::Cubic;
using pathdata::Line;

double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double len(Point a) { return std::hypot(a.x, a.y); }
bool is_zero(Point a) { return a.x == 0.0 && a.y == 0.0; }

std::optional<Point> unit(Point v) {
  const double l = len(v);
  // Written as "not greater" so that a NaN length also gives nothing; callers then fall back to
  // another direction or give up instead of dividing by it.
  if (!(l > 1e-9)) return std::nullopt;
  return Point{v.x / l, v.y / l};
}

Point arc_point(const scrivet_fit::ArcCenter& c, double th) {
  const double cp = std::cos(c.phi), sp = std::sin(c.phi);
  return {c.center.x + c.rx * std::cos(th) * cp - c.ry * std::sin(th) * sp,
          c.center.y + c.rx * std::cos(th) * sp + c.ry * std::sin(th) * cp};
}

// Derivative with respect to the angle, turned to the direction of travel.
Point arc_derivative(const scrivet_fit::ArcCenter& c, double th) {
  const double cp = std::cos(c.phi), sp = std::sin(c.phi);
  const Point d{-c.rx * std::sin(th) * cp - c.ry * std::cos(th) * sp, -c.rx * std::sin(th) * sp + c.ry * std::cos(th) * cp};
  return c.sweep_angle < 0.0 ? d * -1.0 : d;
}

scrivet_fit::ArcCenter centre_of(Point start, const Arc& a) {
  return scrivet_fit::arc_center(start, a.rx, a.ry, a.phi, a.large_arc, a.sweep, a.end);
}

}  // namespace

std::optional<std::pair<Point, Point>> segment_mid_tangent(Point start, const Segment& seg) {
  if (const auto* l = std::get_if<Line>(&seg)) {
    auto t = unit(l->end - start);
    if (!t) return std::nullopt;
    return std::pair{(start + l->end) * 0.5, *t};
  }
  if (const auto* c = std::get_if<Cubic>(&seg)) {
    // At t = 1/2 the four points of a cubic weigh 1, 3, 3, 1 over 8. The derivative there is 3/4
    // of (c2 + end - start - c1), and unit drops the factor.
    const Point mid = (start + c->c1 * 3.0 + c->c2 * 3.0 + c->end) * (1.0 / 8.0);
    auto t = unit(c->c2 + c->end - start - c->c1);
    // The middle derivative can vanish although the curve has length, so the chord stands in for
    // it.
    if (!t) t = unit(c->end - start);
    if (!t) return std::nullopt;
    return std::pair{mid, *t};
  }
  const auto& a = std::get<Arc>(seg);
  const auto ac = centre_of(start, a);
  // An arc whose sweep angle comes out as zero is handled as its chord, here and in
  // segment_end_tangents alike.
  if (ac.sweep_angle == 0.0) {
    auto t = unit(a.end - start);
    if (!t) return std::nullopt;
    return std::pair{(start + a.end) * 0.5, *t};
  }
  const double th = ac.start_angle + ac.sweep_angle / 2.0;
  auto t = unit(arc_derivative(ac, th));
  if (!t) return std::nullopt;
  return std::pair{arc_point(ac, th), *t};
}

std::optional<std::pair<Point, Point>> segment_end_tangents(Point start, const Segment& seg) {
  if (const auto* l = std::get_if<Line>(&seg)) {
    auto t = unit(l->end - start);
    if (!t) return std::nullopt;
    return std::pair{*t, *t};
  }
  if (const auto* c = std::get_if<Cubic>(&seg)) {
    // A control point lying on its end point leaves no direction there, so the next point along
    // the curve is tried and the chord comes last. With c1 on the start, the curve does leave
    // towards c2.
    auto t0 = unit(c->c1 - start);
    if (!t0) t0 = unit(c->c2 - start);
    if (!t0) t0 = unit(c->end - start);
    auto t1 = unit(c->end - c->c2);
    if (!t1) t1 = unit(c->end - c->c1);
    if (!t1) t1 = unit(c->end - start);
    if (!t0 || !t1) return std::nullopt;
    return std::pair{*t0, *t1};
  }
  const auto& a = std::get<Arc>(seg);
  const auto ac = centre_of(start, a);
  if (ac.sweep_angle == 0.0) {
    auto t = unit(a.end - start);
    if (!t) return std::nullopt;
    return std::pair{*t, *t};
  }
  auto t0 = unit(arc_derivative(ac, ac.start_angle));
  auto t1 = unit(arc_derivative(ac, ac.start_angle + ac.sweep_angle));
  if (!t0 || !t1) return std::nullopt;
  return std::pair{*t0, *t1};
}

}  // namespace scrivet_cli

namespace scrivet_cli::seams {
namespace {

using pathdata::Arc;
using pathdata::Cubic;
using pathdata::Line;

// A segment with the index of the piece it came from, so that both parts of a split end line
// return to the same piece in step 7.
struct Tagged {
  Segment seg;
  std::size_t piece;
};

// The radii are compared relative to their size: at rx = 200 they may differ by 2e-7. Below a
// radius of 1 the tolerance stays at 1e-9.
bool unrotated_circle(const Arc& a) {
  return a.phi == 0.0 && std::abs(a.rx - a.ry) <= 1e-9 * std::max(std::abs(a.rx), 1.0);
}

// Inner eighths of a curve, where offsets are checked against the normal. The ends are left out
// because the node offsets settle them.
constexpr double kSampleT[7] = {1.0 / 8, 2.0 / 8, 3.0 / 8, 4.0 / 8, 5.0 / 8, 6.0 / 8, 7.0 / 8};

// A third of the true derivative; the callers normalise it or test its length against a tiny
// limit, so the factor does not matter.
Point derivative_dir(Point p0, const Cubic& c, double t) {
  const double u = 1.0 - t;
  return (c.c1 - p0) * (u * u) + (c.c2 - c.c1) * (2.0 * t * u) + (c.end - c.c2) * (t * t);
}

}  // namespace

// The pieces must join end to end in ring direction, because the start is read from the first
// piece alone. The result is all or nothing: one path per input piece in the same order, or
// nothing if a moved segment fails its checks or no segment changed. `s` is 1 or -1 after the
// ring's winding.
std::optional<std::vector<TracedPath>> offset_run(const std::vector<TracedPath>& pieces, double d,
                                                  bool arc_ends_may_move, double s, const Neighbour& nb,
                                                  const std::vector<Point>& own_polygon, bool short_ramps,
                                                  const rings::PolygonIndex* own_index) {
  if (pieces.empty()) return std::nullopt;
  // Quarter turn of a unit tangent to the outer side of the ring. With s = 1 a tangent of (1, 0)
  // gives (0, -1), with s = -1 it gives (0, 1).
  auto outward = [s](Point t) { return Point{s * t.y, -s * t.x}; };
  auto inside_nb = [&nb](Point p) {
    return nb.indexes ? rings::point_in_face(nb.polygons, *nb.indexes, nb.outer, nb.face, p)
                      : point_in_face(nb.polygons, nb.outer, nb.face, p);
  };

  // 1. Flatten.
  std::vector<Tagged> segs;
  for (std::size_t k = 0; k < pieces.size(); ++k)
    for (const Segment& sg : pieces[k].segments) segs.push_back({sg, k});
  if (segs.empty()) return std::nullopt;
  const Point P0 = pieces[0].start;

  // 2. End ramps: a long straight end returns to its junction over 12·d. With short ramps (the last
  // resort for runs no attempt could move) the ramp is a quarter of the end line, at least d, so a
  // short straight run between two fixed junctions still dips under its neighbour in the middle.
  const double R = 12.0 * d;
  // Taken now because a run of one line is shortened by the split at its end. For a line of 4 and
  // d = 0.5 with short ramps, the end ramp leaves 3, yet the start ramp is still 4 / 4 = 1 and
  // matches the end one.
  const double first_len =
      std::holds_alternative<Line>(segs[0].seg) ? len(segs[0].seg.end() - P0) : 0.0;  // before any split
  auto ramp = [&](double L, double L_before) -> std::optional<double> {
    if (!short_ramps) {
      // With d = 0.5, R is 6 and a line must be longer than 18 to be split. A single line of 20
      // loses 6 at its end, and the remaining 14 gets no ramp at its start.
      if (L > 3.0 * R && L > 1e-9) return R;
      return std::nullopt;
    }
    // With d = 0.5 a line of 4 gets a ramp of 1, and a line under 2 gets none because a quarter of
    // it falls below d.
    const double r = std::min(R, L_before / 4.0);
    if (r >= d && L > r) return r;
    return std::nullopt;
  };
  {
    // The end is split before the start: inserting at the front shifts the indexes, which would
    // make `last` point at the wrong segment.
    const std::size_t last = segs.size() - 1;
    if (const auto* l = std::get_if<Line>(&segs[last].seg)) {
      const Point a = last == 0 ? P0 : segs[last - 1].seg.end();
      const Point b = l->end;
      const double L = len(b - a);
      if (const auto r = ramp(L, L)) {
        const Point P = b + (a - b) * *r / L;
        const Point t = (b - a) / L;
        // The split is made where the neighbour has room for the full offset and 0.5 more.
        // Otherwise the new node could not move the full way and would be a needless point on the
        // line.
        if (inside_nb(P + outward(t) * (d + 0.5))) {
          const std::size_t piece = segs[last].piece;
          segs[last] = {Line{P}, piece};
          segs.push_back({Line{b}, piece});
        }
      }
    }
    if (const auto* l = std::get_if<Line>(&segs[0].seg)) {
      const Point b = l->end;
      const double L = len(b - P0);
      if (const auto r = ramp(L, first_len)) {
        const Point P = P0 + (b - P0) * *r / L;
        const Point t = (b - P0) / L;
        if (inside_nb(P + outward(t) * (d + 0.5))) {
          const std::size_t piece = segs[0].piece;
          segs[0] = {Line{b}, piece};
          segs.insert(segs.begin(), Tagged{Line{P}, piece});
        }
      }
    }
  }

  // 3. Nodes.
  const std::size_t m = segs.size();
  // Segment k runs from N[k] to N[k + 1], both still unmoved. The later steps index tang, delta
  // and o by the same numbering.
  std::vector<Point> N(m + 1);
  N[0] = P0;
  for (std::size_t k = 0; k < m; ++k) N[k + 1] = segs[k].seg.end();

  // 4. Tangents.
  std::vector<std::pair<Point, Point>> tang(m);
  for (std::size_t k = 0; k < m; ++k) {
    auto t = segment_end_tangents(N[k], segs[k].seg);
    if (!t) return std::nullopt;
    tang[k] = *t;
  }

  // 5. Segment offsets.
  std::vector<double> delta(m, 0.0);
  // The room is probed at the middle of the segment, 0.5 beyond the intended reach. With d = 0.5
  // the neighbour must contain the point 1.0 out for the full offset, or 0.75 out for half. A
  // segment that fails both keeps 0, which also holds its two nodes still through the minimum in
  // step 6.
  for (std::size_t k = 0; k < m; ++k) {
    auto mt = segment_mid_tangent(N[k], segs[k].seg);
    if (!mt) continue;
    const Point n = outward(mt->second);
    if (inside_nb(mt->first + n * (d + 0.5)))
      delta[k] = d;
    else if (inside_nb(mt->first + n * (d / 2.0 + 0.5)))
      delta[k] = d / 2.0;
  }

  // 6. Node offsets; the run's ends stay on their junctions.
  std::vector<Point> o(m + 1, Point{0.0, 0.0});
  for (std::size_t k = 1; k < m; ++k) {
    // The fallback attempts pin nodes that touch an arc, so an arc keeps its ends and can at most
    // be bulged in step 7.
    if (!arc_ends_may_move &&
        (std::holds_alternative<Arc>(segs[k - 1].seg) || std::holds_alternative<Arc>(segs[k].seg)))
      continue;
    const Point n_in = outward(tang[k - 1].second);
    const Point n_out = outward(tang[k].first);
    // The mitre vector moves both adjoining segments out by one unit. On a straight join it equals
    // the normal; at a right angle it is the sum of both normals, 1.41 long. The floor of 0.5
    // keeps it at most 2 long at sharp corners, where it would otherwise grow without limit.
    const Point w = (n_in + n_out) / std::max(1.0 + dot(n_in, n_out), 0.5);
    // A node moves no further than its more restricted side allows. It follows that a segment with
    // a moved end has a delta above zero, which step 7 relies on.
    const double dl = std::min(delta[k - 1], delta[k]);
    for (double amount : {dl, dl / 2.0}) {
      if (!(amount > 0.0)) continue;
      const Point v = w * amount;
      const double lv = len(v);
      if (!(lv > 1e-9)) continue;
      // Probes 0.5 past the moved node along its own direction; if that leaves the neighbour, half
      // the amount is tried before the node stays put.
      if (inside_nb(N[k] + v * (lv + 0.5) / lv)) {
        o[k] = v;
        break;
      }
    }
  }

  // A rebuilt segment whose middle falls inside the face's own polygon has moved the wrong way.
  // With two points or fewer there is no area to test against, so the check passes.
  auto mid_ok = [&](Point start, const Segment& sg) {
    auto mt = segment_mid_tangent(start, sg);
    if (!mt) return false;
    if (own_polygon.size() <= 2) return true;
    return !(own_index ? rings::point_in_polygon(mt->first, own_polygon, *own_index)
                       : rings::point_in_polygon(mt->first, own_polygon));
  };

  // 7. Rebuild.
  std::vector<std::vector<Segment>> out(pieces.size());
  bool changed_any = false;
  for (std::size_t k = 0; k < m; ++k) {
    const Segment& sg = segs[k].seg;
    const Point start = N[k];
    std::optional<Segment> changed;
    // With both ends fixed, a curve can still bulge between them. A line has nothing to bend and
    // stays as it is, which is why end lines are split in step 2.
    if (is_zero(o[k]) && is_zero(o[k + 1])) {
      if (delta[k] > 0.0) {
        if (const auto* a = std::get_if<Arc>(&sg); a && unrotated_circle(*a) && !a->large_arc) {
          const auto ac = scrivet_fit::arc_center(start, a->rx, a->ry, a->phi, false, a->sweep, a->end);
          auto mt = segment_mid_tangent(start, sg);
          if (ac.sweep_angle != 0.0 && mt) {
            const Point M = mt->first;
            const double c = len(N[k] - N[k + 1]);
            const double h = len(M - (N[k] + N[k + 1]) * 0.5);
            // The height of the arc over its chord grows if the outer side faces away from the
            // centre and shrinks if it faces the centre.
            const double h2 = dot(outward(mt->second), M - ac.center) > 0.0 ? h + delta[k] : h - delta[k];
            // Below half the chord the arc stays under a half circle, so the large-arc flag can
            // remain false. The lower limit keeps the radius finite and the arc from turning over
            // to the other side of its chord.
            if (0.05 <= h2 && h2 < c / 2.0) {
              // Radius of the circle through both ends with height h2. For c = 6 and h = 1 the
              // radius is 5; raising the height by 0.5 gives (2.25 + 9) / 3 = 3.75.
              const double r = (h2 * h2 + c * c / 4.0) / (2.0 * h2);
              changed = Segment{Arc{r, r, 0.0, false, a->sweep, a->end}};
            }
          }
        } else if (const auto* cu = std::get_if<Cubic>(&sg)) {
          auto mt = segment_mid_tangent(start, sg);
          if (mt) {
            const Point Nn = outward(mt->second);
            bool within = true;
            for (double t : kSampleT) {
              const Point D = derivative_dir(start, *cu, t);
              const double lD = len(D);
              // All control points move along the middle normal, so a curve whose normal strays
              // more than 60 degrees from it is left alone.
              if (lD > 1e-9 && dot(outward(D) / lD, Nn) < 0.5) {
                within = false;
                break;
              }
            }
            if (within) {
              // The control points weigh 3/8 each at the middle, together 3/4, so shifting both by
              // 4/3 of delta moves the middle by exactly delta.
              const Point shift = Nn * (4.0 / 3.0 * delta[k]);
              changed = Segment{Cubic{cu->c1 + shift, cu->c2 + shift, cu->end}};
            }
          }
        }
        // Dropping the change is harmless here because both ends are unmoved and the old segment
        // still fits.
        if (changed && !mid_ok(start, *changed)) changed.reset();
      }
    } else {
      const Point ns = start + o[k];
      const Point ne = N[k + 1] + o[k + 1];
      if (std::holds_alternative<Line>(sg)) {
        changed = Segment{Line{ne}};
      } else if (const auto* cu = std::get_if<Cubic>(&sg)) {
        const Point a = cu->c1 - start, b = cu->c2 - cu->c1, c = cu->end - cu->c2;
        auto normal_at = [&](double t) -> std::optional<Point> {
          const Point D = derivative_dir(start, *cu, t);
          const double lD = len(D);
          if (!(lD > 1e-9)) return std::nullopt;
          return outward(D) / lD;
        };
        // If the first and last legs are within 60 degrees, it is enough to carry each control
        // point along with its own end.
        bool shifted = len(a) > 1e-9 && len(c) > 1e-9 && dot(a, c) >= 0.5 * len(a) * len(c);
        if (shifted) {
          for (double t : kSampleT) {
            auto n = normal_at(t);
            if (!n) continue;
            const double u = 1.0 - t;
            // Displacement of the curve at t: the start offset takes the first two Bernstein
            // weights and the end offset the last two. A negative share along the normal means the
            // curve would move into its own face.
            const Point O = o[k] * (u * u * u + 3.0 * t * u * u) + o[k + 1] * (3.0 * t * t * u + t * t * t);
            if (!(dot(*n, O) >= 0.0)) {
              shifted = false;
              break;
            }
          }
        }
        if (shifted) {
          changed = Segment{Cubic{cu->c1 + o[k], cu->c2 + o[k + 1], cu->end + o[k + 1]}};
        } else {
          auto ua = unit(a), ub = unit(b), uc = unit(c);
          if (!ua || !ub || !uc) return std::nullopt;
          const Point na = outward(*ua), nbv = outward(*ub), nc = outward(*uc);
          // For a strongly bent curve the control points move by the mitre of the legs that meet
          // there, with the same floor as at the nodes.
          const Point m1 = delta[k] * (na + nbv) / std::max(1.0 + dot(na, nbv), 0.5);
          const Point m2 = delta[k] * (nbv + nc) / std::max(1.0 + dot(nbv, nc), 0.5);
          for (double t : kSampleT) {
            auto n = normal_at(t);
            if (!n) continue;
            const double u = 1.0 - t;
            const Point O = o[k] * (u * u * u) + m1 * (3.0 * t * u * u) + m2 * (3.0 * t * t * u) + o[k + 1] * (t * t * t);
            // Both ways of moving the cubic have failed, and the old one no longer meets its moved
            // nodes, so the whole run is given up.
            if (!(dot(*n, O) >= 0.0)) return std::nullopt;
          }
          changed = Segment{Cubic{cu->c1 + m1, cu->c2 + m2, cu->end + o[k + 1]}};
        }
      } else {
        const auto& a = std::get<Arc>(sg);
        if (!unrotated_circle(a)) return std::nullopt;
        const auto ac = centre_of(start, a);
        if (ac.sweep_angle == 0.0) return std::nullopt;
        auto mt = segment_mid_tangent(start, sg);
        if (!mt) return std::nullopt;
        // The two ends may have moved by different amounts, so the new radius uses their mean.
        const double ob = (len(o[k]) + len(o[k + 1])) / 2.0;
        const double r2 = dot(outward(mt->second), mt->first - ac.center) > 0.0 ? ac.rx + ob : ac.rx - ob;
        // Keeps an arc that shrinks towards its centre from collapsing: with ends moved by 0.5,
        // radius 2 becomes 1.5 and passes, while 1.4 becomes 0.9 and fails.
        if (!(r2 > 2.0 * ob)) return std::nullopt;
        const Arc na{r2, r2, a.phi, a.large_arc, a.sweep, ne};
        const auto nc = centre_of(ns, na);
        // The flags are carried over, so the new arc must still turn the same way as the old one.
        if (nc.sweep_angle == 0.0 || (nc.sweep_angle > 0.0) != (ac.sweep_angle > 0.0)) return std::nullopt;
        for (double t : kSampleT) {
          const Point p = arc_point(ac, ac.start_angle + t * ac.sweep_angle);
          const Point q = arc_point(nc, nc.start_angle + t * nc.sweep_angle);
          const Point D = arc_derivative(ac, ac.start_angle + t * ac.sweep_angle);
          const double lD = len(D);
          if (!(lD > 1e-9)) return std::nullopt;
          const Point n = outward(D) / lD;
          // Points at equal fractions of both arcs are compared: the new one must lie outward and
          // no more than twice delta away.
          if (!(dot(n, q - p) >= 0.0) || !(len(q - p) <= 2.0 * delta[k] + 1e-9)) return std::nullopt;
        }
        changed = Segment{na};
      }
      if (!mid_ok(ns, *changed)) return std::nullopt;
    }
    if (changed) changed_any = true;
    out[segs[k].piece].push_back(changed ? *changed : sg);
  }
  // An unchanged run counts as a failure, which lets the caller go on to its next setting.
  if (!changed_any) return std::nullopt;

  // 8. Complete the pieces; each starts where the one before it ends.
  std::vector<TracedPath> result(pieces.size());
  // Starts are taken from the rebuilt ends, since a junction between two pieces may have moved.
  Point cursor = P0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    result[k].start = cursor;
    result[k].segments = std::move(out[k]);
    result[k].closed = pieces[k].closed;
    if (!result[k].segments.empty()) cursor = result[k].segments.back().end();
  }
  return result;
}

// `contrast` and `is_nested` are called from several threads at once and must allow that. An edge
// qualifies if it has two different owners and the other one has a higher serial, may cover, is
// not nested with this face and differs enough in contrast.
SeamOverrides underlap_seams(const std::vector<std::vector<Ring>>& region_rings,
                             const std::vector<TracedPath>& edge_paths, const FacePolygons& polygons,
                             const OuterLists& outer, const std::vector<std::optional<std::size_t>>& serial,
                             const std::vector<bool>& may_extend, const std::vector<bool>& may_cover,
                             const Contrast& contrast, const IsNested& is_nested, double u,
                             const rings::PolygonIndexes* indexes) {
  SeamOverrides result;
  if (!(u > 0.0)) return result;
  auto flag = [](const std::vector<bool>& v, std::size_t i) { return i < v.size() && v[i]; };
  auto serial_of = [&serial](std::size_t i) { return i < serial.size() ? serial[i] : std::nullopt; };

  // 1. Who owns each edge.
  std::map<std::size_t, std::vector<std::size_t>> owners;
  for (std::size_t f = 0; f < region_rings.size(); ++f)
    for (const Ring& ring : region_rings[f])
      for (const RingPiece& p : ring) owners[p.edge].push_back(f);

  // 2. Faces and their outer rings, each face on its own; the overrides are gathered in face order.
  using Found = std::vector<std::pair<std::pair<std::size_t, std::size_t>, TracedPath>>;
  std::vector<Found> found(region_rings.size());
  // A task writes to found[j] alone and merely reads the shared data, so no lock is needed and the
  // result does not depend on scheduling.
  tbb::parallel_for(std::size_t{0}, region_rings.size(), [&](std::size_t j) {
    const auto sj = serial_of(j);
    if (!sj || !flag(may_extend, j)) return;
    for (std::size_t q : outer.at(j)) {
      const Ring& ring = region_rings.at(j).at(q);
      const std::size_t n = ring.size();
      if (n < 2) continue;
      const auto& poly = polygons.at(j).at(q);
      const rings::PolygonIndex* own_index =
          indexes && j < indexes->size() && q < (*indexes)[j].size() ? &(*indexes)[j][q] : nullptr;
      const double A = scrivet_fit::signed_area(poly);
      if (std::abs(A) < 1.0) continue;
      const double s = A > 0.0 ? 1.0 : -1.0;

      std::vector<std::optional<std::size_t>> mark(n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto& own = owners.at(ring[i].edge);
        // Edges with one owner have no neighbour to reach under; an edge that lists the same face
        // twice is dropped just below.
        if (own.size() != 2) continue;
        const std::size_t e = own[0] != j ? own[0] : own[1];
        if (e == j) continue;
        const auto se = serial_of(e);
        if (!se || !flag(may_cover, e) || !(*se > *sj)) continue;
        if (is_nested(j, e)) continue;
        if (!(contrast(j, e) >= 0.12f)) continue;
        mark[i] = e;
      }

      for (std::size_t start = 0; start < n; ++start) {
        if (!mark[start]) continue;
        // A run begins where the mark changes, and it may wrap past the end of the ring: in a ring
        // of 5 with pieces 4, 0 and 1 marked alike, it starts at 4. A ring marked alike all round
        // has no such place and yields no run.
        const std::size_t prev = (start + n - 1) % n;
        if (mark[prev] == mark[start]) continue;
        const std::size_t e = *mark[start];
        std::vector<std::size_t> run;
        for (std::size_t k = 0; k < n && mark[(start + k) % n] == mark[start]; ++k) run.push_back((start + k) % n);
        std::vector<TracedPath> paths;
        bool empty_piece = false;
        for (std::size_t i : run) {
          paths.push_back(oriented_path(edge_paths, ring[i].edge, ring[i].reversed));
          if (paths.back().segments.empty()) empty_piece = true;
        }
        if (empty_piece) continue;
        const Neighbour nb{e, polygons, outer, indexes};
        std::optional<std::vector<TracedPath>> done;
        // The full distance comes before half, and for each distance moving arc ends comes before
        // pinning them; the first success wins.
        const std::pair<double, bool> attempts[4] = {{u, true}, {u, false}, {u / 2.0, true}, {u / 2.0, false}};
        for (const auto& [dist, arcs_move] : attempts) {
          done = offset_run(paths, dist, arcs_move, s, nb, poly, false, own_index);
          if (done) break;
        }
        // A short straight run has both ends fixed and nothing between them to move, so the attempts
        // above leave its seam open; on jagged boundaries that is most runs. Short ramps close it.
        for (std::size_t k = 0; !done && k < 4; ++k)
          done = offset_run(paths, attempts[k].first, attempts[k].second, s, nb, poly, true, own_index);
        if (!done) continue;
        // The paths come back in run order and in the ring's direction of travel, not the stored
        // direction of the edge.
        for (std::size_t k = 0; k < run.size(); ++k) found[j].emplace_back(std::pair{j, ring[run[k]].edge}, std::move((*done)[k]));
      }
    }
  });
  for (Found& f : found)
    for (auto& [key, path] : f) result[key] = std::move(path);
  return result;
}

}  // namespace scrivet_cli::seams
