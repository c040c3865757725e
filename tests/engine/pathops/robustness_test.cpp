// Hostile and degenerate input: every operation returns (no crash, no endless loop, no unbounded
// growth) with a sensible or empty result.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "engine/pathops/arrowheads.hpp"
#include "engine/pathops/offset.hpp"
#include "engine/pathops/pathfinder.hpp"
#include "tests/engine/pathops/helpers.hpp"

namespace b = tindrel_pathops::boolean;
namespace pf = tindrel_pathops::pathfinder;
namespace off = tindrel_pathops::offset;
using namespace pathops_test;
using b::BooleanOp;
using b::FillRule;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every operation over one operand and a square.
void run_all(const gp::PathData& p) {
  const auto sq = square(0, 0, 10);
  for (auto op : {BooleanOp::Union, BooleanOp::Intersection, BooleanOp::Difference, BooleanOp::Xor}) {
    (void)b::combine_paths(p, FillRule::NonZero, sq, FillRule::EvenOdd, op);
    (void)b::combine_paths(sq, FillRule::EvenOdd, p, FillRule::NonZero, op);
  }
  for (const auto& k : pf::kKinds)
    (void)pf::apply(k.kind, {{p, 1, FillRule::EvenOdd}, {sq, 2, FillRule::NonZero}, {p, 3, FillRule::NonZero}});
  (void)off::offset_path(p, 1.5, off::JoinKind::Round, 4);
  (void)off::offset_path(p, -1.5, off::JoinKind::Miter, 4);
  (void)tindrel_pathops::unite_outlines({gp::path_data_to_curve_path(p), gp::path_data_to_curve_path(sq)});
}

}  // namespace

TEST(Robustness, NonFiniteAnywhere) {
  for (double bad : {kNan, kInf, -kInf}) {
    for (int where = 0; where < 4; ++where) {
      auto c = circle(5, 5, 4);
      auto& a = c.subpaths[0].anchors[1];
      (where == 0 ? a.point.x : where == 1 ? a.point.y : where == 2 ? a.in.x : a.out.y) = bad;
      run_all(c);
      if (where < 2) {
        EXPECT_TRUE(b::combine_paths(c, FillRule::NonZero, square(0, 0, 1), FillRule::NonZero, BooleanOp::Union).subpaths.empty());
        EXPECT_TRUE(off::offset_path(c, 1, off::JoinKind::Round, 4).subpaths.empty());
      }
    }
  }
  EXPECT_TRUE(off::offset_path(square(0, 0, 1), kInf, off::JoinKind::Round, 4).subpaths.empty());
  EXPECT_TRUE(off::offset_path(square(0, 0, 1), 1, off::JoinKind::Round, kNan).subpaths.size() == 1);
}

TEST(Robustness, Degenerate) {
  const std::vector<gp::PathData> cases = {
      {},
      polygon({{1, 1}}),
      polygon({{1, 1}, {1, 1}}),
      polygon({{1, 1}, {1, 1}, {1, 1}, {1, 1}}),
      polygon({{0, 0}, {5, 5}, {10, 10}}),                 // collinear
      polygon({{0, 0}, {10, 0}, {10, 1e-12}, {0, 1e-12}}),  // thinner than the epsilon
      polygon({{0, 0}, {1e-9, 0}, {1e-9, 1e-9}}),           // smaller than the epsilon
      polygon({{-1e15, -1e15}, {1e15, -1e15}, {0, 1e15}}),  // huge
      polygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}}),        // bow tie
      polygon({{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}}),  // touching itself at a vertex
      polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}),  // drawn twice
  };
  for (const auto& c : cases) run_all(c);
  // A cubic folded back on its own chord, and one that is a point.
  gp::PathData folded = gp::path_data_from_curve_path(
      {tindrel_geom::CurveElement::move_to({0, 0}), tindrel_geom::CurveElement::cubic_to({20, 0}, {-10, 0}, {10, 0}),
       tindrel_geom::CurveElement::close_path()});
  run_all(folded);
  gp::PathData dot = gp::path_data_from_curve_path(
      {tindrel_geom::CurveElement::move_to({3, 3}), tindrel_geom::CurveElement::cubic_to({3, 3}, {3, 3}, {3, 3}),
       tindrel_geom::CurveElement::line_to({3, 3}), tindrel_geom::CurveElement::close_path()});
  run_all(dot);
  // A speck 1e-304 wide on its own: its snapping grid has finite cells.
  const auto speck = polygon({{0, 0}, {7e-304, 0}, {0, 7e-304}});
  for (const auto& k : pf::kKinds) (void)pf::apply(k.kind, {{speck, 0, FillRule::NonZero}});
  (void)b::combine_paths(speck, FillRule::NonZero, {}, FillRule::NonZero, BooleanOp::Xor);
  // A bow tie under NonZero covers both lobes; drawn twice, a square still comes back once.
  EXPECT_NEAR(area(b::combine_paths(cases[8], FillRule::NonZero, {}, FillRule::NonZero, BooleanOp::Union)), 50, 1e-9);
  const auto twice = b::combine_paths(cases.back(), FillRule::NonZero, {}, FillRule::NonZero, BooleanOp::Union);
  ASSERT_EQ(twice.subpaths.size(), 1u);
  EXPECT_NEAR(area(twice), 100, 1e-9);
}

TEST(Robustness, CoincidentEdges) {
  // Squares sharing edges, overlapping along edges and lying on each other.
  const auto a = square(0, 0, 10);
  const std::vector<std::pair<gp::PathData, double>> cases = {
      {square(10, 0, 10), 200}, {square(0, 0, 10), 100}, {square(2, 0, 5), 100},
      {polygon({{0, 0}, {10, 0}, {10, 5}, {0, 5}}), 100}, {square(10, 10, 10), 200}, {square(5, 10, 10), 200},
  };
  for (const auto& [other, want] : cases) {
    run_all(other);
    EXPECT_NEAR(area(b::combine_paths(a, FillRule::NonZero, other, FillRule::NonZero, BooleanOp::Union)), want, 1e-9);
    EXPECT_NEAR(area(b::combine_paths(a, FillRule::NonZero, other, FillRule::NonZero, BooleanOp::Xor)) +
                    2 * area(b::combine_paths(a, FillRule::NonZero, other, FillRule::NonZero, BooleanOp::Intersection)),
                100 + area(other), 1e-9);
  }
  // Identical circles: the union is the circle.
  const auto u = b::combine_paths(circle(0, 0, 5), FillRule::NonZero, circle(0, 0, 5), FillRule::NonZero, BooleanOp::Union);
  ASSERT_EQ(u.subpaths.size(), 1u);
  EXPECT_EQ(u.subpaths[0].anchors.size(), 4u);
  EXPECT_TRUE(b::combine_paths(circle(0, 0, 5), FillRule::NonZero, circle(0, 0, 5), FillRule::NonZero, BooleanOp::Xor).subpaths.empty());
}

TEST(Robustness, TenThousandCopiesOfOneShape) {
  gp::PathData many;
  const auto one = square(0, 0, 10).subpaths[0];
  many.subpaths.assign(10000, one);
  auto r = b::combine_paths(many, FillRule::NonZero, {}, FillRule::NonZero, BooleanOp::Union);
  ASSERT_EQ(r.subpaths.size(), 1u);
  EXPECT_NEAR(area(r), 100, 1e-9);
  // Even-odd: 10,000 is even, so nothing is covered.
  EXPECT_TRUE(b::combine_paths(many, FillRule::EvenOdd, {}, FillRule::NonZero, BooleanOp::Union).subpaths.empty());
  // Curves too: 10,000 circles in one operand, and 1,000 as separate operands of the union.
  gp::PathData discs;
  discs.subpaths.assign(10000, circle(0, 0, 5).subpaths[0]);
  r = b::combine_paths(discs, FillRule::NonZero, square(0, 0, 1), FillRule::NonZero, BooleanOp::Union);
  ASSERT_EQ(r.subpaths.size(), 1u);
  std::vector<std::pair<gp::PathData, FillRule>> ops(1000, {circle(0, 0, 5), FillRule::NonZero});
  r = pf::unite_paths(ops);
  ASSERT_EQ(r.subpaths.size(), 1u);
  EXPECT_EQ(r.subpaths[0].anchors.size(), 4u);
}

TEST(Robustness, WindingSumsSaturate) {
  b::ShapeWindings w{{{0, std::numeric_limits<std::int32_t>::max()}}};
  b::ShapeWindings::add(w, b::ShapeWindings::single(0, true));
  EXPECT_EQ(w.of(0), std::numeric_limits<std::int32_t>::max());
  b::ShapeWindings::add(w, b::ShapeWindings{{{0, std::numeric_limits<std::int32_t>::min()}}});
  EXPECT_EQ(w.of(0), -1);
  b::ShapeWindings::add(w, b::ShapeWindings::single(0, true));
  EXPECT_TRUE(w.empty());
}

TEST(Robustness, FoldedCurvesAtHugeCoordinates) {
  using tindrel_geom::CurveElement;
  const auto bits = [](std::uint64_t v) { return std::bit_cast<double>(v); };
  struct Case {
    const char* name;
    gp::CurvePath path;
    bool refused;         // past the largest magnitude the sweep takes
    std::size_t outlines;  // pieces of the pathfinder's outline: the fold's line, unless far below its tolerance
  };
  // Curves that run out and back along one line: no area. Past about 1.3e154 the squared chord
  // lengths overflowed and each intersection round cut the two halves at new crossings. Left open,
  // so that the end point stays an anchor of its own.
  const auto cubic_fold = [](Point c) {
    return gp::CurvePath{CurveElement::move_to({0, 0}), CurveElement::cubic_to(c, {0, 0}, {0, 0})};
  };
  const auto quad_fold = [](Point c) { return gp::CurvePath{CurveElement::move_to({0, 0}), CurveElement::quad_to(c, {0, 0})}; };
  const auto line_fold = [](double s) {  // a cubic on a line with all four points at different places
    return gp::CurvePath{CurveElement::move_to({0, 0}), CurveElement::cubic_to({2 * s, 3 * s}, {-s, -1.5 * s}, {0.5 * s, 0.75 * s}),
                         CurveElement::close_path()};
  };
  const std::vector<Case> cases = {
      {"fuzz input", cubic_fold({bits(0x4d724d727272494dull), bits(0x7200000000000000ull)}), true, 0},
      {"quad, steep", quad_fold({1.1e65, 6.7e240}), true, 0},
      {"quad, diagonal", quad_fold({3e200, -6.7e200}), true, 0},
      {"cubic, just past the squares", cubic_fold({1e160, 7e159}), true, 0},
      {"line of four, 1e300", line_fold(1e300), true, 0},
      {"triangle, 1e300", {CurveElement::move_to({-1e300, 0}), CurveElement::line_to({1e300, 0}), CurveElement::line_to({0, 1e300}),
                           CurveElement::close_path()}, true, 0},
      {"cubic, 1e150", cubic_fold({1.1e65, 1e150}), false, 1},
      {"quad, diagonal, 2^499", quad_fold({0x1p499, -0x1p498}), false, 1},
      {"line of four, 1e140", line_fold(1e140), false, 1},
      {"line of four, 1e-290", line_fold(1e-290), false, 0},
      // Long and flat: the chords' heights lay closer together than the reciprocal of the band count
      // reaches, and the band of the lowest one was a NaN cast to an index.
      {"flat fold, 1e-296 high", {CurveElement::move_to({0, 0}),
                                  CurveElement::cubic_to({1811675658.0392156, -1.4151292178946627e-296},
                                                         {-1.4151292178946627e-296, -1.4151292178946627e-296},
                                                         {-1.4151292178946627e-296, -1.4151292178946947e-296})},
       false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = gp::path_data_from_curve_path(c.path);
    const auto r = b::boolean_op(p, FillRule::NonZero, {}, FillRule::EvenOdd, BooleanOp::Union, 0.01);
    if (c.refused) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), b::SweepError::SweepFailed);
      EXPECT_EQ(b::resolve_path(c.path, FillRule::NonZero).error(), b::SweepError::SweepFailed);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_TRUE(r->subpaths.empty());
    }
    // Nothing is covered.
    for (const auto& k : pf::kKinds) {
      const auto pieces = pf::apply(k.kind, {{p, 0, FillRule::NonZero}, {{}, 1, FillRule::NonZero}, {p, 2, FillRule::EvenOdd}});
      EXPECT_EQ(pieces.size(), k.kind == pf::PathfinderKind::Outline ? c.outlines : 0u) << k.id;
    }
  }
  // A shape that large but in reach still comes back whole, as one contour (past the limit, a
  // square and a smaller one inside it came back as two).
  const double side = 0x1p499;
  const auto big = b::combine_paths(square(0, 0, side), FillRule::NonZero, square(0, 0, side / 2), FillRule::NonZero, BooleanOp::Union);
  ASSERT_EQ(big.subpaths.size(), 1u);
  EXPECT_EQ(area(big), side * side);
}
