#include "tracer/scrivet-trace/fast/smooth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tracer/scrivet-trace/fast/mod.hpp"

namespace scrivet_trace::fast {
namespace {

using smooth::EdgeBulge;

TEST(FastSmooth, SmoothRingKeepsCornersAndEnds) {
  const std::vector<Point> three{{0, 0}, {1, 0}, {1, 1}};
  EXPECT_EQ(smooth::smooth_ring(three, true), three);
  // A right-angle corner with straight sides stays; the ends of an open list never move.
  std::vector<Point> l;
  for (int x = 0; x <= 4; ++x) l.push_back({double(x), 0});
  for (int y = 1; y <= 4; ++y) l.push_back({4, double(y)});
  const auto s = smooth::smooth_ring(l, false);
  EXPECT_EQ(s[4], (Point{4, 0}));
  EXPECT_EQ(s.front(), l.front());
  EXPECT_EQ(s.back(), l.back());
  // A staircase of single steps is averaged.
  const std::vector<Point> stairs{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}};
  const auto st = smooth::smooth_ring(stairs, false);
  EXPECT_EQ(st[3], (Point{1.75, 1.25}));
}

// A 12 x 12 square ring whose top side has two one-pixel bumps a pixel apart, as grain leaves them:
// plain smoothing keeps every point of the bumps as a corner; in grain the points between them, which
// turn sharply two points either side but not three, are smoothed, and the bumps' outer points and
// the square's corners stay. A ring shorter than kGrainRing keeps the plain test.
TEST(FastSmooth, GrainStepsAreNotCorners) {
  std::vector<Point> ring;
  for (int x = 0; x < 12; ++x) {
    ring.push_back({double(x), 0});
    if (x == 5 || x == 7) ring.insert(ring.end(), {{double(x), -1}, {double(x + 1), -1}});
  }
  for (int y = 0; y < 12; ++y) ring.push_back({12, double(y)});
  for (int x = 12; x > 0; --x) ring.push_back({double(x), 12});
  for (int y = 12; y > 0; --y) ring.push_back({0, double(y)});
  ASSERT_GE(ring.size(), smooth::kGrainRing);
  const auto index = [&](Point p) { return std::size_t(std::find(ring.begin(), ring.end(), p) - ring.begin()); };
  const auto plain = smooth::smooth_ring(ring, true);
  const auto grain = smooth::smooth_ring(ring, true, true);
  EXPECT_EQ(plain[index({6, -1})], (Point{6, -1}));
  EXPECT_EQ(grain[index({6, -1})], (Point{5.75, -0.75}));
  for (const Point kept : {Point{5, -1}, Point{0, 0}, Point{12, 0}, Point{12, 12}, Point{0, 12}}) {
    EXPECT_EQ(plain[index(kept)], kept);
    EXPECT_EQ(grain[index(kept)], kept);
  }
  const std::vector<Point> small(ring.begin(), ring.begin() + smooth::kGrainRing - 1);
  EXPECT_EQ(smooth::smooth_ring(small, true, true), smooth::smooth_ring(small, true));
}

TEST(FastSmooth, MinimizeInBoxStaysInsideTheBox) {
  // Two lines meeting far outside the box around (0, 0): y = 10 and x = 10.
  const smooth::LineQuadric horiz{0, 0, 0, 0, 1, -10, 0, -10, 100};
  const smooth::LineQuadric vert{1, 0, -10, 0, 0, 0, -10, 0, 100};
  smooth::LineQuadric sum{};
  for (std::size_t k = 0; k < 9; ++k) sum[k] = horiz[k] + vert[k];
  const Point p = smooth::minimize_in_box(sum, {0, 0}, 0.5);
  EXPECT_LE(std::fabs(p.x), 0.5);
  EXPECT_LE(std::fabs(p.y), 0.5);
  EXPECT_NEAR(p.x, 0.5, 1e-12);
  // Parallel lines still give a unique free minimum thanks to the pull term.
  const Point q = smooth::minimize_in_box(horiz, {0, 10.2}, 1.0);
  EXPECT_NEAR(q.y, 10.0, 1e-3);
  EXPECT_NEAR(q.x, 0.0, 1e-9);
}

TEST(FastSmooth, BulgesAreMidpointsOnStraightEdgesAndCapped) {
  std::vector<Point> s;
  for (int x = 0; x <= 10; ++x) s.push_back({double(x), x == 5 ? 3.0 : 0.0});
  const std::vector<std::size_t> v{0, 10};
  const std::vector<Point> corners{{0, 0}, {10, 0}};
  const auto b = smooth::edge_bulges(corners, v, s, false);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].dir, (Point{1, 0}));
  EXPECT_DOUBLE_EQ(b[0].anchor.y, 0.5);  // the sag of mean 1 is capped at 0.5
  EXPECT_DOUBLE_EQ(b[0].anchor.x, 5.0);
}

TEST(FastSmooth, VertexWithoutSamplesIsOneSmoothPiece) {
  const std::vector<Point> chain{{0, 0}, {5, 0}, {5, 5}};
  const std::vector<std::size_t> kept{0, 1, 2};
  const std::vector<Point> vertices{{0, 0}, {5, 0}, {5, 5}};
  const std::vector<EdgeBulge> edges{{{1, 0}, {2.5, 0}}, {{0, 1}, {5, 2.5}}, {{-0.7071, -0.7071}, {2.5, 2.5}}};
  std::vector<CurvePiece> pieces;
  smooth::vertex_piece({chain, kept, vertices, edges, 0.0}, pieces, 1);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(pieces[0].joined);
  EXPECT_NEAR(pieces[0].curve.c1.x, 2.5 + 2.5 * 2 / 3.0, 1e-12);
  EXPECT_NEAR(pieces[0].curve.c2.y, 2.5 - 2.5 * 2 / 3.0, 1e-12);
}

TEST(FastSmooth, CleanPixelCornerBecomesTwoLinesAboveTheThreshold) {
  // Chain along two sides of a square corner at (4, 0); samples lie on the corner polyline (d = 0).
  std::vector<Point> chain;
  for (int x = 0; x <= 4; ++x) chain.push_back({double(x), 0});
  for (int y = 1; y <= 4; ++y) chain.push_back({4, double(y)});
  const std::vector<std::size_t> kept{0, 4, 8};
  const std::vector<Point> vertices{{0, 0}, {4, 0}, {4, 4}};
  const std::vector<EdgeBulge> edges{{{1, 0}, {2, 0}}, {{0, 1}, {4, 2}}};
  for (const double threshold : {0.0, 100.0}) {
    std::vector<CurvePiece> pieces;
    smooth::vertex_piece({chain, kept, vertices, edges, threshold}, pieces, 1);
    if (threshold == 0.0) {
      ASSERT_EQ(pieces.size(), 2u);
      EXPECT_TRUE(pieces[0].joined);
      EXPECT_FALSE(pieces[1].joined);
      EXPECT_EQ(pieces[0].curve.end, (Point{4, 0}));
    } else {
      EXPECT_EQ(pieces.size(), 1u);
    }
  }
}

// A vertex whose fitted handles overrun their room is a corner by the cut-back curve's cubic_error W
// (above the threshold and above twice the samples' furthest distance D from the two sides), however
// little of W and D the decision works out: thresholds just below and at W tell it W exactly.
TEST(FastSmooth, CutBackVertexIsACornerByTheWholeError) {
  auto side_distance = [](Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
  };
  const std::vector<Point> vertices{{0, 0}, {4, 0}, {4, 4}};
  const std::vector<EdgeBulge> edges{{{1, 0}, {2, 0}}, {{0, 1}, {4, 2}}};
  const std::vector<std::size_t> kept{0, 4, 8};
  const std::vector<std::vector<Point>> chains{
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}},
      {{0, 0}, {1, 0}, {2, 0}, {3, -0.1}, {4.2, -0.2}, {4.1, 1}, {4, 2}, {4, 3}, {4, 4}},
      {{0, 0}, {1, 0}, {2, 0}, {3.5, -0.4}, {4.4, -0.4}, {4.4, 0.5}, {4, 2}, {4, 3}, {4, 4}},
      {{0, 0}, {1, 0}, {2, 0}, {3.2, 0.1}, {4.05, -0.05}, {3.9, 0.8}, {4, 2}, {4, 3}, {4, 4}}};
  for (const auto& chain : chains) {
    const std::span<const Point> samples(chain.data() + 3, 3);
    std::vector<CurvePiece> smooth;
    smooth::vertex_piece({chain, kept, vertices, edges, 1e9}, smooth, 1);
    ASSERT_EQ(smooth.size(), 1u);
    const CubicBezier cut = smooth[0].curve;
    ASSERT_TRUE(cut.c1 == (Point{4, 0}) && cut.c2 == (Point{4, 0}));  // both handles cut back to the vertex
    const double W = smooth::cubic_error(cut, samples);
    double D = 0;
    for (const Point& q : samples)
      D = std::max(D, std::min(side_distance(q, {2, 0}, {4, 0}), side_distance(q, {4, 0}, {4, 2})));
    for (const double threshold : {0.0, W / 2, std::nextafter(W, 0.0), W, 2 * W}) {
      std::vector<CurvePiece> pieces;
      smooth::vertex_piece({chain, kept, vertices, edges, threshold}, pieces, 1);
      EXPECT_EQ(pieces.size() == 2, W > threshold && W > 2 * D) << threshold << " " << W << " " << D;
    }
  }
}

TEST(FastSmooth, CubicErrorAndExtendWrapped) {
  const CubicBezier straight{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  EXPECT_EQ(smooth::cubic_error(straight, {}), 0.0);
  const std::vector<Point> on{{1, 0}, {2, 0}};
  EXPECT_NEAR(smooth::cubic_error(straight, on), 0.0, 1e-12);
  std::vector<Point> chain;
  for (int i = 0; i < 8; ++i) chain.push_back({double(i), 0});
  std::vector<Point> out;
  smooth::extend_wrapped(out, chain, std::pair<std::size_t, std::size_t>{5, 8}, std::pair<std::size_t, std::size_t>{0, 1});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].x, 5);
  EXPECT_EQ(out[3].x, 0);
  EXPECT_EQ(out[4].x, 1);
  // The closing edge's points from index 6 round to index 1: 6, 7, 0, 1.
  const std::vector<Point> wrapped = smooth::wrapped_points(chain, 6, 1);
  ASSERT_EQ(wrapped.size(), 4u);
  EXPECT_EQ(wrapped[0].x, 6);
  EXPECT_EQ(wrapped[1].x, 7);
  EXPECT_EQ(wrapped[2].x, 0);
  EXPECT_EQ(wrapped[3].x, 1);
}

}  // namespace
}  // namespace scrivet_trace::fast
