/*
 * Checks the two stages that turn a path into a calligraphic stroke. Paths are first flattened
 * into tracks, polylines with corner flags that can be sampled by arc length. The calligraphic
 * brush then produces outline nodes from a path, a nib and a stroke layer. Its variation has to be
 * repeatable, so the seed is derived from a name and the path rather than from changing state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/brush/calli.hpp"
#include "engine/brush/track.hpp"

namespace {

using namespace tindrel_brush;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using track::Point;
using track::Track;

CurvePath line(Point a, Point b) { return {CurveElement::move_to(a), CurveElement::line_to(b)}; }
CurvePath square(double s) {
  return {CurveElement::move_to({0, 0}), CurveElement::line_to({s, 0}), CurveElement::line_to({s, s}),
          CurveElement::line_to({0, s}), CurveElement::close_path()};
}

TEST(Track, Building) {
  EXPECT_TRUE(track::track_path({CurveElement::move_to({1, 1})}, 0.1).empty());
  // The points are 1e-10 apart and count as one, and a single point makes no track.
  EXPECT_FALSE(Track::from_polyline({{1, 1}, {1, 1 + 1e-10}}, false));
  auto tri = Track::from_polyline({{0, 0}, {4, 0}, {0, 3}, {0, 0}}, true);
  ASSERT_TRUE(tri);
  EXPECT_TRUE(tri->closed);
  // The closing point that repeats the first is kept in the list, so a triangle holds four points;
  // its sides are 4 + 5 + 3 = 12.
  EXPECT_EQ(tri->points.size(), 4u);
  EXPECT_DOUBLE_EQ(tri->length(), 12.0);
  auto two = Track::from_polyline({{0, 0}, {4, 0}, {0, 0}}, true);
  ASSERT_TRUE(two);
  // Going out and straight back leaves two distinct points, too few to enclose anything, so the
  // request to close is dropped along with the repeated end point.
  EXPECT_FALSE(two->closed);
  EXPECT_EQ(two->points.size(), 2u);

  auto sq = track::track_path(square(10), 0.1);
  ASSERT_EQ(sq.size(), 1u);
  for (bool c : sq[0].corners) EXPECT_TRUE(c);
  // The path nearly reverses at (5, 0). Such a U-turn must be flagged as a corner even though the
  // two directions lie almost on one line.
  auto u = Track::from_polyline({{0, 0}, {5, 0}, {0, 0 + 1e-6}}, false);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->corners[1]);
}

// How an element path splits into tracks: a close-path ends its polyline, and whatever follows
// without a move-to starts the next one at its own first point.
TEST(Track, ElementPathsSplitIntoTracks) {
  using E = CurveElement;
  struct Row {
    const char* what;
    CurvePath path;
    std::vector<std::pair<bool, double>> tracks;  // closed, length
  } rows[] = {
      {"line-to after close-path",
       {E::move_to({0, 0}), E::line_to({10, 0}), E::line_to({10, 10}), E::close_path(), E::line_to({20, 20}),
        E::line_to({30, 20})},
       {{true, 20 + std::sqrt(200.0)}, {false, 10}}},
      {"a lone line-to after close-path makes no track",
       {E::move_to({0, 0}), E::line_to({10, 0}), E::line_to({10, 10}), E::close_path(), E::line_to({20, 20})},
       {{true, 20 + std::sqrt(200.0)}}},
      {"two move-tos", {E::move_to({0, 0}), E::line_to({3, 4}), E::move_to({10, 0}), E::line_to({10, 2})},
       {{false, 5}, {false, 2}}},
      {"all points within 1e-9", {E::move_to({1, 1}), E::line_to({1, 1 + 1e-10}), E::line_to({1, 1})}, {}},
  };
  // The triangle measures 10 + 10 + sqrt(200). In the first row the stray part is 10 long, from
  // (20, 20) to (30, 20): the stretch from the sub-path's start to (20, 20) is not counted.
  for (const auto& row : rows) {
    const auto got = track::track_path(row.path, 0.1);
    ASSERT_EQ(got.size(), row.tracks.size()) << row.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].closed, row.tracks[i].first) << row.what << " " << i;
      EXPECT_NEAR(got[i].length(), row.tracks[i].second, 1e-9) << row.what << " " << i;
    }
  }
  // A curve after a close-path starts its polyline at its first chord's end, the curve itself
  // drawn from the sub-path's start.
  const auto curved = track::track_path(
      {E::move_to({0, 0}), E::line_to({10, 0}), E::line_to({10, 10}), E::close_path(), E::quad_to({5, 10}, {0, 20})}, 0.01);
  ASSERT_EQ(curved.size(), 2u);
  EXPECT_GT(curved[1].points.front().y, 0.0);
  EXPECT_EQ(curved[1].points.back(), (Point{0, 20}));
}

// Distances outside an open track continue in a straight line past its ends. On a closed track
// they wrap by the perimeter, here 4 * 2.5 = 10, so 23 lands on 3 and -1 on 9.
TEST(Track, Sampling) {
  auto open = Track::from_polyline({{0, 0}, {10, 0}}, false);
  ASSERT_TRUE(open);
  EXPECT_DOUBLE_EQ(open->sample_at(-2).position.x, -2.0);
  EXPECT_DOUBLE_EQ(open->sample_at(12).position.x, 12.0);
  auto closed = Track::from_polyline({{0, 0}, {2.5, 0}, {2.5, 2.5}, {0, 2.5}}, true);
  ASSERT_TRUE(closed);
  auto a = closed->sample_at(23), b = closed->sample_at(3);
  EXPECT_NEAR(a.position.x, b.position.x, 1e-12);
  EXPECT_NEAR(a.position.y, b.position.y, 1e-12);
  auto c = closed->sample_at(-1), d = closed->sample_at(9);
  EXPECT_NEAR(c.position.x, d.position.x, 1e-12);
  EXPECT_NEAR(c.position.y, d.position.y, 1e-12);
}

// Coordinates enter the seed in steps of 1/64, so tiny differences do not reseed a stroke. 0.01 *
// 64 = 0.64 rounds to 1, and -0.0078125 * 64 = -0.5 rounds away from zero to -1.
TEST(Track, SeedAndRandom) {
  EXPECT_EQ(track::stroke_seed("", {}), 0xcbf29ce484222325ull);
  // 0.01 quantises to 1 and -0.0078125 to -1: both seeds equal those of the integer words.
  EXPECT_EQ(track::stroke_seed("", {CurveElement::move_to({0.01, -0.0078125})}),
            track::stroke_seed("", {CurveElement::move_to({1.0 / 64, -1.0 / 64})}));
  EXPECT_NE(track::stroke_seed("a", line({0, 0}, {1, 1})), track::stroke_seed("b", line({0, 0}, {1, 1})));
  track::StrokeRng r1(7), r2(7);
  // A range of zero width still uses up one draw. The two generators therefore agree again after
  // r2 skips one, and later values do not shift when a range happens to be empty.
  EXPECT_EQ(r1.range(3, 3), 3.0);
  r2.next_unit();
  EXPECT_EQ(r1.next_unit(), r2.next_unit());
  for (int i = 0; i < 100; ++i) {
    const double u = r1.next_unit();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

tindrel_doc::StrokeLayer black_stroke() {
  return tindrel_doc::appearance::new_stroke_layer(tindrel_color::SolidPaint{Color::rgb(0, 0, 0), {}, 1.0f}, 1.0);
}

TEST(Calligraphic, StraightLineOutline) {
  Calligraphic c;
  c.size = 10;
  auto nodes = calli::calligraphic_brush(c, line({0, 0}, {100, 0}), 1.0, black_stroke(), "pen");
  ASSERT_EQ(nodes.size(), 1u);
  const auto& p = std::get<tindrel_doc::node::kind::Path>(nodes[0].kind);
  ASSERT_EQ(p.data.subpaths.size(), 1u);
  const auto& a = p.data.subpaths[0].anchors;
  // The outline is one ring: two points for each long side and fifteen for each rounded end, 34 in
  // total.
  ASSERT_EQ(a.size(), 2u + 15 + 2 + 15);
  EXPECT_NEAR(std::abs(a[0].point.y), 5.0, 1e-9);
  // This is the distance to the line segment: the overshoot past either end combined with the
  // height. A point at (103, 4) gives hypot(3, 4) = 5, exactly half the nib size.
  for (const auto& an : a) EXPECT_LE(std::hypot(std::max({0.0, an.point.x - 100, -an.point.x}), an.point.y), 5 + 1e-9);
  EXPECT_TRUE(calli::calligraphic_brush(c, {CurveElement::move_to({0, 0})}, 1.0, black_stroke(), "pen").empty());
}

TEST(Calligraphic, ClosedSquareAndRepeatability) {
  Calligraphic c;
  auto nodes = calli::calligraphic_brush(c, square(20), 1.0, black_stroke(), "pen");
  ASSERT_EQ(nodes.size(), 1u);
  const auto& p = std::get<tindrel_doc::node::kind::Path>(nodes[0].kind);
  // A closed track gives two rings, one on either side of the path, instead of one ring with end
  // caps.
  ASSERT_EQ(p.data.subpaths.size(), 2u);
  // Four corners of ten stations plus the repeated first point's fan.
  EXPECT_EQ(p.data.subpaths[0].anchors.size(), 5u * 10);

  // With variation switched on, the same name and path must still give identical outlines.
  c.variation = {30, 50, 2};
  auto x = calli::calligraphic_brush(c, line({0, 0}, {50, 10}), 1.0, black_stroke(), "v");
  auto y = calli::calligraphic_brush(c, line({0, 0}, {50, 10}), 1.0, black_stroke(), "v");
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(std::get<tindrel_doc::node::kind::Path>(x[0].kind).data,
            std::get<tindrel_doc::node::kind::Path>(y[0].kind).data);
}

TEST(Calligraphic, Pressure) {
  Calligraphic c;
  c.angle = 170;
  c.variation = {30, 0, 0};
  c.modes = std::array{VariationMode::pressure, VariationMode::fixed, VariationMode::fixed};
  auto v = calli::nib_values_at_pressure(c, {170, 100, 3}, 1.0);
  // Full pressure adds the whole variation, 170 + 30 = 200, which is held at 180. Half pressure is
  // neutral and leaves 170 as it is.
  EXPECT_EQ(v.angle, 180.0);
  EXPECT_EQ(calli::nib_values_at_pressure(c, {170, 100, 3}, 0.5).angle, 170.0);
  c.size = 0;
  // A nib size of zero is raised to 0.05, so the brush below still has an outline to draw.
  EXPECT_EQ(calli::nib_values_at_pressure(c, {170, 100, 0}, 0.5).size, 0.05);
  // The angle depends on pressure, so a straight line may be split into steps. The limit allows
  // 1025 stations on both sides plus two ends of fifteen points.
  auto nodes = calli::calligraphic_brush(c, line({0, 0}, {100, 0}), 1.0, black_stroke(), "p");
  ASSERT_EQ(nodes.size(), 1u);
  // Stepped stations stay bounded per segment.
  EXPECT_LE(std::get<tindrel_doc::node::kind::Path>(nodes[0].kind).data.subpaths[0].anchors.size(), 2u * 1025 + 30);
}

}  // namespace
