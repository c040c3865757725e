#include <gtest/gtest.h>

#include <cmath>

#include "engine/pathops/boolean.hpp"
#include "engine/pathops/fit.hpp"
#include "tests/engine/pathops/helpers.hpp"

namespace b = tindrel_pathops::boolean;
using namespace pathops_test;
using b::CurvePiece;
using tindrel_geom::CurveElement;

namespace {

gp::CurvePath closed_polyline(const std::vector<Point>& pts) {
  gp::CurvePath c{CurveElement::move_to(pts[0])};
  for (std::size_t i = 1; i < pts.size(); ++i) c.push_back(CurveElement::line_to(pts[i]));
  c.push_back(CurveElement::close_path());
  return c;
}

CurvePiece line(Point a, Point c) { return {a, a, c, c, true}; }

}  // namespace

TEST(ContourOutput, SliversAreDropped) {
  const b::SourceCurves none;
  EXPECT_FALSE(b::contour_output(closed_polyline({{0, 0}, {10, 0}}), none));  // there and back: area 0
  EXPECT_FALSE(b::contour_output(closed_polyline({{0, 0}, {100, 0}, {100, 0.004}, {0, 0.004}}), none));
  EXPECT_TRUE(b::contour_output(closed_polyline({{0, 0}, {100, 0}, {100, 0.1}, {0, 0.1}}), none));
}

TEST(ContourOutput, StraightRunsMergeWithinHalfTheTolerance) {
  b::SourceCurves src;  // tolerance 0.01, no input vertices
  EXPECT_EQ(b::refit_pieces({line({0, 0}, {5, 0.004}), line({5, 0.004}, {10, 0})}, false, src).size(), 1u);
  EXPECT_EQ(b::refit_pieces({line({0, 0}, {5, 0.006}), line({5, 0.006}, {10, 0})}, false, src).size(), 2u);
  // Collinear lines stay apart at an input vertex.
  src.vertices = {{5, 0}};
  EXPECT_EQ(b::refit_pieces({line({0, 0}, {5, 0}), line({5, 0}, {10, 0})}, false, src).size(), 2u);
  src.vertices.clear();
  EXPECT_EQ(b::refit_pieces({line({0, 0}, {5, 0}), line({5, 0}, {10, 0})}, false, src).size(), 1u);
  // Pieces no bigger than 1e-9 (width plus height of their control box) go when no chord exceeds 1.
  EXPECT_TRUE(b::refit_pieces({line({0, 0}, {4e-10, 0}), line({4e-10, 0}, {0, 4e-10})}, true, src).empty());
}

TEST(ContourOutput, PiecesToSubPath) {
  const std::vector<CurvePiece> one{line({0, 0}, {1, 0})};
  EXPECT_FALSE(b::pieces_to_sub_path(one, true));
  const auto open = b::pieces_to_sub_path(one, false);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->anchors.size(), 2u);
  EXPECT_FALSE(open->closed);
  // A curved piece hands its controls to the anchors on both sides.
  const CurvePiece c{{0, 0}, {1, 1}, {2, 1}, {3, 0}, false};
  const auto sp = b::pieces_to_sub_path({c, line({3, 0}, {0, 0})}, true);
  ASSERT_TRUE(sp);
  EXPECT_EQ(sp->anchors[0].out, (Point{1, 1}));
  EXPECT_EQ(sp->anchors[1].in, (Point{2, 1}));
  EXPECT_EQ(sp->anchors[1].out, (Point{3, 0}));
  EXPECT_EQ(sp->anchors[0].in, (Point{0, 0}));
}

TEST(ContourOutput, CutSourceCubicComesBackWhole) {
  const tindrel_geom::CubicBez src{{0, 0}, {10, 20}, {30, 20}, {40, 0}};
  const gp::CurvePath in{CurveElement::move_to(src.p0), CurveElement::cubic_to(src.p1, src.p2, src.p3),
                         CurveElement::close_path()};
  const auto source = b::build_source_curves({&in});
  // The library's pieces of the curve: three sub-curves, then the closing line.
  gp::CurvePath cut{CurveElement::move_to(src.p0)};
  for (auto [t0, t1] : {std::pair{0.0, 0.3}, {0.3, 0.55}, {0.55, 1.0}}) {
    const auto q = tindrel_geom::subsegment(src, t0, t1);
    cut.push_back(CurveElement::cubic_to(q.p1, q.p2, t1 == 1.0 ? src.p3 : q.p3));
  }
  cut.push_back(CurveElement::close_path());
  const auto sp = b::contour_output(cut, source);
  ASSERT_TRUE(sp);
  ASSERT_EQ(sp->anchors.size(), 2u);
  const auto seg = gp::sub_path_segment(*sp, sp->anchors[0].point == src.p0 ? 0 : 1);
  EXPECT_LT((seg.p1 - src.p1).hypot(), 1e-9);
  EXPECT_LT((seg.p2 - src.p2).hypot(), 1e-9);
}

TEST(FitCubic, StraightSamplesGiveThirds) {
  std::vector<Point> s;
  for (int i = 0; i <= 10; ++i) s.push_back({i * 1.0, 0});
  const auto f = tindrel_pathops::fit::fit_cubic(s, {1, 0}, {1, 0});
  EXPECT_NEAR(f.curve.p1.x, 10.0 / 3, 1e-9);
  EXPECT_NEAR(f.curve.p2.x, 20.0 / 3, 1e-9);
  EXPECT_NEAR(f.max_error, 0.0, 1e-12);
  EXPECT_EQ(tindrel_pathops::fit::fit_cubic({}, {1, 0}, {1, 0}).curve, (tindrel_geom::CubicBez{}));
}

TEST(SweepInput, EpsilonAndSnapping) {
  EXPECT_EQ(b::sweep_epsilon({}), 1e-6);
  const gp::CurvePath big{CurveElement::move_to({1e9, 0})};
  EXPECT_NEAR(b::sweep_epsilon({&big}), 1e9 * 0x1p-52 * 64, 1e-20);
  // Small coordinates leave it at 1e-6, whatever the shape's size.
  for (double size : {7e-304, 1.2e-6, 1.0, 7e7}) {
    const gp::CurvePath speck{CurveElement::move_to({0, 0}), CurveElement::line_to({size, size})};
    EXPECT_EQ(b::sweep_epsilon({&speck}), 1e-6) << size;
  }
  gp::CurvePath p{CurveElement::move_to({0, 0}), CurveElement::line_to({1, 6e-7}), CurveElement::line_to({2, 1.2e-6}),
                  CurveElement::close_path()};
  gp::CurvePath q{CurveElement::move_to({0, 0}), CurveElement::cubic_to({1, 5e-7}, {2, 3}, {3, 3})};
  b::snap_y({&p, &q}, 1e-6);
  EXPECT_EQ(p[1].p[0].y, 0.0);
  EXPECT_EQ(p[2].p[0].y, 1.2e-6);
  EXPECT_EQ(q[1].p[0].y, 0.0);  // a control 5e-7 above its start moves onto it
  gp::CurvePath apart{CurveElement::move_to({0, 0}), CurveElement::line_to({1, 1e-6})};
  b::snap_y({&apart}, 1e-6);
  EXPECT_EQ(apart[1].p[0].y, 1e-6);
  // A height of +0 where -0 was kept of the two equal values snaps to -0, not to the next height up.
  gp::CurvePath zeros{CurveElement::move_to({0, -0.0}), CurveElement::line_to({1, 0.0}), CurveElement::line_to({1, 5}),
                      CurveElement::close_path()};
  b::snap_y({&zeros}, 1e-6);
  EXPECT_EQ(zeros[1].p[0].y, 0.0);
  EXPECT_EQ(zeros[2].p[0].y, 5.0);
}

TEST(SweepInput, SourceCurves) {
  // A quad whose control lies on the chord is straight: a vertex but no curve.
  const gp::CurvePath p{CurveElement::move_to({0, 0}), CurveElement::quad_to({1, 0}, {2, 0}),
                        CurveElement::cubic_to({5, 5}, {5, 5}, {0, 0}), CurveElement::close_path()};
  const auto s = b::build_source_curves({&p});
  EXPECT_EQ(s.vertices.size(), 2u);
  ASSERT_EQ(s.curves.size(), 1u);  // p0 == p3 with a pulled control is a curve
  EXPECT_GE(s.max_width, 2e-6);
  EXPECT_EQ(s.tolerance, 0.01);
  const auto in = b::build_sweep_input({{gp::CurvePath{}, b::FillRule::EvenOdd}, {gp::CurvePath{}, b::FillRule::NonZero}});
  ASSERT_TRUE(in);
  EXPECT_EQ(in->fill_rules.size(), 2u);
  EXPECT_TRUE(in->source.vertices.empty());
  // An open subpath of two anchors runs there and back; one anchor gives nothing.
  auto two = gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}, {1, 0}}, false));
  EXPECT_EQ(b::sweep_bezpath(two).size(), 4u);
  EXPECT_TRUE(b::sweep_bezpath(gp::path_data_from_sub_path(gp::sub_path_from_points({{0, 0}}, false))).empty());
}
