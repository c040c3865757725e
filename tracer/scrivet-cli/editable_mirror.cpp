// Mirror locking: a ring whose traced points are symmetric about a vertical line is rebuilt from one
// half and its reflection.
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/editable.hpp"

namespace scrivet_cli::editable {

using pathdata::Arc;
using pathdata::Cubic;
using pathdata::Line;

namespace {

// Slack for a ring rebuilt by reflection, three times what the smaller edits get.
constexpr double kMirrorBudget = 1.5;

void debug_line(bool debug, const std::string& text) {
  if (!debug) return;
  const std::string line = "    mirror: " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

Point lerp(Point a, Point b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }

}  // namespace

// The range is half-open and cut to the list. A node counts as on the axis within 1.0 either way.
std::vector<std::size_t> nodes_on_axis(const std::vector<Point>& nodes, std::size_t first, std::size_t end, double axis) {
  std::vector<std::size_t> out;
  for (std::size_t i = first; i < end && i < nodes.size(); ++i)
    if (std::fabs(nodes[i].x - axis) <= 1.0) out.push_back(i);
  return out;
}

std::vector<Segment> segments_at(const std::vector<Segment>& segments, const std::vector<std::size_t>& indices) {
  std::vector<Segment> out;
  for (std::size_t i : indices) out.push_back(segments.at(i));
  return out;
}

// Guesses the axis from the traced points, splits segments that cross it, and needs exactly two
// nodes on it, the poles. Each of the two halves is then completed by its own reflection, and the
// candidate closer to the traced points is tested. All work is done on copies, so an early return
// leaves the ring as it was.
void mirror_lock(TracedPath& ring, const SigmaPoints& points, EditStats& stats, bool debug) {
  if (ring.segments.empty()) return;
  const Point last_end = ring.segments.back().end();
  if (!(std::hypot(last_end.x - ring.start.x, last_end.y - ring.start.y) <= 0.05) && !ring.closed) return;
  if (ring.segments.size() < 4) return;

  const auto& pts = points.points;
  double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
  for (const Point& p : pts) {
    if (p.x < lo) lo = p.x;
    if (p.x > hi) hi = p.x;
  }
  // The axis is the middle of the horizontal extent, rounded to 0.01: points from 10 to 30.013
  // give 20.01.
  const double a = std::round(((lo + hi) * 0.5) / 0.01) * 0.01;
  // The first sigma sets the reach for every pair of points.
  const double reach = pts.empty() ? 0.0 : 3.0 * points.sigmas[0] + 0.5;
  std::int32_t reflect = 0;
  for (const Point& p : pts) {
    const Point m{2.0 * a - p.x, p.y};
    for (const Point& q : pts) {
      if (std::hypot(q.x - m.x, q.y - m.y) <= reach) {
        ++reflect;
        break;
      }
    }
  }
  // At least 95 percent of the points must land near another point when reflected; of 200 points,
  // 189 are too few.
  if (!(0.95 * static_cast<double>(pts.size()) <= static_cast<double>(reflect))) return;

  std::vector<Segment> segs = ring.segments;
  std::vector<Point> nodes = ring_nodes(ring);
  std::vector<std::pair<std::size_t, double>> splits;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    // A segment that starts or ends near the axis already supplies a pole; a split beside it would
    // add another node there and spoil the count of two.
    if (std::fabs(nodes[k].x - a) <= 1.0 || std::fabs(nodes[k + 1].x - a) <= 1.0) continue;
    auto f = [&](double t) { return segs[k].point_at(nodes[k], t).x - a; };
    std::optional<std::size_t> bracket;
    // Looks for the first sign change over 32 equal steps, then halves that bracket 50 times. At i
    // = 17 the crossing lies between t = 0.5 and 0.53125. A segment is split at most once.
    for (std::size_t i = 1; i <= 32; ++i) {
      if (f(static_cast<double>(i - 1) / 32.0) * f(static_cast<double>(i) / 32.0) <= 0) {
        bracket = i;
        break;
      }
    }
    if (!bracket) continue;
    double tlo = static_cast<double>(*bracket - 1) / 32.0, thi = static_cast<double>(*bracket) / 32.0;
    for (int it = 0; it < 50; ++it) {
      const double mid = (tlo + thi) * 0.5;
      const double prod = f(tlo) * f(mid);
      if (prod > 0 || std::isnan(prod)) {
        tlo = mid;
      } else {
        thi = mid;
      }
    }
    const double t = (tlo + thi) * 0.5;
    // A split almost at an end would leave a segment of nearly no length.
    if (t > 1e-6 && t < 0.999999) splits.emplace_back(k, t);
  }
  // Splits are applied from the back, so the stored indices and the old node list still fit the
  // segments not yet handled.
  for (auto it = splits.rbegin(); it != splits.rend(); ++it) {
    const auto [k, t] = *it;
    const Point p0 = nodes[k];
    if (const auto* l = std::get_if<Line>(&segs[k])) {
      const Point end = l->end;
      segs[k] = Line{lerp(p0, end, t)};
      segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(k) + 1, Segment{Line{end}});
    } else if (const auto* c = std::get_if<Cubic>(&segs[k])) {
      // De Casteljau subdivision: the two cubics together trace exactly the old curve, meeting at
      // S.
      const Point r0 = lerp(p0, c->c1, t), r1 = lerp(c->c1, c->c2, t), r2 = lerp(c->c2, c->end, t);
      const Point s0 = lerp(r0, r1, t), s1 = lerp(r1, r2, t), S = lerp(s0, s1, t);
      const Point end = c->end;
      segs[k] = Cubic{r0, s0, S};
      segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(k) + 1, Segment{Cubic{s1, r2, end}});
    } else {
      debug_line(debug, "the axis crosses an arc -- declined");
      return;
    }
  }
  if (!splits.empty()) nodes = nodes_from(ring.start, segs);
  const std::size_t n = segs.size();
  // The range stops at n, because node n is the closing point and would count a pole at the start
  // twice.
  const auto poles = nodes_on_axis(nodes, 0, n, a);
  if (poles.size() != 2) {
    debug_line(debug, tl::num::integer(static_cast<std::uint64_t>(poles.size())) + " points on the axis after " +
                          tl::num::integer(static_cast<std::uint64_t>(splits.size())) + " split(s), want 2 -- declined");
    return;
  }
  const std::size_t i0 = poles[0], i1 = poles[1];
  // Poles are put exactly on the axis so that each is its own mirror image and the two halves meet
  // without a gap.
  std::vector<Point> snapped = nodes;
  snapped[i0].x = a;
  snapped[i1].x = a;
  auto mirror = [&](Point p) { return Point{2.0 * a - p.x, p.y}; };

  struct Candidate {
    Point start;
    std::vector<Segment> segments;
    double stray;
  };
  std::optional<Candidate> chosen;
  for (int side = 0; side < 2; ++side) {
    const std::size_t first = side == 0 ? i0 : i1, last = side == 0 ? i1 : i0;
    std::vector<std::size_t> half;
    // Walks round the ring from one pole to the other. With six segments and poles 1 and 4, side 0
    // takes 1, 2, 3 and side 1 takes 4, 5, 0.
    for (std::size_t j = first; j != last; j = (j + 1) % n) half.push_back(j);
    std::vector<Segment> cand = segments_at(segs, half);
    if (!cand.empty()) std::visit([&](auto& v) { v.end = snapped[last]; }, cand.back().base());
    // The reflected half runs backwards to close the ring, so each segment ends at the mirror of
    // its old start and a cubic's handles swap places.
    for (auto it = half.rbegin(); it != half.rend(); ++it) {
      const std::size_t j = *it;
      const Point end = mirror(snapped[j]);
      if (std::holds_alternative<Line>(segs[j])) {
        cand.push_back(Line{end});
      } else if (const auto* c = std::get_if<Cubic>(&segs[j])) {
        cand.push_back(Cubic{mirror(c->c2), mirror(c->c1), end});
      } else {
        const auto& arc = std::get<Arc>(segs[j]);
        // Reflection flips both the rotation and the sweep, but running the arc backwards flips
        // the sweep again, so only phi changes sign.
        cand.push_back(Arc{arc.rx, arc.ry, -arc.phi, arc.large_arc, arc.sweep, end});
      }
    }
    if (cand.size() < 2) continue;
    const Point start = snapped[first];
    // The stray is the largest distance from a candidate sample to its nearest traced point. The
    // smaller one wins, and on a tie the first side stays.
    double stray = pts.empty() ? std::numeric_limits<double>::infinity() : 0.0;
    if (!pts.empty()) {
      for (const Point& s : sample_segments(cand, nodes_from(start, cand), 16)) {
        double best = std::numeric_limits<double>::max();
        for (const Point& q : pts) {
          const double d = std::hypot(q.x - s.x, q.y - s.y);
          if (d < best) best = d;
        }
        if (best > stray) stray = best;
      }
    }
    if (!chosen || stray < chosen->stray) chosen = Candidate{start, std::move(cand), stray};
  }
  if (!chosen) return;
  debug_line(debug, tl::num::integer(static_cast<std::int64_t>(reflect)) + "/" +
                        tl::num::integer(static_cast<std::uint64_t>(pts.size())) + " points reflect, " +
                        tl::num::integer(static_cast<std::uint64_t>(splits.size())) + " split(s), poles " +
                        tl::num::integer(static_cast<std::uint64_t>(i0)) + "," +
                        tl::num::integer(static_cast<std::uint64_t>(i1)) + ", locked ring strays " +
                        tl::num::fixed(chosen->stray, 3) + " px (budget 1.5)");
  if (within_tolerance(chosen->segments, nodes_from(chosen->start, chosen->segments), points, kMirrorBudget)) {
    ring.segments = std::move(chosen->segments);
    ring.start = chosen->start;
    ++stats.mirror_locked;
  } else {
    // Counts a rejected candidate; the ring itself was never changed.
    ++stats.reverted;
  }
}

}  // namespace scrivet_cli::editable
