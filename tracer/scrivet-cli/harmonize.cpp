#include "tracer/scrivet-cli/harmonize.hpp"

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

// Largest distance from a point of P to the nearest list of Q; stops early once above tau.
double directed(const std::vector<std::vector<Point>>& P, const std::vector<std::vector<Point>>& Q, double tau) {
  double worst = 0.0;
  for (const auto& list : P)
    for (Point p : list) {
      double best = std::numeric_limits<double>::infinity();
      for (const auto& q : Q) {
        if (q.size() < 2) continue;
        const Point c = scrivet_fit::harmonize::closest_point_on_ring(p, q);
        best = std::min(best, std::hypot(p.x - c.x, p.y - c.y));
      }
      worst = std::max(worst, best);
      if (worst > tau) return worst;
    }
  return worst;
}

}  // namespace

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
    if (s.back() != '(') s += ' ';
    s += pathdata::coord(v, 4);
  }
  return s + ")";
}

std::vector<Point> sample_path(Point start, const std::vector<Segment>& segments) {
  std::vector<Point> out{start};
  Point cur = start;
  for (const Segment& s : segments) {
    double L = 0.0;
    Point prev = cur;
    for (int i = 1; i <= 8; ++i) {
      const Point p = s.point_at(cur, i / 8.0);
      L += std::hypot(p.x - prev.x, p.y - prev.y);
      prev = p;
    }
    double kd = std::ceil(2.0 * L);
    std::size_t k = !(kd > 0.0) ? 1 : kd > 1024.0 ? 1024 : static_cast<std::size_t>(kd);
    for (std::size_t i = 1; i <= k; ++i) out.push_back(s.point_at(cur, static_cast<double>(i) / static_cast<double>(k)));
    cur = s.end();
  }
  return out;
}

Affine member_matrix(const ShapeRecord& mark) {
  const double e = mark.forward.a;
  return {1.0 / e, -0.0, -0.0, 1.0 / e, mark.centroid.x - 100.0 / e, mark.centroid.y - 100.0 / e};
}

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

  std::set<std::size_t> cut_out;
  for (const auto& list : extra_holes) cut_out.insert(list.begin(), list.end());

  std::vector<ShapeRecord> candidates;
  std::vector<std::size_t> faces;
  for (std::size_t j = 0; j < n; ++j) {
    if (is_dropped(j) || outer.at(j).size() != 1 || cut_out.contains(j)) continue;
    const std::size_t R = outer[j][0];
    if (lone(j, R)) continue;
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
    auto shape = ShapeRecord::create(std::move(joined.segments), polygons.at(j).at(R), std::move(holes), joined.start);
    if (!shape) continue;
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
    if (use_symbols ? accepted.size() <= 1 : accepted.empty()) continue;
    if (use_symbols) {
      const std::string id = "glyph_" + tl::num::integer(static_cast<std::uint64_t>(g));
      std::string d;
      pathdata::write_closed_segments(group.start, group.segments, decimals, d);
      for (const auto& h : group.holes) pathdata::write_closed_segments(h.start, h.segments, decimals, d);
      result.defs += "<path id=\"" + id + "\" d=\"" + d + "\"/>";
      for (std::size_t m : accepted) result.reuse[faces[m]] = emit::ReuseEntry{id, matrix_attribute(member_matrix(candidates[m]))};
    } else {
      for (std::size_t m : accepted) {
        std::string d;
        for (const auto& [start, segs] : place_consensus(group, candidates[m]))
          pathdata::write_closed_segments(start, segs, decimals, d);
        result.settled[faces[m]] = std::move(d);
      }
    }
  }
  return result;
}

}  // namespace scrivet_cli::harmonize
