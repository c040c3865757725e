// Stand-in definitions of the fitter services in fit_services.hpp, until scrivet-fit provides them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/scrivet-cli/fit_services.hpp"

namespace scrivet_fit {

// Projects p onto each side in turn, the closing one included through the modulo, and keeps the
// least squared distance. On a tie the earlier side wins. If no distance compares as smaller, as
// when p is not a number, the first ring point is returned.
Point closest_point_on_ring(Point p, const std::vector<Point>& ring) {
  if (ring.empty()) return p;
  if (ring.size() == 1) return ring[0];
  Point best = ring[0];
  double best_d = std::numeric_limits<double>::infinity();
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = ring[i];
    const Point b = ring[(i + 1) % n];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double len2 = ex * ex + ey * ey;
    Point q = a;
    // A side shorter than 1e-6 counts as its start point, which avoids dividing by a length near
    // zero.
    if (len2 >= 1e-12) {
      double t = ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2;
      t = std::clamp(t, 0.0, 1.0);
      q = {a.x + t * ex, a.y + t * ey};
    }
    const double d = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
    if (d < best_d) {
      best_d = d;
      best = q;
    }
  }
  return best;
}

}  // namespace scrivet_fit


namespace scrivet_fit::harmonize {
namespace {

// Cells per side of the comparison mask. They divide the square from 0 to 200, so a cell is about
// 4.17 wide.
constexpr int kMask = 48;

// Even-odd ray test. The first condition is true only when a.y and b.y differ, so the division
// cannot be by zero, and a vertex at the height of p is counted for one side of the ray only.
bool inside(Point p, const std::vector<Point>& poly) {
  bool in = false;
  const std::size_t n = poly.size();
  for (std::size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
    const Point a = poly[i], b = poly[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y)) in = !in;
  }
  return in;
}

// Scales about the centroid and moves that to (100, 100). For an area of 400 around (10, 10) the
// scale is 5, and (12, 10) becomes (110, 100).
Point norm(const MarkShape& s, Point p) { return {s.e * p.x + (100.0 - s.e * s.cx), s.e * p.y + (100.0 - s.e * s.cy)}; }

std::vector<Point> norm_poly(const MarkShape& s, const std::vector<Point>& poly) {
  std::vector<Point> out;
  out.reserve(poly.size());
  for (Point p : poly) out.push_back(norm(s, p));
  return out;
}

// Samples the normalised mark at the cell centres, row by row, with its holes taken out. Parts of
// a long mark that reach beyond the 0 to 200 square do not count in the comparison.
std::vector<bool> mask_of(const MarkShape& s) {
  const auto poly = norm_poly(s, s.polygon);
  std::vector<std::vector<Point>> holes;
  for (const auto& h : s.holes) holes.push_back(norm_poly(s, h.polygon));
  std::vector<bool> m(kMask * kMask, false);
  for (int j = 0; j < kMask; ++j)
    for (int i = 0; i < kMask; ++i) {
      const Point c{(i + 0.5) * 200.0 / kMask, (j + 0.5) * 200.0 / kMask};
      bool set = inside(c, poly);
      for (const auto& h : holes) set = set && !inside(c, h);
      m[j * kMask + i] = set;
    }
  return m;
}

// The map is a uniform scale and a shift, so arc radii only grow by the scale while the angle and
// both flags stay as they are.
Segment norm_segment(const MarkShape& s, const Segment& seg) {
  using namespace scrivet_cli::pathdata;
  if (const auto* l = std::get_if<Line>(&seg)) return Line{norm(s, l->end)};
  if (const auto* c = std::get_if<Cubic>(&seg)) return Cubic{norm(s, c->c1), norm(s, c->c2), norm(s, c->end)};
  const auto& a = std::get<Arc>(seg);
  return Arc{a.rx * s.e, a.ry * s.e, a.phi, a.large_arc, a.sweep, norm(s, a.end)};
}

ConsensusPath norm_path(const MarkShape& s, Point start, const std::vector<Segment>& segs) {
  ConsensusPath p{norm(s, start), {}};
  for (const Segment& seg : segs) p.segments.push_back(norm_segment(s, seg));
  return p;
}

// Takes a copy because it sorts. The list must not be empty; an even count gives the mean of the
// middle two, so {1, 3} gives 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Moves every node of `path` to the median of its nearest points on the member outlines.
void settle(ConsensusPath& path, const std::vector<std::vector<Point>>& members) {
  using namespace scrivet_cli::pathdata;
  // The medians of x and y are taken separately, so one outlying member hardly moves the node, and
  // the result need not lie on any of the outlines.
  auto moved = [&](Point p) {
    std::vector<double> xs, ys;
    for (const auto& ring : members) {
      const Point q = closest_point_on_ring(p, ring);
      xs.push_back(q.x);
      ys.push_back(q.y);
    }
    return xs.empty() ? p : Point{median(xs), median(ys)};
  };
  // Both the old and the new place of the previous node are kept, since the next cubic's first
  // handle needs the shift between them. A last end equal to the start moves to the same point, so
  // a closed path stays closed.
  Point prev_old = path.start;
  Point prev_new = moved(path.start);
  path.start = prev_new;
  for (Segment& seg : path.segments) {
    const Point old_end = seg.end();
    const Point new_end = moved(old_end);
    if (auto* c = std::get_if<Cubic>(&seg)) {
      // Each handle moves along with its own node, which keeps its offset from that node.
      c->c1 = {c->c1.x + prev_new.x - prev_old.x, c->c1.y + prev_new.y - prev_old.y};
      c->c2 = {c->c2.x + new_end.x - old_end.x, c->c2.y + new_end.y - old_end.y};
      c->end = new_end;
    } else if (auto* l = std::get_if<Line>(&seg)) {
      l->end = new_end;
    } else {
      std::get<Arc>(seg).end = new_end;
    }
    prev_old = old_end;
    prev_new = new_end;
  }
}

}  // namespace

// Takes area, centroid and second moments from the polygon alone; the segments are only stored.
// Gives nothing for fewer than three points or an area below 1.
std::optional<MarkShape> MarkShape::make(Point start, std::vector<Segment> outline, std::vector<Point> polygon,
                                         std::vector<MarkHole> holes) {
  const std::size_t n = polygon.size();
  if (n < 3) return std::nullopt;
  double a2 = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point p = polygon[i], q = polygon[(i + 1) % n];
    const double c = p.x * q.y - q.x * p.y;
    a2 += c;
    sx += (p.x + q.x) * c;
    sy += (p.y + q.y) * c;
    sxx += (p.x * p.x + p.x * q.x + q.x * q.x) * c;
    syy += (p.y * p.y + p.y * q.y + q.y * q.y) * c;
    sxy += (p.x * q.y + 2.0 * p.x * p.y + 2.0 * q.x * q.y + q.x * p.y) * c;
  }
  const double area = a2 / 2.0;
  // Written as a negation so that an area that is not a number is refused too.
  if (!(std::abs(area) >= 1.0)) return std::nullopt;
  MarkShape s;
  s.area = area;
  // Dividing by the signed area cancels the direction of the ring, so both directions give the
  // same centroid and moments. For a square of side 10, xx and yy are 100 / 12, about 8.33.
  s.cx = sx / (6.0 * area);
  s.cy = sy / (6.0 * area);
  s.xx = sxx / (12.0 * area) - s.cx * s.cx;
  s.yy = syy / (12.0 * area) - s.cy * s.cy;
  s.xy = sxy / (24.0 * area) - s.cx * s.cy;
  const double e2 = 10000.0 / std::abs(area);
  if (e2 < 1e-12) return std::nullopt;
  s.e = std::sqrt(e2);
  // The inverse of norm. In the example with scale 5 and centroid 10, x = 110 goes back to 110 / 5
  // + 10 - 20 = 12.
  s.member = {1.0 / s.e, -0.0, -0.0, 1.0 / s.e, s.cx - 100.0 / s.e, s.cy - 100.0 / s.e};
  s.start = start;
  s.outline = std::move(outline);
  s.polygon = std::move(polygon);
  s.holes = std::move(holes);
  return s;
}

// Greedy grouping: each shape not yet taken becomes a seed and collects later shapes that match
// the seed itself, not the other members. Each shape ends up in one group, alone if nothing
// matches, so the result depends on input order.
std::vector<ShapeGroup> group_shapes(const std::vector<MarkShape>& shapes, double threshold) {
  std::vector<ShapeGroup> groups;
  std::vector<std::vector<bool>> masks;
  for (const auto& s : shapes) masks.push_back(mask_of(s));
  auto ratio = [](const MarkShape& s) { return s.xx / std::max(s.yy, 1e-4); };
  std::vector<bool> grouped(shapes.size(), false);
  for (std::size_t seed = 0; seed < shapes.size(); ++seed) {
    if (grouped[seed]) continue;
    grouped[seed] = true;
    ShapeGroup g;
    g.members.push_back(seed);
    for (std::size_t j = seed + 1; j < shapes.size(); ++j) {
      if (grouped[j] || shapes[j].holes.size() != shapes[seed].holes.size()) continue;
      const double ra = ratio(shapes[seed]), rb = ratio(shapes[j]);
      // A cheap test ahead of the mask count. Ratios of 1.0 and 1.5 pass, as 0.5 is within 0.525;
      // 1.0 and 1.6 fail, as 0.6 exceeds 0.56.
      if (std::abs(ra - rb) > 0.35 * std::max(ra, rb)) continue;
      std::size_t inter = 0, uni = 0;
      for (std::size_t k = 0; k < masks[j].size(); ++k) {
        inter += masks[seed][k] && masks[j][k];
        uni += masks[seed][k] || masks[j][k];
      }
      // Shared cells over cells set in either mask: 900 of 1000 gives 0.9. Two empty masks have no
      // quotient and join only at a threshold of zero or less.
      const bool joins = uni == 0 ? threshold <= 0.0 : static_cast<double>(inter) / static_cast<double>(uni) >= threshold;
      if (!joins) continue;
      grouped[j] = true;
      g.members.push_back(j);
    }
    auto segments = [&](std::size_t m) {
      std::size_t c = shapes[m].outline.size();
      for (const auto& h : shapes[m].holes) c += h.segments.size();
      return c;
    };
    // The member with the fewest segments, holes included, lends its structure to the consensus;
    // the earliest wins a tie.
    std::size_t master = g.members[0];
    for (std::size_t m : g.members)
      if (segments(m) < segments(master)) master = m;
    const MarkShape& ms = shapes[master];
    g.outline = norm_path(ms, ms.start, ms.outline);
    for (const auto& h : ms.holes) g.holes.push_back(norm_path(ms, h.start, h.segments));
    if (g.members.size() > 1) {
      std::vector<std::vector<Point>> outlines;
      for (std::size_t m : g.members) {
        const auto p = norm_path(shapes[m], shapes[m].start, shapes[m].outline);
        outlines.push_back(curves::sample_path(p.start, p.segments, 0.5));
      }
      settle(g.outline, outlines);
      // Holes are paired by their position in each member's list. The indexing is in range because
      // only shapes with equal hole counts were grouped.
      for (std::size_t h = 0; h < g.holes.size(); ++h) {
        std::vector<std::vector<Point>> hs;
        for (std::size_t m : g.members) {
          const auto& mh = shapes[m].holes[h];
          const auto p = norm_path(shapes[m], mh.start, mh.segments);
          hs.push_back(curves::sample_path(p.start, p.segments, 0.5));
        }
        settle(g.holes[h], hs);
      }
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace scrivet_fit::harmonize
