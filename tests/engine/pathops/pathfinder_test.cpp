/*
 * Checks the pathfinder operations on squares and circles whose areas can be worked out by hand.
 * Shapes run from back to front, and two numberings are kept apart: divide reports owners as
 * indices into its sweep input, while apply reports the item of a PathfinderShape. The lower-level
 * tests feed divide through sweep_of, the others feed apply through shapes_of. Piece order is part
 * of what is checked, so a change that only reorders results fails here too.
 */
#include "engine/pathops/pathfinder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "tests/engine/pathops/helpers.hpp"

namespace pf = tindrel_pathops::pathfinder;
namespace b = tindrel_pathops::boolean;
using namespace pathops_test;
using b::FillRule;
using pf::PathfinderKind;
using pf::PathfinderShape;

namespace {

// A shape's position in the vector becomes its owner number in the pieces. The result is
// dereferenced unchecked, so use this only with shapes the sweep accepts.
b::SweepInput sweep_of(const std::vector<gp::PathData>& shapes, FillRule rule = FillRule::NonZero) {
  std::vector<b::SweepShape> s;
  for (const auto& p : shapes) s.push_back({b::sweep_bezpath(p), rule});
  return *b::build_sweep_input(std::move(s));
}

// Items start at 100 so that an index returned in place of an item shows up: the back shape is
// 100, the next one 101.
std::vector<PathfinderShape> shapes_of(const std::vector<gp::PathData>& g) {
  std::vector<PathfinderShape> out;
  for (std::size_t i = 0; i < g.size(); ++i) out.push_back({g[i], 100 + i, FillRule::NonZero});
  return out;
}

}  // namespace

TEST(Divide, TwoOverlappingSquaresGiveThreePiecesInCoverageOrder) {
  const auto pieces = pf::divide(sweep_of({square(0, 0, 10), square(5, 5, 10)}));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].owners, (std::vector<std::size_t>{1}));
  EXPECT_EQ(pieces[1].owners, (std::vector<std::size_t>{0}));
  EXPECT_EQ(pieces[2].owners, (std::vector<std::size_t>{0, 1}));
  // The squares overlap in a 5 by 5 corner, which leaves 100 - 25 = 75 for each one alone.
  EXPECT_NEAR(area(pieces[0].geometry), 75, 1e-9);
  EXPECT_NEAR(area(pieces[1].geometry), 75, 1e-9);
  EXPECT_NEAR(area(pieces[2].geometry), 25, 1e-9);
}

TEST(Divide, Cases) {
  // Two separate outlines of one operand: two pieces of [0].
  gp::PathData two = square(0, 0, 1);
  two.subpaths.push_back(square(5, 0, 1).subpaths[0]);
  auto p = pf::divide(sweep_of({two}));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].owners, (std::vector<std::size_t>{0}));
  EXPECT_EQ(p[1].owners, (std::vector<std::size_t>{0}));
  // Disjoint operands: operand 1 first.
  p = pf::divide(sweep_of({square(0, 0, 1), square(5, 0, 1)}));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].owners, (std::vector<std::size_t>{1}));
  // Inside: a ring of [0] with its hole, then the inner piece [0, 1].
  p = pf::divide(sweep_of({square(0, 0, 10), square(3, 3, 2)}));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].owners, (std::vector<std::size_t>{0}));
  EXPECT_EQ(p[0].geometry.subpaths.size(), 2u);
  // The ring is 100 - 4 = 96. Its hole runs against the outer contour, so the signed area
  // subtracts it.
  EXPECT_NEAR(std::fabs(signed_area(p[0].geometry)), 96, 1e-9);
  EXPECT_EQ(p[1].owners, (std::vector<std::size_t>{0, 1}));
  // Touching at one corner only: two whole pieces.
  p = pf::divide(sweep_of({square(0, 0, 1), square(1, 1, 1)}));
  ASSERT_EQ(p.size(), 2u);
  for (const auto& q : p) EXPECT_NEAR(area(q.geometry), 1, 1e-9);
  // An island of [0] inside the hole of a [0] ring belongs to the ring's piece.
  gp::PathData ring = square(0, 0, 10);
  auto hole = square(2, 2, 6).subpaths[0];
  // Under NonZero the hole must run the other way: the winding is 1 in the ring, 1 - 1 = 0 in the
  // hole and 1 again on the island. Unreversed, the hole would count 2 and be filled.
  gp::sub_path_reverse(hole);
  ring.subpaths.push_back(hole);
  ring.subpaths.push_back(square(4, 4, 2).subpaths[0]);
  p = pf::divide(sweep_of({ring}));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].geometry.subpaths.size(), 3u);
}

TEST(Divide, EvenOddOverlapIsNotCovered) {
  gp::PathData self = square(0, 0, 10);
  // Both outlines belong to one operand and overlap in a 5 by 10 strip, where the winding is 2.
  self.subpaths.push_back(square(5, 0, 10).subpaths[0]);
  const auto eo = pf::divide(sweep_of({self}, FillRule::EvenOdd));
  const auto nz = pf::divide(sweep_of({self}, FillRule::NonZero));
  double eo_area = 0;
  for (const auto& q : eo) eo_area += area(q.geometry);
  // Even-odd drops the strip from both squares: 200 - 2 * 50 = 100. The areas are summed because
  // the number of pieces is not fixed here. NonZero counts the strip once and gives 150.
  EXPECT_NEAR(eo_area, 100, 1e-9);
  ASSERT_EQ(nz.size(), 1u);
  EXPECT_NEAR(area(nz[0].geometry), 150, 1e-9);
}

TEST(Pathfinder, OneShape) {
  const auto one = shapes_of({square(0, 0, 10)});
  // These kinds hand a lone shape back whole, with its own item. Outline is left out because it
  // returns open lines, and Crop because it yields nothing here.
  for (auto k : {PathfinderKind::Add, PathfinderKind::Subtract, PathfinderKind::Intersect, PathfinderKind::Exclude,
                 PathfinderKind::MinusBack, PathfinderKind::Trim, PathfinderKind::Merge, PathfinderKind::Divide}) {
    const auto r = pf::apply(k, one);
    ASSERT_EQ(r.size(), 1u) << int(k);
    EXPECT_NEAR(area(r[0].geometry), 100, 1e-9) << int(k);
    EXPECT_EQ(r[0].item, 100u);
  }
  EXPECT_TRUE(pf::apply(PathfinderKind::Crop, one).empty());
  EXPECT_TRUE(pf::apply(PathfinderKind::Add, {}).empty());
}

TEST(Pathfinder, TwoDisjointSquares) {
  const auto s = shapes_of({square(0, 0, 10), square(20, 0, 10)});
  EXPECT_TRUE(pf::apply(PathfinderKind::Intersect, s).empty());
  for (auto k : {PathfinderKind::Exclude, PathfinderKind::Add}) {
    const auto r = pf::apply(k, s);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].geometry.subpaths.size(), 2u);
    // A result made from both shapes takes the front item, even where the two don't touch.
    EXPECT_EQ(r[0].item, 101u);
  }
  auto r = pf::apply(PathfinderKind::Subtract, s);
  ASSERT_EQ(r.size(), 1u);
  // Subtract keeps the back shape and its item. MinusBack below keeps the front one, which the
  // bounds show: the squares span x 0 to 10 and 20 to 30.
  EXPECT_EQ(r[0].item, 100u);
  EXPECT_LT(gp::path_data_bounds(r[0].geometry)->x1, 10 + 1e-9);
  r = pf::apply(PathfinderKind::MinusBack, s);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_GT(gp::path_data_bounds(r[0].geometry)->x0, 20 - 1e-9);
}

TEST(Pathfinder, TwoOverlappingSquares) {
  const auto s = shapes_of({square(0, 0, 10), square(5, 5, 10)});
  auto r = pf::apply(PathfinderKind::Trim, s);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].item, 100u);
  // Trim takes the covered corner from the back square, 100 - 25, and leaves the front one whole.
  EXPECT_NEAR(area(r[0].geometry), 75, 1e-9);
  EXPECT_EQ(r[1].item, 101u);
  EXPECT_NEAR(area(r[1].geometry), 100, 1e-9);
  r = pf::apply(PathfinderKind::Crop, s);
  ASSERT_EQ(r.size(), 1u);
  // Crop keeps what lies inside the front shape, under the item of the shape behind. The front
  // shape gives no piece of its own.
  EXPECT_EQ(r[0].item, 100u);
  EXPECT_NEAR(area(r[0].geometry), 25, 1e-9);
  r = pf::apply(PathfinderKind::Divide, s);
  ASSERT_EQ(r.size(), 3u);
  // The overlap comes last and takes the item of its frontmost owner.
  EXPECT_EQ(r[2].item, 101u);
  // Merge with a shared item: the union as one piece.
  auto shared = s;
  shared[1].item = 100;
  r = pf::apply(PathfinderKind::Merge, shared);
  ASSERT_EQ(r.size(), 1u);
  // The overlap counts once: 100 + 100 - 25 = 175.
  EXPECT_NEAR(area(r[0].geometry), 175, 1e-9);
  // Merge with different items: Trim's areas, but a region falling apart gives two pieces.
  const auto cut = shapes_of({square(0, 0, 30), polygon({{10, -5}, {20, -5}, {20, 35}, {10, 35}})});
  r = pf::apply(PathfinderKind::Merge, cut);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].item, 100u);
  EXPECT_EQ(r[1].item, 100u);
  EXPECT_EQ(r[2].item, 101u);
}

TEST(Pathfinder, NanLeavesAddWithTheOthersAndEmptiesTheRest) {
  auto bad = square(0, 0, 10);
  // One infinite coordinate is enough to rule out the whole shape. Add still returns the finite
  // square, while Trim returns nothing at all.
  bad.subpaths[0].anchors[1].point.x = std::numeric_limits<double>::infinity();
  const auto s = shapes_of({square(0, 0, 10), bad});
  const auto add = pf::apply(PathfinderKind::Add, s);
  ASSERT_EQ(add.size(), 1u);
  EXPECT_NEAR(area(add[0].geometry), 100, 1e-9);
  EXPECT_TRUE(pf::apply(PathfinderKind::Trim, s).empty());
}

TEST(Outline, Cases) {
  auto r = pf::apply(PathfinderKind::Outline, shapes_of({square(0, 0, 10)}));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].geometry.subpaths.size(), 1u);
  EXPECT_FALSE(r[0].geometry.subpaths[0].closed);
  // The closed square becomes an open path, so the start corner is repeated at the end: 4 + 1
  // anchors.
  EXPECT_EQ(r[0].geometry.subpaths[0].anchors.size(), 5u);
  EXPECT_EQ(r[0].geometry.subpaths[0].anchors.front().point, r[0].geometry.subpaths[0].anchors.back().point);

  // The outlines cross at (10, 5) and (5, 10). Each is cut there into two runs, which makes four.
  EXPECT_EQ(pf::apply(PathfinderKind::Outline, shapes_of({square(0, 0, 10), square(5, 5, 10)})).size(), 4u);

  // A shared side once, with the front item and the back geometry.
  r = pf::apply(PathfinderKind::Outline, shapes_of({square(0, 0, 10), square(10, 0, 10)}));
  // One run of three sides for each square, plus the side at x = 10 that they share.
  ASSERT_EQ(r.size(), 3u);
  std::size_t shared = 0;
  for (const auto& q : r) {
    const auto& a = q.geometry.subpaths[0].anchors;
    if (a.size() == 2 && a[0].point.x == 10 && a[1].point.x == 10) {
      ++shared;
      EXPECT_EQ(q.item, 101u);
    }
  }
  EXPECT_EQ(shared, 1u);

  // Identical shapes: the pieces of the first with the item of the second.
  r = pf::apply(PathfinderKind::Outline, shapes_of({square(0, 0, 10), square(0, 0, 10)}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].item, 101u);
}

// An accepted run's edge matches a later run either way round, within the tolerance at each end
// and at the middle.
TEST(Outline, SameEdgeEitherWay) {
  const pf::OutlineRun run{{{{0, 0}, {0, 0}, {10, 0}, {10, 0}, true}}, 7};
  // An edge is held as its two ends and its middle, here those of a straight run from (0, 0) to
  // (10, 0).
  const pf::OutlineEdge e{run.pieces.front().p0, run.pieces.back().p3, {5, 0}};
  EXPECT_TRUE(pf::same_edge(e, {10, 0}, {0, 0}, {5, 0}, 0.0));
  // One end is off by exactly 0.5: a distance equal to the tolerance still matches, and 0.49 no
  // longer does.
  EXPECT_TRUE(pf::same_edge(e, {0, 0.5}, {10, 0}, {5, 0}, 0.5));
  EXPECT_FALSE(pf::same_edge(e, {0, 0.5}, {10, 0}, {5, 0}, 0.49));
  // Both ends agree but the middle is 1 away. Without the middle test, an arc and its chord would
  // pass for the same edge.
  EXPECT_FALSE(pf::same_edge(e, {0, 0}, {10, 0}, {5, 1}, 0.5));
}

TEST(Pathfinder, KindIds) {
  EXPECT_EQ(pf::kind_of_id("pathfinder.minusBack"), PathfinderKind::MinusBack);
  // The capital A matters: ids are matched with their case.
  EXPECT_EQ(pf::kind_of_id("pathfinder.Add"), std::nullopt);
  EXPECT_EQ(std::size(pf::kKinds), 10u);
}

TEST(UnitePaths, Cases) {
  EXPECT_TRUE(pf::unite_paths({}).subpaths.empty());
  // Two overlapping circles: one contour on the circles' own curves.
  const auto r = pf::unite_paths({{circle(0, 0, 10), FillRule::NonZero}, {circle(12, 0, 10), FillRule::NonZero}});
  ASSERT_EQ(r.subpaths.size(), 1u);
  EXPECT_EQ(r.subpaths[0].anchors.size(), 8u);  // two crossings and three anchors of each circle
  // The four-cubic circle is a little larger than the true one; the lens is the true circles'.
  const double lens = 2 * (100 * std::acos(0.6) - 6 * 8);
  EXPECT_NEAR(area(r), 2 * area(circle(0, 0, 10)) - lens, 0.05);
  // An anchor must lie on one of the circles. Those within 10.5 of the origin are measured from
  // there, the others from (12, 0); the crossings at (6, 8) and (6, -8) are 10 from both.
  for (const auto& a : r.subpaths[0].anchors) EXPECT_NEAR(a.point.hypot() < 10.5 ? a.point.hypot() : (a.point - Point{12, 0}).hypot(), 10, 1e-3);
  // An even-odd ring keeps its hole.
  gp::PathData ring = circle(0, 0, 10);
  ring.subpaths.push_back(circle(0, 0, 5).subpaths[0]);
  const auto rr = pf::unite_paths({{ring, FillRule::EvenOdd}, {square(30, 0, 1), FillRule::NonZero}});
  // The ring's outer contour, its hole and the distant square.
  EXPECT_EQ(rr.subpaths.size(), 3u);
  EXPECT_NEAR(std::fabs(signed_area(rr)), area(circle(0, 0, 10)) - area(circle(0, 0, 5)) + 1, 1e-9);
  // Shapes touching along an edge unite into one contour.
  EXPECT_EQ(pf::unite_paths({{square(0, 0, 1), FillRule::NonZero}, {square(1, 0, 1), FillRule::NonZero}}).subpaths.size(), 1u);
}

TEST(Divide, ContourLabelIsTheOneOfItsColourAtItsFirstPoint) {
  pf::VertexMap vm;
  // The key is the bit pattern of x and y, and the value lists the labels at that point. Labels
  // index colours: label 1 has colour 1 and label 2 has colour 0, so asking for colour 0 gives 2,
  // and colour 2 finds none.
  vm[{std::bit_cast<std::uint64_t>(0.0), std::bit_cast<std::uint64_t>(0.0)}] = {1, 2};
  const std::vector<std::size_t> colours{0, 1, 0};
  b::Contour c;
  c.path = {tindrel_geom::CurveElement::move_to({0, 0}), tindrel_geom::CurveElement::line_to({1, 0}),
            tindrel_geom::CurveElement::close_path()};
  EXPECT_EQ(pf::contour_label(c, vm, colours, 0), std::optional<std::size_t>(2));
  EXPECT_EQ(pf::contour_label(c, vm, colours, 1), std::optional<std::size_t>(1));
  EXPECT_EQ(pf::contour_label(c, vm, colours, 2), std::nullopt);
  b::Contour negative_zero = c;
  // Negative zero equals zero as a number but differs in its sign bit.
  negative_zero.path[0] = tindrel_geom::CurveElement::move_to({-0.0, 0});  // another key: no tolerance
  EXPECT_EQ(pf::contour_label(negative_zero, vm, colours, 0), std::nullopt);
  b::Contour no_move = c;
  // Without a leading move there is no first point to look up.
  no_move.path.erase(no_move.path.begin());
  EXPECT_EQ(pf::contour_label(no_move, vm, colours, 0), std::nullopt);
  EXPECT_EQ(pf::contour_label(b::Contour{}, vm, colours, 0), std::nullopt);
}
