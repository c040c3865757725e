/*
 * Checks the scribble effect, which fills a shape with one back-and-forth line. scribble_line
 * returns the centre line, whose points can be predicted, and scribble returns the outline of that
 * line drawn with a width. Most tests switch off all randomness and curvature through plain and
 * then compare exact positions. The anchor smoothing that rounds the turns is tested separately.
 */
#include "engine/effects/scribble.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace te = tindrel_effects;
namespace gp = tindrel_geom::path;
using tindrel_geom::Point;
using tl::json::Value;

namespace {

gp::PathData rect(double x0, double y0, double x1, double y1) { return gp::rect_path({x0, y0}, {x1, y1}); }
// With no variation, overlap or curviness the hatch is straight, evenly spaced by 10 and ends
// exactly on the shape's edge.
Value plain(double angle) {
  return Value::object({{"angle", Value(angle)}, {"spacing", Value(10)}, {"variation", Value(0)},
                        {"overlap", Value(0)}, {"curviness", Value(0)}});
}
// Reads the first subpath; an empty result throws here instead of passing as no points.
std::vector<Point> points(const gp::PathData& p) {
  std::vector<Point> out;
  for (const auto& a : p.subpaths.at(0).anchors) out.push_back(a.point);
  return out;
}

}  // namespace

TEST(SmoothAnchors, OpenCatmullRom) {
  const Point pts[3] = {{0, 0}, {10, 0}, {10, 10}};
  const auto a = te::util::smooth_anchors(pts, false, 1.0, 0, 3, 3);
  ASSERT_EQ(a.size(), 3u);
  // A Catmull-Rom handle is a sixth of the way from the previous to the next point: for the middle
  // one (10, 10)/6. An end point stands in for its own missing neighbour, so its handle follows
  // the single side it has.
  const double h = 10.0 / 6.0;
  EXPECT_NEAR(a[1].out.x - a[1].point.x, h, 1e-12);
  EXPECT_NEAR(a[1].out.y - a[1].point.y, h, 1e-12);
  EXPECT_NEAR(a[1].in.x - a[1].point.x, -h, 1e-12);
  EXPECT_NEAR(a[0].out.x, h, 1e-12);
  EXPECT_NEAR(a[0].out.y, 0, 1e-12);
  EXPECT_NEAR(a[2].out.y - 10, h, 1e-12);
  EXPECT_NEAR(a[2].out.x - 10, 0, 1e-12);
}

TEST(Scribble, SquareHatchedAsZigZag) {
  const auto line = te::stylize::scribble_line(rect(0, 0, 100, 100), {0, 0, 100, 100}, plain(0));
  const auto p = points(line);
  ASSERT_EQ(p.size(), 20u);
  // Ten lines at y = 5, 15 up to 95, half a spacing in from the edge, with two points each. Odd
  // lines run backwards, so that the end of one lies next to the start of the next.
  for (std::size_t k = 0; k < 10; ++k) {
    const double y = 5 + 10.0 * static_cast<double>(k);
    const bool odd = k % 2 == 1;
    EXPECT_NEAR(p[2 * k].y, y, 1e-9);
    EXPECT_NEAR(p[2 * k].x, odd ? 100 : 0, 1e-9);
    EXPECT_NEAR(p[2 * k + 1].x, odd ? 0 : 100, 1e-9);
  }
  const auto outline = te::stylize::scribble(rect(0, 0, 100, 100), {0, 0, 100, 100}, plain(0));
  ASSERT_FALSE(outline.subpaths.empty());
  const auto b = *gp::path_data_bounds(outline);
  // The line is 3 wide and so reaches 1.5 past its centre: x from -1.5 to 101.5, and y from 5 -
  // 1.5 to 95 + 1.5.
  EXPECT_NEAR(b.x0, -1.5, 1e-3);
  EXPECT_NEAR(b.x1, 101.5, 1e-3);
  EXPECT_NEAR(b.y0, 3.5, 1e-3);
  EXPECT_NEAR(b.y1, 96.5, 1e-3);
}

TEST(Scribble, VerticalAtNinetyDegrees) {
  const auto p = points(te::stylize::scribble_line(rect(0, 0, 100, 100), {0, 0, 100, 100}, plain(90)));
  ASSERT_EQ(p.size(), 20u);
  // At 90 degrees the two points of a line share x and lie the full height apart.
  EXPECT_NEAR(p[0].x, p[1].x, 1e-9);
  EXPECT_NEAR(std::fabs(p[0].y - p[1].y), 100, 1e-9);
}

TEST(Scribble, LineCountCapAndRing) {
  Value v = plain(0);
  v.set("spacing", Value(0.1));
  // A height of 10000 at such a small spacing would need far more lines; the count stops at 2000,
  // with two points each.
  EXPECT_EQ(points(te::stylize::scribble_line(rect(0, 0, 10, 10000), {0, 0, 10, 10000}, v)).size(), 4000u);
  auto ring = rect(0, 0, 100, 100);
  ring.subpaths.push_back(rect(25, 25, 75, 75).subpaths[0]);
  const auto p = points(te::stylize::scribble_line(ring, {0, 0, 100, 100}, plain(0)));
  // Lines through the hole have two spans; line 3 (odd) runs right to left.
  EXPECT_EQ(p.size(), 30u);
}

TEST(Scribble, SeedsVariationAndDegenerate) {
  auto with_seed = [](Value seed) {
    Value v = Value::object({{"seed", std::move(seed)}});
    return te::stylize::scribble_line(rect(0, 0, 50, 50), {0, 0, 50, 50}, v);
  };
  // Sign and fraction of the seed are dropped. Seed 8 differs from 7 because the default variation
  // is not zero.
  EXPECT_EQ(with_seed(Value(-7)), with_seed(Value(7)));
  EXPECT_EQ(with_seed(Value(7.9)), with_seed(Value(7)));
  EXPECT_NE(with_seed(Value(8)), with_seed(Value(7)));
  const auto straight = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {10, 10}}, false));
  EXPECT_TRUE(te::stylize::scribble(straight, {0, 0, 10, 10}, Value::object()).subpaths.empty());
  EXPECT_TRUE(te::stylize::scribble(gp::PathData{}, {0, 0, 0, 0}, Value::object()).subpaths.empty());
  Value one = plain(0);
  // A spacing as large as the square leaves a single line. It has two anchors and no turn to
  // round, so even a high curviness leaves the handle on its anchor.
  one.set("spacing", Value(100));
  one.set("curviness", Value(150));
  const auto two = te::stylize::scribble_line(rect(0, 0, 100, 100), {0, 0, 100, 100}, one);
  ASSERT_EQ(two.subpaths.at(0).anchors.size(), 2u);
  EXPECT_EQ(two.subpaths[0].anchors[0].out, two.subpaths[0].anchors[0].point);
}
