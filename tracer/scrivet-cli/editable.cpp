/*
 * Reworks fitted rings in place so that they are easier to edit by hand, while holding them to the
 * traced points. make_editable takes the rings that have no primitive, mirror-locks each one,
 * aligns node coordinates across all of them, then smooths joins, snaps handles and evens out
 * handle lengths ring by ring. Edits are tried on the ring and tested by within_tolerance, with a
 * saved copy to go back to. Paths and traced points are parallel lists, and EditStats collects
 * what was kept or reverted.
 */
#include "tracer/scrivet-cli/editable.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"

namespace scrivet_cli::editable {

using pathdata::Arc;
using pathdata::Cubic;
using pathdata::Line;

namespace {

// Slack added to three sigma, in coordinate units: with a sigma of 0.2 a curve sample may lie up
// to 1.1 from a traced point.
constexpr double kBudget = 0.5;

double len(Point p) { return std::hypot(p.x, p.y); }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point mul(Point a, double s) { return {a.x * s, a.y * s}; }
Point div(Point a, double s) { return {a.x / s, a.y / s}; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }

void set_end(Segment& s, Point p) {
  std::visit([&](auto& v) { v.end = p; }, s.base());
}

// Keeps the edit when the ring still follows its points; else restores `saved` and counts a revert.
bool judge(TracedPath& ring, std::vector<Segment>& saved, const SigmaPoints& points, EditStats& stats,
           std::uint64_t& counter) {
  // The whole ring is tested, not just the edited segment, so `saved` must be a copy taken before
  // the edit. It is moved from on failure and must not be used afterwards.
  if (within_tolerance(ring.segments, ring_nodes(ring), points, kBudget)) {
    ++counter;
    return true;
  }
  ring.segments = std::move(saved);
  ++stats.reverted;
  return false;
}

// Maps a double to an integer that sorts in numeric order. Bit patterns of negative doubles run
// backwards, so their lower 63 bits are flipped. -0.0 maps to -1, just before 0.0 at 0, and NaN
// gets a fixed place too, which keeps the sort's ordering valid.
std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Degrees and radians as x 180 / pi and x pi / 180, each rounded as written.
double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

// The result has one more point than there are segments: node k is where segment k starts and node
// k + 1 where it ends.
std::vector<Point> nodes_from(Point start, const std::vector<Segment>& segments) {
  std::vector<Point> nodes{start};
  for (const Segment& s : segments) nodes.push_back(s.end());
  return nodes;
}

std::vector<Point> ring_nodes(const TracedPath& path) { return nodes_from(path.start, path.segments); }

std::vector<Point> sample_segments(const std::vector<Segment>& segments, const std::vector<Point>& nodes,
                                   std::size_t s) {
  std::vector<Point> out;
  out.reserve(segments.size() * s);
  // Sampling starts at i = 1 because a segment's start is the end of the one before it, which is
  // already sampled.
  for (std::size_t k = 0; k < segments.size(); ++k)
    for (std::size_t i = 1; i <= s; ++i)
      out.push_back(segments[k].point_at(nodes.at(k), static_cast<double>(i) / static_cast<double>(s)));
  return out;
}

bool within_tolerance(const std::vector<Segment>& segments, const std::vector<Point>& nodes, const SigmaPoints& points,
                      double budget) {
  // The test runs from curve to points: eight samples per segment must each find a traced point in
  // reach. An empty segment list passes; segments without traced points fail.
  for (const Point& q : sample_segments(segments, nodes, 8)) {
    bool found = false;
    for (std::size_t j = 0; j < points.points.size() && !found; ++j)
      found = len(sub(q, points.points[j])) <= 3.0 * points.sigmas[j] + budget;
    if (!found) return false;
  }
  return true;
}

std::vector<std::size_t> plain_rings(const Primitives& primitives, std::size_t count) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < count; ++i)
    if (i >= primitives.size() || !primitives[i]) out.push_back(i);
  return out;
}

// Nodes of all given rings are pooled, so nodes of different rings can line up with each other.
// New coordinates are worked out on the records first, then applied and tested one ring at a time.
void align_nodes(std::vector<TracedPath>& paths, const std::vector<SigmaPoints>& points,
                 const std::vector<std::size_t>& rings, EditStats& stats) {
  struct Record {
    std::size_t ring, node;
    double x, y;
  };
  std::vector<Record> records;
  for (std::size_t r : rings) {
    const TracedPath& p = paths[r];
    records.push_back({r, 0, p.start.x, p.start.y});
    for (std::size_t k = 0; k < p.segments.size(); ++k) {
      // The last end of a closed ring is its start, already recorded as node 0; a second record
      // could be moved apart from it.
      if (p.closed && k + 1 == p.segments.size()) break;
      const Point e = p.segments[k].end();
      records.push_back({r, k + 1, e.x, e.y});
    }
  }
  struct Change {
    std::size_t node;
    double x, y;
  };
  std::map<std::size_t, std::vector<Change>> changes;
  for (int pass = 0; pass < 2; ++pass) {
    auto coord = [&](std::size_t i) -> double& { return pass == 0 ? records[i].x : records[i].y; };
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return total_order_key(coord(a)) < total_order_key(coord(b)); });
    // A group is measured from its lowest value, so close neighbours cannot chain without limit:
    // 10.0, 10.2 and 10.4 give a group of the first two, and 10.4 starts the next. The target is
    // the middle member, the lower one of a pair.
    for (std::size_t s = 0; s < order.size();) {
      std::size_t e = s;
      const double first = coord(order[s]);
      while (e + 1 < order.size() && coord(order[e + 1]) - first <= 0.3) ++e;
      if (e > s) {
        const double target = coord(order[s + (e - s) / 2]);
        for (std::size_t k = s; k <= e; ++k) {
          Record& rec = records[order[k]];
          if (std::fabs(coord(order[k]) - target) > 1e-9) {
            coord(order[k]) = target;
            // Both coordinates are stored. The y pass runs on records whose x is already aligned,
            // so replaying the list in order ends at the final position.
            changes[rec.ring].push_back({rec.node, rec.x, rec.y});
          }
        }
      }
      s = e + 1;
    }
  }
  for (auto& [r, list] : changes) {
    TracedPath& p = paths[r];
    // All moves of a ring stand or fall together, and a revert leaves the other rings as they are.
    // A node moved in both x and y counts twice.
    const TracedPath saved = p;
    const std::size_t n = p.segments.size();
    for (const Change& c : list) {
      const Point at{c.x, c.y};
      if (c.node == 0) {
        p.start = at;
        // The closing segment must follow the start or the ring would open.
        if (p.closed && n > 0) set_end(p.segments[n - 1], at);
      } else if (c.node <= n) {
        set_end(p.segments[c.node - 1], at);
      }
    }
    if (within_tolerance(p.segments, ring_nodes(p), points[r], kBudget)) {
      stats.nodes_aligned += list.size();
    } else {
      p = saved;
      ++stats.reverted;
    }
  }
}

void make_g1_joins(TracedPath& ring, const SigmaPoints& points, EditStats& stats) {
  const std::size_t n = ring.segments.size();
  // These nodes stay valid through the loop because the edits move handles only.
  const auto nodes = ring_nodes(ring);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t next = k + 1;
    if (next == n) {
      if (!ring.closed) continue;
      next = 0;
    }
    auto* in = std::get_if<Cubic>(&ring.segments[k]);
    auto* out = std::get_if<Cubic>(&ring.segments[next]);
    if (!in || !out) continue;
    const Point node_next = nodes[next];
    const Point a = sub(nodes[k + 1], in->c2);
    const Point b = sub(out->c1, node_next);
    if (len(a) < 1e-9 || len(b) < 1e-9) continue;
    // The clamp keeps rounding from pushing the cosine past 1, where acos gives NaN. The negated
    // test below drops NaN as well.
    const double angle = degrees(std::acos(std::clamp(dot(a, b) / (len(a) * len(b)), -1.0, 1.0)));
    if (!(angle <= 3.0)) continue;
    // The bisector of the two directions becomes the common tangent. Handles at 0 and 2 degrees
    // both turn to 1 degree, and each keeps its own length.
    Point u = add(div(a, len(a)), div(b, len(b)));
    if (len(u) < 1e-9) continue;
    u = div(u, len(u));
    if (dot(b, u) < 0) u = mul(u, -1.0);
    auto saved = ring.segments;
    auto& ci = std::get<Cubic>(ring.segments[k]);
    ci.c2 = sub(ci.end, mul(u, len(sub(ci.end, ci.c2))));
    auto& co = std::get<Cubic>(ring.segments[next]);
    co.c1 = add(node_next, mul(u, len(sub(co.c1, node_next))));
    judge(ring, saved, points, stats, stats.g1_joins);
  }
}

void snap_handles(TracedPath& ring, const SigmaPoints& points, EditStats& stats) {
  const auto nodes = ring_nodes(ring);
  for (std::size_t k = 0; k < ring.segments.size(); ++k) {
    const auto* cubic = std::get_if<Cubic>(&ring.segments[k]);
    if (!cubic) continue;
    // Holds the current handle positions, so an accepted snap of c1 is kept when c2 is tried; a
    // rejected one is put back after judge.
    Point work[2] = {cubic->c1, cubic->c2};
    const Point anchors[2] = {nodes[k], nodes[k + 1]};
    for (int h = 0; h < 2; ++h) {
      const Point v = sub(work[h], anchors[h]);
      const double l = len(v);
      if (l < 1e-9) continue;
      const double ang = degrees(std::atan2(v.y, v.x));
      // The angle past the last multiple of 90, brought into 0..90 since fmod keeps the sign. For
      // -88 degrees, m is 2 and the target -90; for 89, m is 89 and the target 90; for 46, the
      // target is 45.
      double m = std::fmod(ang, 90.0);
      if (m < 0) m += 90.0;
      const double d = std::min(m, 90.0 - m);
      double target;
      bool axis;
      if (d <= 2.5) {
        target = ang - m + (m > 45.0 ? 90.0 : 0.0);
        axis = true;
      } else if (std::fabs(m - 45.0) <= 1.5) {
        target = ang - m + 45.0;
        axis = false;
      } else {
        continue;
      }
      // A handle already on its target is left alone, so the counters show real changes only.
      if (std::fabs(target - ang) <= 1e-9) continue;
      auto saved = ring.segments;
      const Point before = work[h];
      const double rad = radians(target);
      work[h] = add(anchors[h], {l * std::cos(rad), l * std::sin(rad)});
      auto& c = std::get<Cubic>(ring.segments[k]);
      c.c1 = work[0];
      c.c2 = work[1];
      if (!judge(ring, saved, points, stats, axis ? stats.axis_snaps : stats.diagonal_snaps)) work[h] = before;
    }
  }
}

void equalize_handle_lengths(TracedPath& ring, const SigmaPoints& points, EditStats& stats) {
  const auto nodes = ring_nodes(ring);
  for (std::size_t k = 0; k < ring.segments.size(); ++k) {
    const auto* c = std::get_if<Cubic>(&ring.segments[k]);
    if (!c) continue;
    const double a = len(sub(c->c1, nodes[k])), b = len(sub(nodes[k + 1], c->c2));
    if (a < 1e-9 || b < 1e-9) continue;
    const double ratio = std::min(a, b) / std::max(a, b);
    // Only nearly equal lengths are evened out, and equal ones are not counted. Lengths 9.5 and 10
    // have a ratio of 0.95 and both become 9.75, with directions unchanged.
    if (!(ratio >= 0.9 && ratio <= 1.0) || !(std::fabs(a - b) > 1e-9)) continue;
    const double L = (a + b) * 0.5;
    auto saved = ring.segments;
    auto& w = std::get<Cubic>(ring.segments[k]);
    w.c1 = add(nodes[k], mul(div(sub(w.c1, nodes[k]), a), L));
    w.c2 = add(nodes[k + 1], mul(div(sub(w.c2, nodes[k + 1]), b), L));
    judge(ring, saved, points, stats, stats.length_symmetric);
  }
}

EditStats make_editable(std::vector<TracedPath>& paths, const std::vector<SigmaPoints>& points,
                        const Primitives& primitives) {
  EditStats stats;
  const std::size_t count = std::min({paths.size(), points.size()});
  std::vector<std::size_t> rings;
  for (std::size_t r : plain_rings(primitives, count)) rings.push_back(r);
  const bool debug = scrivet_core::env_flag("SCRIVET_EDIT_DEBUG");
  // Mirror locking comes first because it can change a ring's start and number of segments, while
  // the alignment addresses nodes by index. The steps after the alignment move handles only, so
  // aligned nodes stay put.
  for (std::size_t r : rings) mirror_lock(paths[r], points[r], stats, debug);
  align_nodes(paths, points, rings, stats);
  for (std::size_t r : rings) {
    make_g1_joins(paths[r], points[r], stats);
    snap_handles(paths[r], points[r], stats);
    equalize_handle_lengths(paths[r], points[r], stats);
  }
  stats.rings = paths.size();
  return stats;
}

std::string summary_line(const EditStats& s) {
  auto i = [](std::uint64_t v) { return tl::num::integer(v); };
  return "  editability   " + i(s.rings) + " rings: " + i(s.g1_joins) + " G1 joins, " + i(s.axis_snaps) + " axis + " +
         i(s.diagonal_snaps) + " diagonal handle snaps, " + i(s.length_symmetric) + " length-symmetric curves, " +
         i(s.nodes_aligned) + " nodes aligned, " + i(s.mirror_locked) + " mirror-locked, " + i(s.reverted) +
         " reverted\n";
}

}  // namespace scrivet_cli::editable
