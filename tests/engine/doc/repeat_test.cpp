/*
 * Checks the transforms that live::repeat_layout returns for radial, grid and mirror repeats. Each
 * test fills in a kind record, hands it over with the content bounds and pushes known points
 * through the returned Affine values, so most expectations are positions and not matrix entries. y
 * grows downward here, so moving up lowers y.
 */
#include "engine/doc/repeat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tindrel_doc;
using namespace tindrel_doc::node;

namespace {
Point at(const Affine& t, Point p) { return t.apply(p); }
void expect_point(Point p, double x, double y) {
  EXPECT_NEAR(p.x, x, 1e-9);
  EXPECT_NEAR(p.y, y, 1e-9);
}
}  // namespace

TEST(RepeatLayout, RadialSteps) {
  struct Row {
    std::uint32_t n;
    double start, end;
    std::vector<double> angles;
  };
  // A full turn divides by n (360 / 4 = 90) because its end falls on its start, while a partial
  // sweep divides by n - 1 (90 / 2 = 45) and includes both ends. Zero instances still yield one,
  // at the start angle.
  const std::vector<Row> rows = {{4, 0, 360, {0, 90, 180, 270}}, {3, 0, 90, {0, 45, 90}}, {0, 30, 90, {30}}};
  const Rect content{-1, -11, 1, -9};  // centre (0, -10): straight up from the origin
  for (const auto& r : rows) {
    repeat_kind::Radial k;
    k.instances = r.n;
    k.radius = 10;
    k.startAngle = r.start;
    k.endAngle = r.end;
    const auto ts = live::repeat_layout(k, content);
    ASSERT_EQ(ts.size(), r.angles.size());
    for (std::size_t i = 0; i < ts.size(); ++i) {
      const double th = r.angles[i] * std::numbers::pi / 180.0;
      expect_point(at(ts[i], {0, -10}), 10 * std::sin(th), -10 * std::cos(th));
    }
  }
}

TEST(RepeatLayout, RadialCentreOnCentreMovesUp) {
  repeat_kind::Radial k;
  k.instances = 1;
  k.radius = 10;
  k.center = {5, 5};
  const auto ts = live::repeat_layout(k, Rect{4, 4, 6, 6});
  ASSERT_EQ(ts.size(), 1u);
  // Content and repeat centre coincide, so they give no direction; the radius of 10 then goes
  // straight up, 5 - 10 = -5.
  expect_point(at(ts[0], {5, 5}), 5, -5);
}

TEST(RepeatLayout, Grid) {
  repeat_kind::Grid g;  // rows 0, cols 0: one identity instance
  auto one = live::repeat_layout(g, Rect{0, 0, 10, 10});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], Affine::identity());

  g.rows = 2;
  g.cols = 2;
  g.hSpacing = 2;
  g.vSpacing = 2;
  g.gridType = static_cast<std::uint8_t>(live::TileType::HexByRow);
  auto hex = live::repeat_layout(g, Rect{0, 0, 10, 10});
  ASSERT_EQ(hex.size(), 4u);
  // Index 2 is row 1, column 0. With a pitch of 10 + 2 = 12 it shifts right by half (6) and down
  // by three quarters (9).
  expect_point(at(hex[2], {0, 0}), 6, 9);

  g.gridType = static_cast<std::uint8_t>(live::TileType::Grid);
  g.rows = 1;
  g.flipCols = true;
  auto flip = live::repeat_layout(g, Rect{0, 0, 10, 10});
  ASSERT_EQ(flip.size(), 2u);
  expect_point(at(flip[1], {0, 0}), 10 + 12, 0);  // mirrored about x = 5, then moved by W = 12
  expect_point(at(flip[1], {10, 3}), 12, 3);

  g.gridType = static_cast<std::uint8_t>(live::TileType::BrickByRow);
  g.gridShift = 0.25;
  g.flipCols = false;
  g.rows = 2;
  g.cols = 1;
  auto brick = live::repeat_layout(g, Rect{0, 0, 10, 10});
  // The second row moves right by 0.25 of the pitch 12, which is 3.
  expect_point(at(brick[1], {0, 0}), 3, 12);
}

TEST(RepeatLayout, Mirror) {
  repeat_kind::Mirror m;
  m.center = {0, 5};
  const auto ts = live::repeat_layout(m, std::nullopt);
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[0], Affine::identity());
  // The default axis is horizontal through y = 5, so 1 becomes 2 * 5 - 1 = 9.
  expect_point(at(ts[1], {3, 1}), 3, 9);
}

TEST(RepeatLayout, DegreesConvertTimesPiOver180) {
  // 3 * pi / 180 and 3 * (pi / 180) differ in the last bit; the layout takes the constant.
  constexpr double kRad = std::numbers::pi / 180.0;
  repeat_kind::Radial k;
  k.instances = 1;
  k.startAngle = 3;
  const auto radial = live::repeat_layout(k, Rect{-1, -11, 1, -9});
  ASSERT_EQ(radial.size(), 1u);
  EXPECT_EQ(radial[0].a, std::cos(3 * kRad));
  EXPECT_EQ(radial[0].b, std::sin(3 * kRad));
  repeat_kind::Mirror m;
  m.angle = 3;
  const auto mirror = live::repeat_layout(m, std::nullopt);
  ASSERT_EQ(mirror.size(), 2u);
  // A reflection across an axis at 3 degrees holds the cosine and sine of twice that angle.
  EXPECT_EQ(mirror[1].a, std::cos(6 * kRad));
  EXPECT_EQ(mirror[1].b, std::sin(6 * kRad));
}
