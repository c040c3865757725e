/*
 * Finds faces of nearly the same shape and lets them share one consensus path where it stays
 * within tolerance of each. harmonize_marks turns suitable faces into shape records, has them
 * grouped, and asks accepts_consensus about each member. That check places the consensus on the
 * mark and measures the distance both ways with directed. Accepted faces get either a reference to
 * a shared definition with a matrix, or their own path data written from the placed consensus.
 */
#include "tracer/scrivet-cli/harmonize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/switches.hpp"

namespace scrivet_cli::harmonize {
namespace {

using scrivet_fit::harmonize::ShapeRecord;
using scrivet_fit::harmonize::ShapeGroup;

double cost(const std::vector<Segment>& segs) {
  double c = 0.0;
  for (const Segment& s : segs) c += scrivet_fit::segment_cost(s);
  return c;
}

// The distance from q to the ring's nearest point, as closest_point_on_ring finds that point: the
// least of each side's. Any side's distance not above `enough` may be given at once instead. The sides
// are taken from `hint` on, and `hint` left at the nearest met: the points of a list come in order, so
// the next one's nearest side lies near. The least is the same in any order.
double ring_distance(Point q, const std::vector<Point>& ring, double enough, std::size_t& hint) {
  // The ring must not be empty, as the fallback at the end reads its first point; directed passes
  // only rings of two points or more.
  const std::size_t n = ring.size();
  double bd = std::numeric_limits<double>::infinity(), bs = bd;  // the least distance, and its squared sum
  // A hint beyond the ring restarts at side 0.
  std::size_t at = hint < n ? hint : 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t next = at + 1 == n ? 0 : at + 1;
    const Point a = ring[at], b = ring[next];
    const double abx = b.x - a.x, aby = b.y - a.y;
    const double l2 = abx * abx + aby * aby;
    Point f = a;
    if (l2 >= 1e-12) {
      const double t = std::clamp(((q.x - a.x) * abx + (q.y - a.y) * aby) / l2, 0.0, 1.0);
      f = Point{a.x + abx * t, a.y + aby * t};
    }
    const double dx = q.x - f.x, dy = q.y - f.y;
    const double sq = dx * dx + dy * dy;
    // hypot is within an ulp of the true length and the squared sum within two of its square, so a
    // side whose sum is this far above the least's is farther by hypot too.
    if (!(sq > bs * (1 + 1e-12))) {
      const double d = std::hypot(dx, dy);
      if (d < bd) {
        bd = d, bs = sq, hint = at;
        if (d <= enough) return d;
      }
    }
    at = next;
  }
  // No side measured (all not a number): closest_point_on_ring then gives the first point.
  if (!(bd < std::numeric_limits<double>::infinity())) return std::hypot(q.x - ring[0].x, q.y - ring[0].y);
  return bd;
}

}  // namespace

// The largest distance from a point of P to the nearest ring of Q. Once it exceeds tau the rest is
// skipped, so a result above tau says only that the limit is broken, not by how much. An empty P
// gives 0; points in P with no usable ring in Q give infinity.
double directed(const std::vector<std::vector<Point>>& P, const std::vector<std::vector<Point>>& Q, double tau) {
  double worst = 0.0;
  // One hint for each ring of Q, because a side index means nothing in another ring.
  std::vector<std::size_t> hints(Q.size(), 0);
  for (const auto& list : P)
    for (Point p : list) {
      double best = std::numeric_limits<double>::infinity();
      for (std::size_t j = 0; j < Q.size(); ++j) {
        if (Q[j].size() < 2) continue;
        best = std::min(best, ring_distance(p, Q[j], worst, hints[j]));
        // A point no farther than the largest already met cannot raise it, whatever the other lists.
        if (best <= worst) break;
      }
      worst = std::max(worst, best);
      if (worst > tau) return worst;
    }
  return worst;
}


Segment transform_segment(const Affine& m, const Segment& s) {
  if (const auto* l = std::get_if<pathdata::Line>(&s)) return pathdata::Line{m.apply(l->end)};
  if (const auto* c = std::get_if<pathdata::Cubic>(&s))
    return pathdata::Cubic{m.apply(c->c1), m.apply(c->c2), m.apply(c->end)};
  const auto& a = std::get<pathdata::Arc>(s);
  const double det = m.a * m.d - m.b * m.c;
  const double k = std::sqrt(std::abs(det));
  return pathdata::Arc{a.rx * k, a.ry * k, a.phi, a.large_arc, det < 0.0 ? !a.sweep : a.sweep, m.apply(a.end)};
}

std::string matrix_attribute(const Affine& m) {
  std::string s = "matrix(";
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
    // Puts a space between the values but none after the bracket.
    if (s.back() != '(') s += ' ';
    s += pathdata::coord(v, 4);
  }
  return s + ")";
}

// Each segment adds only points after its own start, so a joint appears once. The points are even
// in the curve parameter, not in length.
std::vector<Point> sample_path(Point start, const std::vector<Segment>& segments) {
  std::vector<Point> out{start};
  Point cur = start;
  for (const Segment& s : segments) {
    // Eight chords estimate the length, which sets the number of samples at about two per unit: a
    // length of 3.2 gives 7.
    double L = 0.0;
    Point prev = cur;
    for (int i = 1; i <= 8; ++i) {
      const Point p = s.point_at(cur, i / 8.0);
      L += std::hypot(p.x - prev.x, p.y - prev.y);
      prev = p;
    }
    double kd = std::ceil(2.0 * L);
    // The limits come before the cast, since converting a value that is not a number or is too
    // large would be undefined. A segment of no length still gives its end point.
    std::size_t k = !(kd > 0.0) ? 1 : kd > 1024.0 ? 1024 : static_cast<std::size_t>(kd);
    for (std::size_t i = 1; i <= k; ++i) out.push_back(s.point_at(cur, static_cast<double>(i) / static_cast<double>(k)));
    cur = s.end();
  }
  return out;
}

// Undoes a scale by e that puts the centroid at (100, 100). With e = 5 and a centroid at x = 10,
// the consensus point x = 110 lands at 110 / 5 + 10 - 20 = 12.
Affine member_matrix(const ShapeRecord& mark) {
  const double e = mark.forward.a;
  return {1.0 / e, -0.0, -0.0, 1.0 / e, mark.centroid.x - 100.0 / e, mark.centroid.y - 100.0 / e};
}

// The outline comes first, then the holes in group order, all in the coordinates of the mark.
Placed place_consensus(const ShapeGroup& group, const ShapeRecord& mark) {
  Placed out;
  const Affine m = member_matrix(mark);
  auto place = [&](Point start, const std::vector<Segment>& segments) {
    std::vector<Segment> segs;
    segs.reserve(segments.size());
    for (const Segment& s : segments) segs.push_back(transform_segment(m, s));
    out.emplace_back(m.apply(start), std::move(segs));
  };
  place(group.start, group.segments);
  for (const auto& h : group.holes) place(h.start, h.segments);
  return out;
}

bool accepts_consensus(const ShapeGroup& group, const std::vector<ShapeRecord>& candidates, std::size_t member,
                       double tau, bool use_symbols) {
  const ShapeRecord& m = candidates.at(member);
  // Without symbols each member gets the whole consensus written out, so it has to cost strictly
  // less than the mark's own segments, holes counted on both sides. With symbols the path is
  // written once for the group and this test does not apply.
  if (!use_symbols) {
    double own = cost(m.segments), consensus = cost(group.segments);
    for (const auto& h : m.holes) own += cost(h.segments);
    for (const auto& h : group.holes) consensus += cost(h.segments);
    if (!(own > consensus)) return false;
  }
  std::vector<std::vector<Point>> P{sample_path(m.start, m.segments)};
  for (const auto& h : m.holes) P.push_back(sample_path(h.start, h.segments));
  std::vector<std::vector<Point>> Q;
  for (const auto& [start, segs] : place_consensus(group, m)) Q.push_back(sample_path(start, segs));
  // Both directions are needed: the first finds parts of the mark that the consensus misses, the
  // second parts of the consensus that the mark lacks. Distances are taken at the mark's own size,
  // so tau means the same for small and large marks.
  if (directed(P, Q, tau) > tau) return false;
  return directed(Q, P, tau) <= tau;
}

HarmonizeResult harmonize_marks(const std::vector<std::vector<Ring>>& region_rings,
                                const std::vector<TracedPath>& edge_paths, const emit::Primitives& primitives,
                                const FacePolygons& polygons, const OuterLists& outer,
                                const std::vector<std::vector<std::size_t>>& extra_holes,
                                const std::vector<bool>& dropped, double threshold, bool use_symbols,
                                std::uint16_t decimals) {
  HarmonizeResult result;
  const double tau = switches::harmonize_tolerance();
  const std::size_t n = region_rings.size();
  auto is_dropped = [&](std::size_t f) { return f < dropped.size() && dropped[f]; };
  auto lone = [&](std::size_t f, std::size_t k) {
    return emit::lone_primitive(region_rings.at(f).at(k), primitives) != nullptr;
  };

  // Faces cut out of another face are no candidates themselves; they can enter a record only as
  // holes of the face they are cut from.
  std::set<std::size_t> cut_out;
  for (const auto& list : extra_holes) cut_out.insert(list.begin(), list.end());

  std::vector<ShapeRecord> candidates;
  std::vector<std::size_t> faces;
  for (std::size_t j = 0; j < n; ++j) {
    // A record holds a single outline, so a face with several outer rings is passed over.
    if (is_dropped(j) || outer.at(j).size() != 1 || cut_out.contains(j)) continue;
    const std::size_t R = outer[j][0];
    if (lone(j, R)) continue;
    // One unsuitable hole rules out the whole face: each has to be a dropped face with a single
    // outer ring that is no primitive.
    bool holes_ok = true;
    for (std::size_t h : extra_holes.at(j))
      holes_ok = holes_ok && is_dropped(h) && outer.at(h).size() == 1 && !lone(h, outer[h][0]);
    if (!holes_ok) continue;
    auto joined = pathdata::ring_path(region_rings[j][R], edge_paths);
    if (joined.segments.empty()) continue;
    std::vector<scrivet_fit::harmonize::HoleRecord> holes;
    for (std::size_t h : extra_holes[j])
      for (std::size_t k : outer[h]) {
        auto hp = pathdata::ring_path(region_rings.at(h).at(k), edge_paths);
        if (hp.segments.empty()) continue;
        holes.push_back({std::move(hp.segments), hp.start, polygons.at(h).at(k)});
      }
    auto shape = ShapeRecord::make(std::move(joined.segments), polygons.at(j).at(R), std::move(holes), joined.start);
    if (!shape) continue;
    // Both lists grow together, so faces[m] is the face of candidate m. The group members below
    // are such candidate indexes.
    candidates.push_back(std::move(*shape));
    faces.push_back(j);
  }

  const auto groups = scrivet_fit::harmonize::group_shapes(candidates, threshold);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const ShapeGroup& group = groups[g];
    if (group.members.size() < 2) continue;
    std::vector<std::size_t> accepted;
    for (std::size_t m : group.members)
      if (accepts_consensus(group, candidates, m, tau, use_symbols)) accepted.push_back(m);
    // A shared definition pays only from two users on. Without symbols one accepted member is
    // enough, since its path has already been found cheaper.
    if (use_symbols ? accepted.size() <= 1 : accepted.empty()) continue;
    if (use_symbols) {
      // The number is that of the group, not a running count, so skipped groups leave gaps:
      // glyph_0 may be followed by glyph_3.
      const std::string id = "glyph_" + tl::num::integer(static_cast<std::uint64_t>(g));
      std::string d;
      pathdata::write_closed_segments(group.start, group.segments, decimals, d);
      for (const auto& h : group.holes) pathdata::write_closed_segments(h.start, h.segments, decimals, d);
      result.defs += "<path id=\"" + id + "\" d=\"" + d + "\"/>";
      // The definition stays in the normalised frame, and the matrix brings it back to the place
      // and size of each mark.
      for (std::size_t m : accepted) result.reuse[faces[m]] = emit::ReuseEntry{id, matrix_attribute(member_matrix(candidates[m]))};
    } else {
      for (std::size_t m : accepted) {
        std::string d;
        // Here the coordinates are transformed before writing, so the face needs no matrix.
        for (const auto& [start, segs] : place_consensus(group, candidates[m]))
          pathdata::write_closed_segments(start, segs, decimals, d);
        result.settled[faces[m]] = std::move(d);
      }
    }
  }
  return result;
}

}  // namespace scrivet_cli::harmonize
