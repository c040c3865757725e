/*
 * Checks the small edits that make traced outlines easier to work on by hand: lining up nodes,
 * snapping handle angles, smoothing joins, evening out handle lengths and rebuilding symmetric
 * rings from one half. An edit changes a TracedPath in place, adds to an EditStats and is weighed
 * against the traced points in a SigmaPoints, whose sigmas say how far the path may stray.
 * make_editable takes whole lists, with one SigmaPoints per ring, while the handle and mirror
 * tests call a single pass on one ring. Loose points leave the decision to an edit's own
 * thresholds; tight ones force a revert.
 */
#include "tracer/scrivet-cli/editable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace scrivet_cli::editable {
namespace {

using pathdata::Cubic;
using pathdata::Line;

// A single point with a sigma of 1000 px makes any small move acceptable, so a test using it sees
// only the thresholds of the edit itself.
SigmaPoints loose() { return SigmaPoints({{0, 0}}, {1000.0}, false); }

// Puts 20 samples on each side, starting at its first corner and stopping short of the next, so
// shared corners are not sampled twice. A closed outline has to repeat its first corner at the end
// of the list, or its last side gets no samples.
SigmaPoints along(const std::vector<Point>& corners, double sigma) {
  std::vector<Point> pts;
  for (std::size_t k = 0; k + 1 < corners.size(); ++k)
    for (int s = 0; s < 20; ++s)
      pts.push_back({corners[k].x + (corners[k + 1].x - corners[k].x) * s / 20.0,
                     corners[k].y + (corners[k + 1].y - corners[k].y) * s / 20.0});
  return SigmaPoints(pts, std::vector<double>(pts.size(), sigma), true);
}

Point polar(Point o, double deg, double l) {
  const double r = deg * std::numbers::pi / 180.0;
  return {o.x + l * std::cos(r), o.y + l * std::sin(r)};
}

TEST(NodeAlignment, RunsMeasuredFromTheirFirstRecord) {
  struct Case {
    std::vector<double> xs, expected;
    std::uint64_t aligned;
  };
  // A run takes in values up to 0.3 from its first one, limit included, and moves them to its
  // middle value, the lower of the two when the count is even. In the last row 4.375 is only 0.125
  // from 4.25 but 0.375 from 4.0, so it starts a new run, and 4.0 and 4.25 settle on 4.0. Only
  // values that really move are counted: in the third row 4.125 is already in place, which leaves
  // 2.
  const std::vector<Case> cases = {
      {{0.0, 0.3}, {0.0, 0.0}, 1},
      {{0.0, 0.31}, {0.0, 0.31}, 0},
      {{4.0, 4.125, 4.25}, {4.125, 4.125, 4.125}, 2},
      {{4.0, 4.25, 4.375}, {4.0, 4.0, 4.375}, 1},
  };
  for (const auto& c : cases) {
    std::vector<TracedPath> paths;
    std::vector<SigmaPoints> pts;
    for (std::size_t i = 0; i < c.xs.size(); ++i) {
      // The rings lie 100 px apart in y, so only their x values can form runs.
      paths.push_back(TracedPath{{c.xs[i], 100.0 * double(i)}, {}, false});
      pts.push_back(loose());
    }
    const auto stats = make_editable(paths, pts, {});
    for (std::size_t i = 0; i < c.xs.size(); ++i) EXPECT_EQ(paths[i].start.x, c.expected[i]);
    EXPECT_EQ(stats.nodes_aligned, c.aligned);
    EXPECT_EQ(stats.rings, c.xs.size());
  }
}

TEST(NodeAlignment, BothCoordinatesCountAndAFailedRingRevertsOnce) {
  std::vector<TracedPath> paths = {TracedPath{{0, 0}, {}, false}, TracedPath{{0.2, 0.2}, {}, false}};
  std::vector<SigmaPoints> pts = {loose(), loose()};
  // x and y are counted separately, so one moved node adds 2.
  EXPECT_EQ(make_editable(paths, pts, {}).nodes_aligned, 2u);
  EXPECT_EQ(paths[1].start, (Point{0, 0}));
  // Ring 1's only segment ends 0.2 px from ring 0's start; moving it strays from its tight points.
  paths = {TracedPath{{0, 0}, {}, false}, TracedPath{{50, 50}, {Line{{0.2, 0.2}}}, false}};
  pts = {loose(), SigmaPoints({{50, 50}, {0.2, 0.2}}, {1e-6, 1e-6}, false)};
  const auto stats = make_editable(paths, pts, {});
  // The undone moves are not left in nodes_aligned, and the ring counts as one revert although
  // both coordinates of its end were off by 0.2.
  EXPECT_EQ(stats.nodes_aligned, 0u);
  EXPECT_EQ(stats.reverted, 1u);
  EXPECT_EQ(paths[1].segments[0].end(), (Point{0.2, 0.2}));
}

TEST(NodeAlignment, PrimitiveRingsAreLeftAlone) {
  std::vector<TracedPath> paths = {TracedPath{{0, 0}, {}, false}, TracedPath{{0.2, 0}, {}, false}};
  std::vector<SigmaPoints> pts = {loose(), loose()};
  // The list of primitives runs parallel to the rings. Ring 1 would be within reach of ring 0, but
  // as a circle it must keep its place.
  emit::Primitives prims(2);
  prims[1] = emit::Primitive{emit::Circle{}};
  const auto stats = make_editable(paths, pts, prims);
  EXPECT_EQ(paths[1].start.x, 0.2);
  EXPECT_EQ(stats, (EditStats{2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(HandleEdits, SnapAngles) {
  struct Case {
    double deg;
    std::optional<double> to;
    bool axis;
  };
  // The axes catch more than the diagonals: 88 is 2 degrees from 90 and snaps, while 47 is 2
  // degrees from 45 and does not. Angles that are already exact, 0 and 45, are not counted as
  // snaps.
  const std::vector<Case> cases = {{2.4, 0.0, true},   {88, 90.0, true},      {-30, std::nullopt, false},
                                   {44, 45.0, false},  {47, std::nullopt, false}, {0, std::nullopt, false},
                                   {45, std::nullopt, false}};
  for (const auto& c : cases) {
    const Point p0{0, 0}, p3{100, 100};
    // The second handle runs straight from (100, 90) to (100, 100), so it is on an axis from the
    // start and adds nothing to the counts.
    TracedPath ring{p0, {Cubic{polar(p0, c.deg, 10), Point{100, 90}, p3}}, false};
    EditStats stats;
    snap_handles(ring, loose(), stats);
    const Point c1 = std::get<Cubic>(ring.segments[0]).c1;
    const double got = std::atan2(c1.y, c1.x) * 180.0 / std::numbers::pi;
    EXPECT_NEAR(got, c.to.value_or(c.deg), 1e-9) << c.deg;
    EXPECT_EQ(stats.axis_snaps, c.to && c.axis ? 1u : 0u) << c.deg;
    EXPECT_EQ(stats.diagonal_snaps, c.to && !c.axis ? 1u : 0u) << c.deg;
    // Snapping turns the handle about its node and must keep its length.
    EXPECT_NEAR(std::hypot(c1.x, c1.y), 10.0, 1e-9);
  }
}

TEST(HandleEdits, G1JoinsUpToThreeDegrees) {
  for (const double gap : {2.9, 3.1}) {
    const Point node{50, 0};
    // Incoming handle direction 0 degrees, outgoing at `gap` degrees.
    TracedPath ring{{0, 0}, {Cubic{{10, 5}, polar(node, 180, 10), node}, Cubic{polar(node, gap, 10), {90, 5}, {100, 0}}},
                    false};
    EditStats stats;
    make_g1_joins(ring, loose(), stats);
    EXPECT_EQ(stats.g1_joins, gap < 3 ? 1u : 0u);
    const auto& a = std::get<Cubic>(ring.segments[0]);
    const auto& b = std::get<Cubic>(ring.segments[1]);
    // Cross product of the incoming and outgoing handle directions; it is zero when both lie on
    // one line through the node.
    const double cr = (node.x - a.c2.x) * (b.c1.y - node.y) - (node.y - a.c2.y) * (b.c1.x - node.x);
    if (gap < 3) {
      EXPECT_NEAR(cr, 0.0, 1e-9);
    }
  }
  // The common direction is a / |a| + b / |b| over its length, each a division, as written.
  {
    const Point node{50, 0}, in{40.9991, 0.2003}, out{58.9987, 0.1007};
    TracedPath ring{{0, 0}, {Cubic{{10, 5}, in, node}, Cubic{out, {90, 5}, {100, 0}}}, false};
    EditStats stats;
    make_g1_joins(ring, loose(), stats);
    ASSERT_EQ(stats.g1_joins, 1u);
    const Point a{node.x - in.x, node.y - in.y}, b{out.x - node.x, out.y - node.y};
    // volatile keeps the compiler from working out hypot in advance, which could differ in the
    // last bit from the run-time result. The comparisons below allow no tolerance.
    volatile double ax = a.x, ay = a.y, bx = b.x, by = b.y;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    Point u{a.x / la + b.x / lb, a.y / la + b.y / lb};
    volatile double ux = u.x, uy = u.y;
    const double lu = std::hypot(ux, uy);
    u = {u.x / lu, u.y / lu};
    // Both handles turn to the common direction u, yet each keeps its own length, la or lb.
    EXPECT_EQ(std::get<Cubic>(ring.segments[0]).c2, (Point{node.x - la * u.x, node.y - la * u.y}));
    EXPECT_EQ(std::get<Cubic>(ring.segments[1]).c1, (Point{node.x + lb * u.x, node.y + lb * u.y}));
  }
  // A cubic next to a line is never joined.
  TracedPath mixed{{0, 0}, {Cubic{{10, 5}, {40, 0}, {50, 0}}, Line{{100, 0.1}}}, true};
  EditStats stats;
  make_g1_joins(mixed, loose(), stats);
  EXPECT_EQ(stats.g1_joins, 0u);
}

TEST(HandleEdits, LengthEqualisation) {
  struct Case {
    double a, b;
    bool equalised;
  };
  // 9.5 and 10 are close enough and both become the mean, 9.75; 8 and 10 are too far apart. A
  // difference of 1e-10 already counts as equal, so nothing is changed or counted.
  for (const auto& c : std::vector<Case>{{9.5, 10, true}, {8, 10, false}, {10, 10 + 1e-10, false}}) {
    TracedPath ring{{0, 0}, {Cubic{{0, c.a}, {100, 100 - c.b}, {100, 100}}}, false};
    EditStats stats;
    equalize_handle_lengths(ring, loose(), stats);
    const auto& k = std::get<Cubic>(ring.segments[0]);
    EXPECT_EQ(stats.length_symmetric, c.equalised ? 1u : 0u);
    if (c.equalised) {
      EXPECT_NEAR(k.c1.y, 9.75, 1e-12);
      EXPECT_NEAR(100 - k.c2.y, 9.75, 1e-12);
    } else {
      EXPECT_EQ(k.c1.y, c.a);
    }
  }
  // Each handle is its direction over its length times the mean length, as written.
  const Point h1{3.0009999999999999, 9.0007000000000001}, h2{-2.0013000000000001, -9.2002999999999986};
  TracedPath ring{{0, 0}, {Cubic{h1, {100 + h2.x, 100 + h2.y}, {100, 100}}}, false};
  EditStats stats;
  equalize_handle_lengths(ring, loose(), stats);
  ASSERT_EQ(stats.length_symmetric, 1u);
  // Lengths at run time, as the pass takes them (a folded constant may round otherwise).
  volatile double h1x = h1.x, h1y = h1.y, h2x = (100 + h2.x) - 100, h2y = (100 + h2.y) - 100;
  // The second handle is measured after adding and subtracting 100, because the ring stores its
  // control point and not the offset. That round trip drops low bits which h2 itself still has.
  const double a = std::hypot(h1x, h1y), b = std::hypot(h2x, h2y), L = (a + b) * 0.5;
  EXPECT_EQ(std::get<Cubic>(ring.segments[0]).c1, (Point{h1.x / a * L, h1.y / a * L}));
  EXPECT_EQ(std::get<Cubic>(ring.segments[0]).c2, (Point{100 + h2x / b * L, 100 + h2y / b * L}));
}

TEST(MirrorLock, SquareIsRebuiltFromItsHalf) {
  const std::vector<Point> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  TracedPath ring{{0, 0}, {Line{{10, 0}}, Line{{10, 10}}, Line{{0, 10}}, Line{{0, 0}}}, true};
  EditStats stats;
  mirror_lock(ring, along(sq, 0.3), stats, false);
  EXPECT_EQ(stats.mirror_locked, 1u);
  EXPECT_EQ(ring.start.x, 5.0);
  // The axis x = 5 cuts the top and bottom sides in two, turning four sides into six segments,
  // with the start moved onto the axis.
  ASSERT_EQ(ring.segments.size(), 6u);
  const auto nodes = ring_nodes(ring);
  // Seven nodes pair up from both ends, node k with node 6 - k. Node 3 is paired with itself and
  // must therefore lie at x = 5.
  for (std::size_t k = 0; k <= 6; ++k) EXPECT_NEAR(nodes[k].x, 10.0 - nodes[6 - k].x, 1e-12);
  // Three segments are never locked.
  TracedPath tri{{0, 0}, {Line{{10, 0}}, Line{{5, 10}}, Line{{0, 0}}}, true};
  const auto before = tri;
  mirror_lock(tri, along({{0, 0}, {10, 0}, {5, 10}, {0, 0}}, 0.3), stats, false);
  EXPECT_EQ(tri, before);
}

// Mirror locking's gates: closed by flag or by a last end within 0.05 px, and at least 95 % of the
// traced points with a mirror partner.
TEST(MirrorLock, ClosureAndReflectionShareGates) {
  // 19 samples on each of 4 sides give 76 points that reflect. With n strays the share is 76 / (76
  // + n), which is 0.95 for 4 and about 0.938 for 5.
  auto square_points = [](std::size_t strays) {
    std::vector<Point> pts;
    const Point c[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 19; ++i)
        pts.push_back({c[k].x + (c[k + 1].x - c[k].x) * i / 19.0, c[k].y + (c[k + 1].y - c[k].y) * i / 19.0});
    for (std::size_t i = 0; i < strays; ++i) pts.push_back({3, 2 + static_cast<double>(i)});  // no partner
    return SigmaPoints(pts, std::vector<double>(pts.size(), 0.3), true);
  };
  struct Row {
    double gap;  // the last end's distance from the start
    bool closed;
    std::size_t strays;
    bool locked;
  };
  const Row rows[] = {
      {0.0, true, 0, true},   {0.05, false, 0, true},  {0.06, false, 0, false}, {0.06, true, 0, true},
      {0.0, true, 4, true},   // 76 of 80 points reflect: exactly 95 %
      {0.0, true, 5, false},  // 76 of 81
  };
  for (const Row& row : rows) {
    TracedPath ring{{0, 0}, {Line{{10, 0}}, Line{{10, 10}}, Line{{0, 10}}, Line{{0, row.gap}}}, row.closed};
    EditStats stats;
    mirror_lock(ring, square_points(row.strays), stats, false);
    EXPECT_EQ(stats.mirror_locked, row.locked ? 1u : 0u) << row.gap << " " << row.closed << " " << row.strays;
    // A ring turned away at a gate was never edited, so it must not show up as a revert either.
    EXPECT_EQ(stats.reverted, 0u);
  }
}

TEST(EditSummary, Line) {
  // Eight different numbers make it visible if two fields trade places in the text.
  EXPECT_EQ(summary_line({1, 2, 3, 4, 5, 6, 7, 8}),
            "  editability   1 rings: 2 G1 joins, 3 axis + 4 diagonal handle snaps, 5 length-symmetric curves, 6 "
            "nodes aligned, 7 mirror-locked, 8 reverted\n");
}

}  // namespace
}  // namespace scrivet_cli::editable
