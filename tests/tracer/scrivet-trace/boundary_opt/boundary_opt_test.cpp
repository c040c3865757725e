#include "tracer/scrivet-trace/boundary_opt/boundary_opt.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <regex>
#include <string>

#include "tests/common/own_process.hpp"

using namespace scrivet_trace;
using namespace scrivet_trace::boundary_opt;
using gradient::Rgb;

namespace {
planar::PlanarEdge edge(std::vector<Point> pts, bool closed = false) {
  planar::PlanarEdge e;
  e.points = std::move(pts);
  e.sigmas.assign(e.points.size(), 0.5);
  e.closed = closed;
  e.left = 0;
  e.right = 1;
  e.start = 1;  // distinct end nodes
  e.end = 2;
  return e;
}
}  // namespace

TEST(BoundaryEnergy, BorderParameterAndCorners) {
  EXPECT_DOUBLE_EQ(border_param({2.25, 0.5}, 2, 1), 0.75);
  EXPECT_DOUBLE_EQ(border_param({2.5, 1.0}, 2, 1), 1.5);
  EXPECT_DOUBLE_EQ(border_param({2.0, 1.5}, 2, 1), 2.5);
  EXPECT_DOUBLE_EQ(border_param({1.5, 1.25}, 2, 1), 3.25);
  EXPECT_TRUE(std::isnan(border_param({2, 1}, 2, 1)));
  EXPECT_EQ(border_corners(2.5, 0.5, true, 2, 1).size(), 2u);
  EXPECT_TRUE(border_corners(1.0, 1.0, true, 2, 1).empty());
  auto back = border_corners(2.5, 0.5, false, 2, 1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].x, 2.5);
  EXPECT_EQ(back[0].y, 1.5);
  // Round the border past its start, either way: the corners of pixel (2, 1) in the order passed.
  const Point c0{1.5, 0.5}, c1{2.5, 0.5}, c2{2.5, 1.5}, c3{1.5, 1.5};
  struct Case {
    double a, b;
    bool forward;
    std::vector<Point> corners;
  };
  for (const Case& c : std::vector<Case>{{3.5, 0.5, true, {c0}},
                                         {0.5, 3.5, false, {c0}},
                                         {3.75, 3.25, true, {c0, c1, c2, c3}},
                                         {0.25, 0.75, false, {c0, c3, c2, c1}},
                                         {3.0, 1.0, true, {c0}},
                                         {1.0, 3.0, false, {c0}},
                                         {0.0, 0.0, true, {}}})
    EXPECT_EQ(border_corners(c.a, c.b, c.forward, 2, 1), c.corners) << c.a << " -> " << c.b;
}

TEST(BoundaryEnergy, VerticalBoundaryHalvesItsPixels) {
  planar::PlanarMap m;
  m.width = 5;
  m.height = 5;
  m.face_count = 2;
  m.edges.push_back(edge({{2, 0.5}, {2, 3.5}}));
  BoundaryVars v = build_vars(m);
  std::vector<Rgb> rgb(25, Rgb{1, 0, 0});
  std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({1, 0, 0}), gradient::RegionFill::flat({0, 0, 1})};
  AlphaInput a;
  EnergyContext ctx(m, v, rgb, fills, a);
  rasterize_pieces(ctx, v.positions);
  EXPECT_EQ(ctx.active_pixels, (std::vector<std::uint64_t>{7, 12, 17}));
  EXPECT_DOUBLE_EQ(data_energy(ctx, v.positions, {}), 1.5);
  // Same colours on both sides: no data term.
  std::vector<gradient::RegionFill> same = {fills[0], gradient::RegionFill::flat({1, 0, 0.005f})};
  EnergyContext flat(m, v, rgb, same, a);
  rasterize_pieces(flat, v.positions);
  EXPECT_EQ(data_energy(flat, v.positions, {}), 0.0);
  // Pixels that do not fit the two-face model add nothing: an edge's end inside the pixel, a
  // second edge in it, the same edge back through it.
  const struct {
    const char* name;
    std::vector<std::vector<Point>> edges;
    std::size_t active;
    double energy;
  } rows[] = {
      {"end inside", {{{2, 0}, {2, 3.5}}}, 4, 1.5},
      {"two edges", {{{2, 0.5}, {2, 3.5}}, {{1.5, 2.2}, {2.5, 2.2}}}, 3, 1.0},
      // Down through pixel (2, 1), a U in (2, 2) that keeps 0.3 of it on the left, up through (2, 1).
      {"back through", {{{1.7, 0}, {1.7, 2}, {2.3, 2}, {2.3, 0}}}, 3, 0.98},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    planar::PlanarMap mm = m;
    mm.edges.clear();
    for (std::size_t i = 0; i < r.edges.size(); ++i) {
      mm.edges.push_back(edge(r.edges[i]));
      mm.edges.back().start = static_cast<planar::NodeId>(10 + 2 * i);
      mm.edges.back().end = static_cast<planar::NodeId>(11 + 2 * i);
    }
    BoundaryVars vv = build_vars(mm);
    EnergyContext c(mm, vv, rgb, fills, a);
    rasterize_pieces(c, vv.positions);
    EXPECT_EQ(c.active_pixels.size(), r.active);
    EXPECT_NEAR(data_energy(c, vv.positions, {}), r.energy, 1e-12);
  }
}

// A segment's pieces follow it from end to end, whether it crosses a few grid lines or many (the
// crossings of each axis come in against the segment's direction here).
TEST(BoundaryEnergy, PiecesRunAlongTheSegment) {
  std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({1, 0, 0}), gradient::RegionFill::flat({0, 0, 1})};
  AlphaInput a;
  const struct {
    Point from, to;
    std::size_t crossings;
  } rows[] = {{{5.3, 2.2}, {0.4, 0.6}, 6}, {{20.3, 9.2}, {0.4, 0.6}, 28}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.crossings);
    planar::PlanarMap m;
    m.width = 22;
    m.height = 11;
    m.edges.push_back(edge({r.from, r.to}));
    BoundaryVars v = build_vars(m);
    const std::vector<Rgb> red(m.width * m.height, Rgb{1, 0, 0});
    EnergyContext ctx(m, v, red, fills, a);
    rasterize_pieces(ctx, v.positions);
    ASSERT_EQ(ctx.pieces.size(), r.crossings + 1);
    EXPECT_EQ(ctx.pieces.front().start_point(v.positions).x, r.from.x);
    EXPECT_EQ(ctx.pieces.back().end_point(v.positions).x, r.to.x);
    for (std::size_t k = 1; k < ctx.pieces.size(); ++k) {
      EXPECT_EQ(ctx.pieces[k].start_point(v.positions).x, ctx.pieces[k - 1].end_point(v.positions).x);
      EXPECT_EQ(ctx.pieces[k].start_point(v.positions).y, ctx.pieces[k - 1].end_point(v.positions).y);
      EXPECT_LT(ctx.pieces[k].end_point(v.positions).x, ctx.pieces[k].start_point(v.positions).x);
    }
  }
}

TEST(BoundaryEnergy, CornersAndGridLines) {
  std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({1, 0, 0}), gradient::RegionFill::flat({0, 0, 1})};
  const std::vector<Rgb> red(9, Rgb{1, 0, 0});
  AlphaInput a;
  // Through the corner (0.5, 0.5): the vertical and horizontal crossings meet at one parameter and
  // no empty piece is made; the next piece starts at the horizontal crossing.
  {
    planar::PlanarMap m;
    m.width = m.height = 3;
    m.edges.push_back(edge({{0, 0}, {2, 2}}));
    BoundaryVars v = build_vars(m);
    EnergyContext ctx(m, v, red, fills, a);
    rasterize_pieces(ctx, v.positions);
    EXPECT_EQ(ctx.active_pixels, (std::vector<std::uint64_t>{0, 4, 8}));
    ASSERT_EQ(ctx.pieces.size(), 3u);
    EXPECT_EQ(ctx.pieces[1].start_kind, DepKind::HorizontalCrossing);
    EXPECT_EQ(ctx.pieces[1].end_kind, DepKind::VerticalCrossing);
  }
  // Along the grid line x = 0.5: the pixels to its right count wholly as the face on their side, the
  // left face's going down (no energy) and the right face's going up, with no gradient either way.
  // Both ways counted them as the right face's, which pulled crisp edges off the lattice.
  for (const bool down : {true, false}) {
    SCOPED_TRACE(down);
    planar::PlanarMap m;
    m.width = m.height = 3;
    m.edges.push_back(down ? edge({{0.5, -0.5}, {0.5, 2.5}}) : edge({{0.5, 2.5}, {0.5, -0.5}}));
    BoundaryVars v = build_vars(m);
    EnergyContext ctx(m, v, red, fills, a);
    rasterize_pieces(ctx, v.positions);
    EXPECT_EQ(ctx.active_pixels, (std::vector<std::uint64_t>{1, 4, 7}));
    std::vector<Point> g(v.positions.size(), Point{0, 0});
    EXPECT_DOUBLE_EQ(data_energy(ctx, v.positions, g), down ? 0.0 : 6.0);
    for (const auto& p : g) EXPECT_EQ(std::hypot(p.x, p.y), 0.0);
  }
}

// One context evaluated again after a few points moved gives, to the bit, what a new context gives:
// the pixels it takes from the last evaluation are the ones whose pieces did not change.
TEST(BoundaryEnergy, EvaluatingAgainMatchesAFreshContext) {
  planar::PlanarMap m;
  m.width = 8;
  m.height = 8;
  m.face_count = 2;
  m.edges.push_back(edge({{0.5, 0.3}, {2.6, 2.2}, {4.4, 2.7}, {6.2, 5.1}}));
  // The second edge starts through a pixel of the first.
  m.edges.push_back(edge({{1.2, 6.5}, {2.2, 2.4}, {5.1, 6.6}}));
  m.edges.back().start = 3;
  m.edges.back().end = 4;
  // The third goes on from the first's end (its point 3).
  m.edges.push_back(edge({{6.2, 5.1}, {6.4, 0.6}, {7.6, 3.0}}));
  m.edges.back().start = 2;
  m.edges.back().end = 5;
  BoundaryVars v = build_vars(m);
  ASSERT_EQ(v.edge_vars[2].front(), 3u);
  std::vector<Rgb> rgb(64);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = Rgb{static_cast<float>(i % 7) / 7, 0.2f, static_cast<float>(i % 5) / 5};
  std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({1, 0, 0}), gradient::RegionFill::flat({0, 0, 1})};
  AlphaInput a;
  auto eval = [&](EnergyContext& ctx, const std::vector<Point>& p, bool with_gradient) {
    std::vector<Point> g(with_gradient ? p.size() : 0, Point{0, 0});
    rasterize_pieces(ctx, p);
    const double e = data_energy(ctx, p, g);
    return std::pair{e, g};
  };
  const struct {
    const char* name;
    std::size_t var;
    Point to;
    bool gradient;
  } rows[] = {
      {"inside its pixel", 1, {2.7, 2.1}, true},
      {"into other pixels", 2, {4.9, 3.6}, true},
      {"back where it was", 2, {4.4, 2.7}, true},
      {"an end off the picture", 0, {-0.7, 0.3}, true},
      {"out of a pixel it shared", 5, {3.3, 5.4}, true},
      {"without the gradient", 5, {3.1, 4.6}, false},
      {"with it again", 5, {3.2, 4.6}, true},
      {"an end two edges share", 3, {7.4, 5.2}, true},
      {"the far end of the third", 8, {7.5, 3.6}, true},
  };
  auto same = [](const std::vector<Point>& got, const std::vector<Point>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].x), std::bit_cast<std::uint64_t>(want[i].x)) << i;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].y), std::bit_cast<std::uint64_t>(want[i].y)) << i;
    }
  };
  // `kept` evaluated row after row; `direct` cut and asked the gradient alone (never the energy).
  EnergyContext kept(m, v, rgb, fills, a), direct(m, v, rgb, fills, a);
  std::vector<Point> p = v.positions;
  eval(kept, p, true);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    p[r.var] = r.to;
    EnergyContext fresh(m, v, rgb, fills, a);
    const auto want = eval(fresh, p, r.gradient);
    const auto got = eval(kept, p, r.gradient);
    EXPECT_EQ(kept.active_pixels, fresh.active_pixels);
    EXPECT_GT(want.first, 0.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.first), std::bit_cast<std::uint64_t>(want.first));
    same(got.second, want.second);
    if (!r.gradient) continue;
    std::vector<Point> kept_steps(p.size(), Point{0, 0}), direct_steps(p.size(), Point{0, 0});
    data_gradient(kept, p, kept_steps);
    same(kept_steps, want.second);
    rasterize_pieces(direct, p);
    data_gradient(direct, p, direct_steps);
    same(direct_steps, want.second);
  }
}

// Many evaluations come to packing the kept shares in place and to linking every list afresh (where
// the left-over pieces would not fit): through both, each sum stays what a new context gives, to the bit.
TEST(BoundaryEnergy, PackingAndLinkingAfreshMatchAFreshContext) {
  planar::PlanarMap m;
  m.width = 96;
  m.height = 96;
  m.face_count = 2;
  constexpr int kRings = 11, kPoints = 160;
  auto ring = [](int j, int k, double wobble) {
    const double t = 2 * std::numbers::pi * k / kPoints, r = 4.0 * (j + 1) + wobble;
    return Point{47.7 + r * std::cos(t), 48.2 + r * std::sin(t)};
  };
  for (int j = 0; j < kRings; ++j) {
    std::vector<Point> pts;
    for (int k = 0; k < kPoints; ++k) pts.push_back(ring(j, k, 0));
    m.edges.push_back(edge(std::move(pts), true));
  }
  BoundaryVars v = build_vars(m);
  std::vector<Rgb> rgb(96 * 96);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = Rgb{static_cast<float>(i % 7) / 7, 0.2f, static_cast<float>(i % 5) / 5};
  std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({1, 0, 0}), gradient::RegionFill::flat({0, 0, 1})};
  AlphaInput a;
  auto eval = [&](EnergyContext& ctx, const std::vector<Point>& p) {
    std::vector<Point> g(p.size(), Point{0, 0});
    rasterize_pieces(ctx, p);
    const double e = data_energy(ctx, p, g);
    return std::pair{e, g};
  };
  EnergyContext kept(m, v, rgb, fills, a);
  std::vector<Point> p = v.positions;
  eval(kept, p);
  bool packed = false, linked_afresh = false;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Every other ring, a third of its points: the others' pixels keep their shares.
    for (int j = round % 2; j < kRings; j += 2)
      for (int k = round % 3; k < kPoints; k += 3)
        p[static_cast<std::size_t>(j * kPoints + k)] = ring(j, k, 0.3 * std::sin(round + 0.1 * k));
    const std::size_t records = kept.records.size(), pieces = kept.pieces.size();
    EnergyContext fresh(m, v, rgb, fills, a);
    const auto want = eval(fresh, p);
    const auto got = eval(kept, p);
    packed = packed || kept.records.size() < records;
    linked_afresh = linked_afresh || kept.pieces.size() < pieces;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.first), std::bit_cast<std::uint64_t>(want.first));
    std::vector<Point> steps(p.size(), Point{0, 0});
    data_gradient(kept, p, steps);
    for (std::size_t i = 0; i < p.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got.second[i].x), std::bit_cast<std::uint64_t>(want.second[i].x)) << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got.second[i].y), std::bit_cast<std::uint64_t>(want.second[i].y)) << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(steps[i].x), std::bit_cast<std::uint64_t>(want.second[i].x)) << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(steps[i].y), std::bit_cast<std::uint64_t>(want.second[i].y)) << i;
    }
  }
  EXPECT_TRUE(packed);
  EXPECT_TRUE(linked_afresh);
}

TEST(BoundaryEnergy, SmoothnessOfStraightAndBentLines) {
  planar::PlanarMap m;
  m.width = 8;
  m.height = 8;
  m.edges.push_back(edge({{0, 0}, {1, 0}, {2, 0}}));
  BoundaryVars v = build_vars(m);
  std::vector<Rgb> rgb(64);
  AlphaInput a;
  EnergyContext ctx(m, v, rgb, {}, a);
  std::vector<Point> g(v.positions.size(), Point{0, 0});
  EXPECT_NEAR(regularizer_energy(ctx, v.positions, g), 0.01, 1e-15);
  for (const auto& p : g) {
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
  }
}

TEST(FoldCount, Cases) {
  std::vector<planar::PlanarEdge> edges = {edge({{0, 0}, {2, 2}}), edge({{0, 2}, {2, 0}})};
  std::vector<std::vector<std::uint32_t>> vars = {{0, 1}, {2, 3}};
  std::vector<Point> pos = {{0, 0}, {2, 2}, {0, 2}, {2, 0}};
  EXPECT_EQ(count_folds(edges, vars, pos), 1u);  // met in several cells, counted once
  std::vector<Point> apart = {{0, 0}, {2, 2}, {5, 5}, {6, 5}};
  EXPECT_EQ(count_folds(edges, vars, apart), 0u);
  std::vector<Point> touch = {{0, 0}, {2, 0}, {1, 0}, {1, 1}};  // an end on the other segment
  EXPECT_EQ(count_folds(edges, vars, touch), 1u);
  std::vector<Point> big = {{0, 0}, {7, 7}, {0, 7}, {7, 0}};  // 9 x 9 cells: not tested
  EXPECT_EQ(count_folds(edges, vars, big), 0u);
  // A polyline doubling back on itself shares variables between consecutive segments.
  std::vector<planar::PlanarEdge> one = {edge({{0, 0}, {2, 0}, {0, 0.0}})};
  std::vector<std::vector<std::uint32_t>> v1 = {{0, 1, 2}};
  std::vector<Point> p1 = {{0, 0}, {2, 0}, {1, 0}};
  EXPECT_EQ(count_folds(one, v1, p1), 0u);
}

TEST(FoldCount, SegmentsOverSixtyFourCellsAreNotFiled) {
  std::vector<planar::PlanarEdge> edges = {edge({{0, 0}, {1, 1}}), edge({{0, 1}, {1, 0}})};
  const std::vector<std::vector<std::uint32_t>> vars = {{0, 1}, {2, 3}};
  const struct {
    Point a, b, c, d;
    std::uint64_t folds;
  } rows[] = {
      {{0, 0}, {6, 6}, {0, 6}, {6, 0}, 1},     // 8 x 8 cells each
      {{0, 0}, {7, 7}, {0, 7}, {7, 0}, 0},     // 9 x 9
      {{0, 0}, {30, 0}, {15, -1}, {15, 1}, 1},  // 32 x 2
      {{0, 0}, {31, 0}, {15, -1}, {15, 1}, 0},  // 33 x 2
  };
  for (const auto& r : rows) EXPECT_EQ(count_folds(edges, vars, std::vector<Point>{r.a, r.b, r.c, r.d}), r.folds) << r.b.x;
}

TEST(FoldCount, MovedPointsAskOnlyAboutTheirSegmentsPairs) {
  // Two crossing pairs side by side; flags on the second pair's points. Placed far off, the second
  // pair's cells are a small part of the table's (they are sorted, where near ones are flagged).
  std::vector<planar::PlanarEdge> edges = {edge({{0, 0}, {2, 2}}), edge({{0, 2}, {2, 0}}), edge({{0, 0}, {2, 2}}),
                                           edge({{0, 2}, {2, 0}})};
  const std::vector<std::vector<std::uint32_t>> vars = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};
  for (const double off : {10.0, 60.0}) {
    SCOPED_TRACE(off);
    const std::vector<Point> start = {{0, 0}, {2, 2}, {0, 2}, {2, 0}, {off, off}, {off + 2, off + 2}, {off, off + 2},
                                      {off + 2, off}};
    const std::vector<std::uint8_t> none(8, 0), second = {0, 0, 0, 0, 1, 1, 1, 1}, last = {0, 0, 0, 0, 0, 0, 1, 1};
    EXPECT_EQ(count_folds(edges, vars, start), 2u);
    EXPECT_EQ(count_folds(edges, vars, start, none), 0u);
    EXPECT_EQ(count_folds(edges, vars, start, second), 1u);
    EXPECT_EQ(count_folds(edges, vars, start, last), 1u);
    // Where only flagged points move, the flagged counts change as the full ones do.
    std::vector<Point> cleared = start, pushed = start;
    cleared[6] = {off + 5, off + 5}, cleared[7] = {off + 6, off + 5};  // the second pair no longer crosses
    pushed[6] = {0, 1}, pushed[7] = {3, 1};  // the last segment crosses both of the first pair
    for (const auto& moved : {cleared, pushed}) {
      const auto full = [&](const std::vector<Point>& p) { return static_cast<long>(count_folds(edges, vars, p)); };
      const auto flagged = [&](const std::vector<Point>& p) {
        return static_cast<long>(count_folds(edges, vars, p, last));
      };
      EXPECT_NE(full(moved), full(start));
      EXPECT_EQ(flagged(moved) - flagged(start), full(moved) - full(start));
    }
  }
}

TEST(FoldCount, CrossingsFarApartCountLikeNearOnes) {
  // Two crossing pairs; the second pair placed near the first, or thousands of pixels off (points
  // spread that far are filed by another road than a map's, which stays within a pixel of its lattice).
  std::vector<planar::PlanarEdge> edges = {edge({{0, 0}, {2, 2}}), edge({{0, 2}, {2, 0}}), edge({{0, 0}, {2, 2}}),
                                           edge({{0, 2}, {2, 0}})};
  const std::vector<std::vector<std::uint32_t>> vars = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};
  for (const double off : {10.0, 1e4, -3e6}) {
    SCOPED_TRACE(off);
    const std::vector<Point> pos = {{0, 0}, {2, 2}, {0, 2}, {2, 0}, {off, off}, {off + 2, off + 2}, {off, off + 2},
                                    {off + 2, off}};
    EXPECT_EQ(count_folds(edges, vars, pos), 2u);
    std::vector<Point> touching = pos;
    touching[6] = {off + 1, off + 1};  // an end on the other segment
    EXPECT_EQ(count_folds(edges, vars, touching), 2u);
    std::vector<Point> clear = pos;
    clear[6] = {off + 5, off + 5};
    clear[7] = {off + 6, off + 5};
    EXPECT_EQ(count_folds(edges, vars, clear), 1u);
  }
}

// 8x6: red left, blue right, column 4 one quarter red; the lattice boundary sits at x = 3.5, the
// map's edge is nudged to x = 3.9.
struct QuarterColumn {
  planar::PlanarMap map;
  std::vector<Rgb> rgb;
  std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({1, 0, 0}), gradient::RegionFill::flat({0, 0, 1})};
  QuarterColumn() {
    map.width = 8;
    map.height = 6;
    map.face_count = 2;
    std::vector<Point> pts;
    for (int y = 0; y <= 6; ++y) pts.push_back({3.9, y - 0.5});
    map.edges.push_back(edge(pts));
    map.edges[0].left = 1;
    map.edges[0].right = 0;
    for (std::size_t i = 0; i < 48; ++i) {
      const std::size_t x = i % 8;
      rgb.push_back(x < 4 ? Rgb{1, 0, 0} : (x == 4 ? Rgb{0.25f, 0, 0.75f} : Rgb{0, 0, 1}));
    }
  }
};

TEST(BoundaryOpt, AllowanceIsLookedAtWhereEachIterationStarts) {
  // The clock starts after the first evaluations and is read where each iteration starts; an
  // iteration starts while the elapsed whole milliseconds do not exceed the allowance. A fake clock
  // moves on `step` at every reading.
  using Clock = std::chrono::steady_clock;
  using us = std::chrono::microseconds;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> allowance_ms;
    us step;
    std::uint64_t iterations;  // at most; 0: no report, the map as it was
  };
  constexpr std::uint64_t kAll = 48;
  const Case cases[] = {
      {"no limit", std::nullopt, us(10'000), kAll},
      {"an hour", 3'600'000, us(10'000), kAll},
      {"0 ms, the clock standing still", 0, us(0), kAll},
      {"9 ms, 10 ms a reading", 9, us(10'000), 0},
      {"10 ms, 10 ms a reading", 10, us(10'000), 1},
      {"25 ms, 10 ms a reading", 25, us(10'000), 2},
      {"1 ms, 1.5 ms a reading (whole ms)", 1, us(1'500), 1},
  };
  QuarterColumn free;
  const auto rep_free = optimize_boundaries(free.map, free.rgb, free.fills, {}, AlphaInput{});
  ASSERT_TRUE(rep_free);
  ASSERT_GT(rep_free->iterations, 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuarterColumn q;
    const auto before = q.map.edges[0].points;
    Clock::time_point t{};
    const SolveLimit limit{c.allowance_ms, [&t, step = c.step] { return t += step; }};
    const auto rep = optimize_boundaries(q.map, q.rgb, q.fills, limit, AlphaInput{});
    const std::uint64_t want = std::min(c.iterations, rep_free->iterations);
    ASSERT_EQ(rep.has_value(), want > 0);
    if (!rep) {
      EXPECT_EQ(q.map.edges[0].points, before);
      continue;
    }
    EXPECT_EQ(rep->iterations, want);
    if (want == rep_free->iterations) {
      EXPECT_EQ(q.map.edges[0].points, free.map.edges[0].points);
    }
  }
}

TEST(BoundaryOpt, NoSmoothnessOrNoDataLeavesTheMap) {
  // An edge of two points has no smoothness term; one colour on both sides has no data term.
  QuarterColumn two;
  two.map.edges[0].points = {{3.9, -0.5}, {3.9, 5.5}};
  two.map.edges[0].sigmas = {0.5, 0.5};
  const auto before = two.map.edges[0].points;
  EXPECT_FALSE(optimize_boundaries(two.map, two.rgb, two.fills, {}, AlphaInput{}));
  EXPECT_EQ(two.map.edges[0].points, before);
  QuarterColumn same;
  same.fills[1] = gradient::RegionFill::flat({1, 0, 0.007f});
  const auto kept = same.map.edges[0].points;
  EXPECT_FALSE(optimize_boundaries(same.map, same.rgb, same.fills, {}, AlphaInput{}));
  EXPECT_EQ(same.map.edges[0].points, kept);
}

TEST(BoundaryOpt, MovesTowardTheAntiAliasedEdgeWithinOnePixel) {
  QuarterColumn q;
  auto& m = q.map;
  const auto& rgb = q.rgb;
  const auto& fills = q.fills;
  const auto before = m.edges[0].points;
  auto rep = optimize_boundaries(m, rgb, fills, {}, AlphaInput{});
  ASSERT_TRUE(rep);
  EXPECT_LT(rep->final_energy, rep->initial_energy);
  EXPECT_GE(rep->iterations, 1u);
  for (std::size_t k = 0; k < before.size(); ++k)
    EXPECT_LE(std::hypot(m.edges[0].points[k].x - before[k].x, m.edges[0].points[k].y - before[k].y), 1.0 + 1e-12);
  EXPECT_LT(std::fabs(m.edges[0].points[3].x - 3.75), std::fabs(3.9 - 3.75));
}

// The switches are read once per process: each case runs in a process of its own.
TEST(BoundaryOptSwitch, DescentAndFoldLines) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_BOPTDBG", "1", 1);
  QuarterColumn q;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(optimize_boundaries(q.map, q.rgb, q.fills, {}, AlphaInput{}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(err, std::regex("^  \\[bopt\\] it 0 step [0-9]+\\.[0-9]{4} E [0-9]+\\.[0-9]{2} rel [0-9]\\.[0-9]{5}\n")))
      << err;
  EXPECT_TRUE(std::regex_search(err, std::regex("\n  \\[bopt\\] folds before 0, scale kept 1\\.000, accepted true\n$"))) << err;
}

TEST(BoundaryOptSwitch, CellLines) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_BOPT_CELLS", "1", 1);
  QuarterColumn q;
  testing::internal::CaptureStderr();
  optimize_boundaries(q.map, q.rgb, q.fills, {}, AlphaInput{});
  const std::string err = testing::internal::GetCapturedStderr();
  // The first evaluation, at the start: the edge runs down x = 3.9 through column 4, blue on its left.
  EXPECT_TRUE(err.starts_with("  [bopt cell] (4,0) edge 0 pieces 1 area 0.600000 ends 0.400->2.600\n")) << err.substr(0, 200);
}

// The ends of a boundary on the canvas's top and bottom edges are variables like every other point:
// they move in both coordinates (within the pixel's disc), not only along the edge.
TEST(BoundaryOpt, EndsOnTheCanvasEdgeMoveFreely) {
  QuarterColumn q;
  q.map.edges[0].points = {{3.9, -0.5}, {3.7, 0.5}, {3.9, 1.5}, {4.2, 2.5}, {3.6, 3.5}, {3.9, 4.5}, {4.1, 5.5}};
  const auto before = q.map.edges[0].points;
  ASSERT_TRUE(optimize_boundaries(q.map, q.rgb, q.fills, {}, AlphaInput{}));
  const auto& after = q.map.edges[0].points;
  for (const std::size_t k : {std::size_t{0}, before.size() - 1}) {
    EXPECT_GT(std::fabs(after[k].y - before[k].y), 1e-6) << k;
    EXPECT_LE(std::hypot(after[k].x - before[k].x, after[k].y - before[k].y), 1.0 + 1e-12) << k;
  }
}
