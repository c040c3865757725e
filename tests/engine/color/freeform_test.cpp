/*
 * Checks freeform gradients, where coloured points and lines blend across an area. build_field
 * prepares the description once, turning spreads into radii and lines into short weighted
 * segments; blend_at then evaluates one position and rasterize a run of pixels. The remaining
 * tests convert between ordinary gradient stops and freeform points. Expected colours are worked
 * out by hand from inverse-square weights.
 */
#include "engine/color/freeform.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/color/ops.hpp"

using namespace tindrel_color;
using namespace tindrel_color::freeform;

namespace {
FreeformPoint pt(double x, double y, Color c, float opacity = 1.0f, float spread = 0.0f) {
  return FreeformPoint{{x, y}, c, opacity, spread};
}
Rgb3 rgb_of(const Color& c) { return color_to_rgb(c); }
void expect4(const std::array<float, 4>& got, const std::array<float, 4>& want, float tol = 1e-6f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}
}  // namespace

TEST(FreeformField, EmptyFieldIsTransparent) {
  auto f = build_field(Freeform{}, 50, rgb_of);
  expect4(blend_at(f, 3, 4), {0, 0, 0, 0}, 0);
  std::vector<std::uint32_t> px;
  // The last three numbers are the row width and a half-open pixel range, so 0 to 4 at width 2
  // fills two rows.
  rasterize(f, 0, 0, 1, 1, 2, 0, 4, PixelForm::Premultiplied, px);
  EXPECT_EQ(px, (std::vector<std::uint32_t>(4, 0u)));
}

TEST(FreeformField, SinglePointEverywhere) {
  Freeform ff;
  ff.points.push_back(pt(5, 5, Color::rgb(0.2f, 0.4f, 0.6f), 0.7f));
  auto f = build_field(ff, 100, rgb_of);
  // Weights are divided by their sum, so a lone point gives its full colour and opacity at any
  // distance.
  for (auto [x, y] : {std::pair{5.0, 5.0}, std::pair{90.0, -3.0}})
    expect4(blend_at(f, x, y), {0.2f, 0.4f, 0.6f, 0.7f});
}

TEST(FreeformField, TwoPointsByInverseSquare) {
  Freeform ff;
  ff.points = {pt(0, 0, Color::rgb(1, 0, 0)), pt(10, 0, Color::rgb(0, 0, 1))};
  auto f = build_field(ff, 5, rgb_of);
  // The distances are 2.5 and 7.5, so the weights 1/6.25 and 1/56.25 stand 9 to 1.
  expect4(blend_at(f, 2.5, 0), {0.9f, 0, 0.1f, 1});
  expect4(blend_at(f, 5, 0), {0.5f, 0, 0.5f, 1});
  // Closer than epsilon the point's own colour is returned exactly, which avoids dividing by a
  // distance near zero.
  expect4(blend_at(f, 1e-9, 0), {1, 0, 0, 1}, 0);
}

TEST(FreeformField, SpreadZoneTakesThePointsOwnColour) {
  Freeform ff;
  ff.points = {pt(0, 0, Color::rgb(1, 0, 0), 1, 0.5f), pt(200, 0, Color::rgb(0, 0, 1))};
  auto f = build_field(ff, 100, rgb_of);
  // A spread is a fraction of the scale passed to build_field: 0.5 * 100 = 50. The position (30,
  // 20) is about 36 away, well inside.
  EXPECT_EQ(f.points[0].radius, 50.0);
  expect4(blend_at(f, 30, 20), {1, 0, 0, 1}, 0);
}

TEST(FreeformField, EdgeOfASpreadTakesTheLimitColour) {
  Freeform ff;
  ff.points = {pt(0, 0, Color::rgb(1, 0, 0), 1, 0.5f), pt(100, 0, Color::rgb(0, 0, 1))};
  auto f = build_field(ff, 10, rgb_of);  // red covers the disc of radius 5
  expect4(blend_at(f, 5, 0), {1, 0, 0, 1}, 0);
  // Distance is measured from the edge of the disc, so just outside it red still outweighs blue
  // and the colour does not jump.
  auto near = blend_at(f, 5.000001, 0);
  EXPECT_NEAR(near[0], 1.0f, 1e-6);
}

// The segment parameter is rounded to 32 bits before the foot point and the radius use it: on a
// long line of no spread, a position on the line lies a little off the rounded foot point, so the
// far point still adds its (tiny) share.
TEST(FreeformField, SegmentParameterIsRoundedToSinglePrecision) {
  FreeformField f;
  f.epsilon = 1e-9;
  f.points = {FieldPoint{{5e5, 100}, 0, 0, 0, 1, 1}};
  f.segments = {FieldSegment{FieldPoint{{0, 0}, 0, 1, 0, 0, 1}, FieldPoint{{1e6, 0}, 0, 1, 0, 0, 1}, 1.0}};
  const double x = 1e6 / 3;
  // In single precision 1/3 is about 0.33333334, which moves the foot point roughly 0.01 along the
  // line, far more than epsilon.
  const double t = x / 1e6, foot = 1e6 * double(static_cast<float>(t));
  ASSERT_GT(std::fabs(foot - x), 1e-3);  // off the line by more than epsilon
  const auto c = blend_at(f, x, 0);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_GT(c[2], 0.0f);  // the outer blend: the blue point takes part
  EXPECT_LT(c[2], 1e-9f);
}

TEST(FreeformField, Lines) {
  Freeform ff;
  ff.points = {pt(0, 0, Color::rgb(1, 0, 0)), pt(10, 0, Color::rgb(0, 1, 0)), pt(20, 5, Color::rgb(0, 0, 1))};
  // The second line names a point that does not exist and the third has a single point, so neither
  // yields a curve.
  ff.lines = {{0, 1, 2}, {0, 7}, {1}};
  auto spans = line_spans(ff, 0);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0][0], (Point{0, 0}));
  // The control point is a sixth of the way between the neighbours: (10 - 0) / 6, with the missing
  // neighbour replaced by the start itself.
  EXPECT_NEAR(spans[0][1].x, 10.0 / 6, 1e-12);  // the first point repeated before the start
  EXPECT_TRUE(line_spans(ff, 1).empty());
  auto f = build_field(ff, 10, rgb_of);
  // Two spans of sixteen steps give 32 segments. Their weights add up to 1, so a line counts as
  // much as one point however finely it is cut.
  ASSERT_EQ(f.segments.size(), 32u);  // 33 samples of the first line; the others give nothing
  double total = 0;
  for (const auto& s : f.segments) total += s.weight;
  EXPECT_NEAR(total, 1.0, 1e-12);
  EXPECT_EQ(f.segments.front().start.position, (Point{0, 0}));
  EXPECT_EQ(f.segments.back().end.position, (Point{20, 5}));
  // On the line itself (within epsilon) only the features that touch it count.
  auto on = blend_at(f, 10, 0);
  EXPECT_NEAR(on[1], 1.0f, 1e-6);
}

TEST(FreeformField, PixelForms) {
  Freeform ff;
  ff.points.push_back(pt(0, 0, Color::rgb(1, 0.5f, 0), 0.5f));
  auto f = build_field(ff, 1, rgb_of);
  std::vector<std::uint32_t> pre, straight;
  rasterize(f, 0, 0, 1, 1, 3, 1, 3, PixelForm::Premultiplied, pre);
  rasterize(f, 0, 0, 1, 1, 3, 0, 1, PixelForm::Straight, straight);
  // Colour is multiplied by opacity before rounding: red 0.5 * 255 gives 0x80 and green 0.25 * 255
  // gives 0x40. The straight form keeps 0xFF and 0x80.
  EXPECT_EQ(pre, (std::vector<std::uint32_t>{0x80004080u, 0x80004080u}));
  EXPECT_EQ(straight, (std::vector<std::uint32_t>{0x800080FFu}));
}

TEST(FreeformDefaults, PointsOverBounds) {
  GradientStop a, b;
  a.color = Color::rgb(0, 0, 0);
  a.offset = 0;
  b.color = Color::rgb(1, 1, 1);
  b.offset = 1;
  std::vector<GradientStop> stops{a, b};
  Freeform ff = default_points(stops, {10, 20, 310, 120});
  // A box of 300 by 100 gets four columns and two rows, with points at cell centres. The second
  // row runs backwards, so consecutive points stay neighbours and the gradient snakes through the
  // box.
  const Point want[] = {{37.5, 25}, {112.5, 25}, {187.5, 25}, {262.5, 25},
                        {262.5, 75}, {187.5, 75}, {112.5, 75}, {37.5, 75}};
  ASSERT_EQ(ff.points.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(ff.points[i].at, (Point{want[i].x + 10, want[i].y + 20}));
    EXPECT_FLOAT_EQ(ff.points[i].color.c[0], static_cast<float>(i) / 7.0f);
    EXPECT_EQ(ff.points[i].spread, 0.0f);
  }
  EXPECT_TRUE(ff.lines.empty());
  EXPECT_EQ(default_points(stops, {0, 0, 150, 100}).points.size(), 6u);
  EXPECT_EQ(default_points(stops, {0, 0, 120, 100}).points.size(), 4u);
  // A tall box has two columns and four rows of 75. The third point starts the second row from the
  // right, at 75 + 37.5 = 112.5.
  EXPECT_EQ(default_points(stops, {0, 0, 100, 300}).points[2].at, (Point{75, 112.5}));
  const Freeform named = points_from_gradient({10, 20, 310, 120}, stops);
  ASSERT_EQ(named.points.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(named.points[i].at, ff.points[i].at) << i;
  EXPECT_EQ(points_from_gradient({0, 0, 100, 100}, stops).points.size(), 4u);
  // An empty box still gets the smallest grid, with its four points in practically the same place.
  Freeform zero = default_points(stops, {5, 5, 5, 5});
  ASSERT_EQ(zero.points.size(), 4u);
  EXPECT_NEAR(zero.points[3].at.x, 5.0, 1e-9);
}

TEST(FreeformDefaults, StopsFromPoints) {
  auto none = stops_from_points({});
  // An empty list falls back to white and black, and a single point is repeated, so there are two
  // stops to draw between.
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].color, Color::rgb(1, 1, 1));
  EXPECT_EQ(none[1].color, Color::rgb(0, 0, 0));
  auto one = stops_from_points({pt(0, 0, Color::gray(0.3f), 0.4f)});
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1].offset, 1.0f);
  EXPECT_EQ(one[1].opacity, 0.4f);
  auto three = stops_from_points({pt(0, 0, Color::gray(0)), pt(0, 0, Color::gray(1)), pt(0, 0, Color::gray(0.5f))});
  ASSERT_EQ(three.size(), 3u);
  // Offsets follow the order of the points, not their positions: the three share one place and
  // still get 0, 0.5 and 1.
  EXPECT_EQ(three[1].offset, 0.5f);
  EXPECT_EQ(three[2].color, Color::gray(0.5f));
  EXPECT_EQ(three[2].midpoint, 0.5f);
  EXPECT_FALSE(three[2].swatch);
}
