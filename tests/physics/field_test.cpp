// Grid fields: the segment index, ring rasterisation, the distance transform, density, contours and
// the clean-up of traced rings; the melt's signed distance fields and outline samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "physics/colour.hpp"
#include "physics/field.hpp"
#include "physics/melt_grid.hpp"

namespace ostrel_physics {
namespace {

using namespace field;

// Outline snapping with hand-made contact records: which runs are marked, and which bridges are laid.
TEST(OutlineSnap, WrappedIndicesForwardAndBack) {
  using U = std::vector<std::uint64_t>;
  EXPECT_EQ(wrapped_indices(3, 5, 1, 4), (U{0, 1, 2}));  // a ... b inclusive
  EXPECT_EQ(wrapped_indices(1, 0, 1, 4), U{});
  EXPECT_EQ(wrapped_indices(2, 2, 3, 4), (U{1}));
  EXPECT_EQ(reversed_wrapped_indices(0, 3, 1, 4), (U{1, 0, 3}));  // a ... b - 1
  EXPECT_EQ(reversed_wrapped_indices(2, 2, 1, 4), U{});
  const std::vector<std::vector<Point>> lists{{}, {{1, 1}}, {}, {{0, 0}, {2, 2}}};
  EXPECT_EQ(non_empty_indices(lists, 0, 4), (U{1, 3}));
  EXPECT_EQ(non_empty_indices(lists, 2, 3), U{});
}

TEST(OutlineSnap, MarksRunsAndBridges) {
  const auto square = build_segment_grid({{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true}}, 50.0f);
  auto snapped = [](std::size_t seg, Point e) { return SnapRecord{true, 0, seg, e, 0.0f}; };
  auto run = [&](const Ring& ring, std::vector<SnapRecord> rec, std::vector<bool> pass, std::size_t min_run = 4,
                 const SegmentGrid* grid = nullptr) {
    std::size_t k = 0;
    return snap_ring_to_outlines(
        ring, grid ? *grid : square, 0.1f, min_run, [&](float) { return rec; },
        [&](Point) { return bool(pass.at(k++)); });
  };
  // Three points, all snapped and all settled: marked although the run is shorter than 4.
  const Ring tri{{1, 1}, {5, 1}, {5, 5}};
  auto r3 = run(tri, {snapped(0, {1, 0}), snapped(0, {5, 0}), snapped(0, {6, 0})}, {true, true, true});
  EXPECT_EQ(r3.points, (Ring{{1, 0}, {5, 0}, {6, 0}}));
  EXPECT_EQ(r3.flags, (std::vector<std::uint8_t>{1, 1, 1}));
  // One unsnapped point, then a run of 4 on one segment: 2 settled of 4 mark it (3 < 4), 1 does not.
  const Ring five{{0, 5}, {1, 1}, {2, 1}, {3, 1}, {4, 1}};
  std::vector<SnapRecord> rec{{}, snapped(0, {1, 0}), snapped(0, {2, 0}), snapped(0, {3, 0}), snapped(0, {4, 0})};
  EXPECT_EQ(run(five, rec, {true, false, true, false}).flags, (std::vector<std::uint8_t>{0, 1, 1, 1, 1}));
  EXPECT_EQ(run(five, rec, {true, false, false, false}).flags, (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
  // A run of 3 is too short even when every point is settled.
  EXPECT_EQ(run(Ring{{0, 5}, {1, 1}, {2, 1}, {3, 1}}, {{}, snapped(0, {1, 0}), snapped(0, {2, 0}), snapped(0, {3, 0})},
                {true, true, true})
                .flags,
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // Segments 0 and 2 of the closed square: both ways are two corners long, the forward one wins.
  auto tie = run(tri, {snapped(0, {5, 0}), snapped(2, {5, 10}), {}}, {true, true}, 1);
  EXPECT_EQ(tie.points, (Ring{{5, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 5}}));
  EXPECT_EQ(tie.flags, (std::vector<std::uint8_t>{1, 1, 1, 1, 0}));
  // Segments 0 and 3: the shorter way is backward, through corner 0 alone.
  auto back = run(Ring{{1, 1}, {1, 5}, {5, 5}, {6, 6}}, {snapped(0, {1, 0}), snapped(3, {0, 1}), {}, {}},
                  {true, true}, 1);
  EXPECT_EQ(back.points, (Ring{{1, 0}, {0, 0}, {0, 1}, {5, 5}, {6, 6}}));
  // No bridge on one segment, and none when the way round is long against the direct step: across a
  // thin strip 2r + 3d = 3.2 < p + t = 11 (and 15.2 >= 15 on a wider one).
  EXPECT_EQ(run(tri, {snapped(0, {1, 0}), snapped(0, {5, 0}), {}}, {true, true}, 1).points.size(), 3u);
  const auto strip = build_segment_grid({{{{0, 0}, {10, 0}, {10, 1}, {0, 1}}, true}}, 50.0f);
  EXPECT_EQ(run(tri, {snapped(0, {5, 0}), snapped(2, {5, 1}), {}}, {true, true}, 1, &strip).points.size(), 3u);
  const auto wide = build_segment_grid({{{{0, 0}, {10, 0}, {10, 5}, {0, 5}}, true}}, 50.0f);
  EXPECT_EQ(run(tri, {snapped(0, {5, 0}), snapped(2, {5, 5}), {}}, {true, true}, 1, &wide).points.size(), 5u);
}

TEST(OutlineSnap, LongAndOpenBridges) {
  // A closed outline of 200 points: a bridge of 65 points is never laid, one of 64 is.
  Polyline ring{{}, true};
  for (int k = 0; k < 200; ++k) ring.points.push_back({static_cast<float>(k), 0.0f});
  const auto grid = build_segment_grid({ring}, 1000.0f);
  auto bridge = [&](std::size_t ui, std::size_t uj, Point ej) {
    const std::vector<SnapRecord> rec{{true, 0, ui, {static_cast<float>(ui), 0}, 0}, {true, 0, uj, ej, 0}, {}};
    return snap_ring_to_outlines(
        Ring{{0, 1}, {1, 1}, {2, 2}}, grid, 1000.0f, 1, [&](float) { return rec; }, [](Point) { return true; });
  };
  EXPECT_EQ(bridge(0, 64, {64, 0}).points.size(), 3u + 64u);
  EXPECT_EQ(bridge(0, 65, {65, 0}).points.size(), 3u);
  // An open outline is bridged along its own order only, never across its ends: from point 4 back to
  // point 0 the forward list is empty and not longer than the backward one, so nothing is laid.
  Polyline open{{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, false};
  const auto og = build_segment_grid({open}, 1000.0f);
  auto open_bridge = [&](std::size_t ui, Point ei, std::size_t uj, Point ej) {
    const std::vector<SnapRecord> rec{{true, 0, ui, ei, 0}, {true, 0, uj, ej, 0}, {}};
    return snap_ring_to_outlines(
        Ring{{4, 1}, {0, 1}, {2, 2}}, og, 1000.0f, 1, [&](float) { return rec; }, [](Point) { return true; });
  };
  EXPECT_EQ(open_bridge(0, {0, 0}, 4, {4, 0}).points, (Ring{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 0}, {2, 2}}));
  EXPECT_EQ(open_bridge(4, {4, 0}, 0, {0, 0}).points, (Ring{{4, 0}, {0, 0}, {2, 2}}));
  // Fewer than 3 points, or no outline at all: the ring unchanged, unflagged.
  const auto none = build_segment_grid({}, 1.0f);
  const auto same = snap_ring_to_outlines(
      Ring{{0, 0}, {1, 0}, {1, 1}}, none, 1.0f, 4, [](float) { return std::vector<SnapRecord>(3); }, [](Point) { return true; });
  EXPECT_EQ(same.flags, (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(OutlineSnap, GatherOfKeptEntriesTakesOnlyFlagOne) {
  Ring pts{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  Ring kept;
  std::vector<std::uint8_t> marks;
  flagged_entries_job(0, 4, {1, 2, 0, 1}, pts, {7, 8, 9, 6}, kept, marks);
  EXPECT_EQ(kept, (Ring{{0, 0}, {3, 0}}));
  EXPECT_EQ(marks, (std::vector<std::uint8_t>{7, 6}));
}

TEST(SegmentGrid, NearestHitTiesAndModes) {
  auto g = build_segment_grid({{{{0, 0}, {10, 0}}, false}, {{{0, 2}, {10, 2}}, false}}, 1.0f);
  EXPECT_FALSE(g.sparse);
  auto hit = grid_neighbours_iter(g, {5, 1}, 1.0f);  // both at distance 1: the first met (lower row) wins
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.polyline, 0u);
  EXPECT_EQ(hit.closest, (Point{5, 0}));
  EXPECT_FALSE(grid_neighbours_iter(g, {5, 1}, 0.99f).found);
  EXPECT_FALSE(grid_neighbours_iter(build_segment_grid({{{{1, 1}}, false}}, 1.0f), {1, 1}, 5).found);
  auto zero = grid_neighbours_iter(build_segment_grid({{{{3, 3}}, true}}, 1.0f), {3, 4}, 2);
  ASSERT_TRUE(zero.found);  // a zero-length segment offers its point
  EXPECT_FLOAT_EQ(zero.distance, 1.0f);
  // Dense up to 2^20 cells in the box of the listed cells, sparse beyond.
  auto far = [](float x, float y) {
    return std::vector<Polyline>{{{{0, 0}, {0.5f, 0}}, false}, {{{x, y}, {x + 0.5f, y}}, false}};
  };
  EXPECT_TRUE(build_segment_grid(far(2000, 1000), 1.0f).sparse);
  EXPECT_FALSE(build_segment_grid(far(1023, 1023), 1.0f).sparse);
  auto sparse = build_segment_grid(far(2000, 1000), 1.0f);
  EXPECT_TRUE(grid_neighbours_iter(sparse, {2000, 1000.5f}, 1).found);
}

TEST(Raster, NonzeroFillHolesAndRowCentres) {
  GridGeometry g{6, 6, 0, 0, 1};
  CellWindow w{0, 0, 6, 6};
  Ring outer{{0, 0}, {6, 0}, {6, 6}, {0, 6}};
  Ring hole{{2, 2}, {2, 4}, {4, 4}, {4, 2}};  // opposite winding
  auto m = rasterize_rings({outer, hole}, g, w);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[2 * 6 + 2], 0);
  EXPECT_EQ(m[3 * 6 + 3], 0);
  auto same = rasterize_rings({outer, {{2, 2}, {4, 2}, {4, 4}, {2, 4}}}, g, w);
  EXPECT_EQ(same[3 * 6 + 3], 1);
  // An edge from y = 0.5 to 2.5 covers the rows whose centre is 0.5 and 1.5, not 2.5.
  auto band = rasterize_rings({{{0, 0.5f}, {6, 0.5f}, {6, 2.5f}, {0, 2.5f}}}, g, w);
  EXPECT_EQ(band[0 * 6 + 1], 1);
  EXPECT_EQ(band[1 * 6 + 1], 1);
  EXPECT_EQ(band[2 * 6 + 1], 0);
}

// An outline traced back over itself encloses nothing, also where it runs through cell centres (as
// a diagonal does on the melt start's coverage grid).
TEST(Raster, OutlineWithoutAreaCoversNoCell) {
  struct Case {
    float side;
    Ring ring;
  } cases[] = {
      {5, {{0, 0}, {5, 5}}},
      {1, {{0, 0}, {1, 1}}},
      {10, {{0, 0}, {10, 10}, {0, 0}}},
      {6, {{6, 0}, {0, 6}}},
  };
  for (const auto& c : cases) {
    const float cell = c.side / 300.0f;
    GridGeometry g{302, 302, -cell, -cell, cell};
    auto m = rasterize_rings({c.ring}, g, CellWindow{0, 0, 302, 302});
    EXPECT_EQ(std::count(m.begin(), m.end(), 1), 0) << c.side;
  }
}

TEST(DistanceTransform, EmptyFullAndOneCell) {
  std::vector<std::uint8_t> none(12, 0), all(12, 1), one(5 * 6, 0);
  for (float v : distance_transform(none, 3, 4)) EXPECT_EQ(v, INFINITY);
  for (float v : distance_transform(all, 3, 4)) EXPECT_EQ(v, 0.0f);
  one[3 * 5 + 2] = 1;
  auto d = distance_transform(one, 5, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_FLOAT_EQ(d[y * 5 + x], std::hypot(float(x - 2), float(y - 3)));
}

TEST(Density, KernelSumsAndReach) {
  EXPECT_EQ(hex_kernel_sum(1.0f), 1.0f);
  EXPECT_NEAR(hex_kernel_sum(1.7f), 2.6783f, 1e-3);
  // A node at exactly the radius gets nothing.
  auto f = density_field({{0, 0}}, 0, 0, 4, 1, 1, 2, 1);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_GT(f[1], 0.0f);
  EXPECT_EQ(f[2], 0.0f);
}

TEST(Contours, OneAboveNodeSaddlesAndLevels) {
  std::vector<float> v(9, 0.0f);
  v[4] = 1.0f;
  auto rings = trace_contours(v, 3, 3, 0.5f);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0], (Ring{{0.5f, 1}, {1, 1.5f}, {1.5f, 1}, {1, 0.5f}}));
  EXPECT_LT(signed_area(rings[0]), 0.0f);
  EXPECT_TRUE(trace_contours(v, 3, 3, 1.0f).empty());  // a node at the level counts as below
  EXPECT_TRUE(trace_contours(std::vector<float>(9, 2.0f), 3, 3, 0.5f).empty());
  // A saddle whose centre is not above the level cuts its two above corners off one by one.
  std::vector<float> s(16, 0.0f);
  s[1 * 4 + 1] = 1;  // TL of the middle cell
  s[2 * 4 + 2] = 1;  // BR
  EXPECT_EQ(trace_contours(s, 4, 4, 0.5f).size(), 2u);
  // The same saddle with its centre above the level keeps the two above corners joined: one ring
  // around both, through the middle cell (centre (1 + 1 + 0.4 + 0.4) / 4 = 0.7).
  s[1 * 4 + 2] = 0.4f;
  s[2 * 4 + 1] = 0.4f;
  const auto joined = trace_contours(s, 4, 4, 0.5f);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].size(), 8u);
  EXPECT_LT(signed_area(joined[0]), 0.0f);
  // The first saddle's centre was exactly at the level (below); just above it, the corners join.
  s[1 * 4 + 2] = 0.0001f;
  s[2 * 4 + 1] = 0.0001f;
  EXPECT_EQ(trace_contours(s, 4, 4, 0.5f).size(), 1u);  // centre 0.50005
}

TEST(Rings, ResampleCounts) {
  Ring r{{0, 0}, {3, 0}, {3, 2}, {0, 2}};  // perimeter 10
  EXPECT_EQ(resample_ring(r, 2, 0, 0).size(), 8u);
  EXPECT_EQ(resample_ring(r, 4, 1, 0), r);  // perimeter not above 3 x spacing
  EXPECT_EQ(resample_ring(r, 0, 1, 0), r);
  // Without smoothing the resampled square keeps its area.
  Ring sq{{0, 0}, {8, 0}, {8, 8}, {0, 8}};
  EXPECT_NEAR(std::fabs(signed_area(resample_ring(sq, 1, 0, 0))), 64.0f, 1e-3);
  // Smoothing rounds the corners; the offset puts the area back.
  EXPECT_NEAR(std::fabs(signed_area(resample_ring(sq, 0.5f, 1, 0))), 64.0f, 0.5f);
}

TEST(Rings, SimplifyFlagsAndSpans) {
  Ring seven{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1}, {1, 1}};
  EXPECT_EQ(simplify_ring(seven, 0.1f), seven);
  Ring circle;
  for (int i = 0; i < 8; ++i) circle.push_back({std::cos(i * 0.7853982f), std::sin(i * 0.7853982f)});
  auto s = simplify_ring(circle, 10.0f);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], circle[0]);
  EXPECT_EQ(s[1], circle[4]);
  EXPECT_EQ(simplify_ring(circle, 0.0f), circle);
  EXPECT_EQ(flagged_spans({1, 1, 1}), (std::vector<std::array<std::uint32_t, 2>>{{0, 2}}));
  EXPECT_EQ(flagged_spans({1, 1, 0, 1}), (std::vector<std::array<std::uint32_t, 2>>{{3, 1}}));
  EXPECT_TRUE(flagged_spans({0, 0}).empty());
  EXPECT_EQ(flag_run_ends({1, 1, 0, 0, 1}, 5, 0, 5), (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(flag_run_ends({0, 1, 1, 1, 0}, 5, 0, 5), (std::vector<std::size_t>{1, 3}));
  EXPECT_TRUE(flag_run_ends({1, 1, 1}, 3, 0, 3).empty());
  // Flagged points stay; the unflagged stretch is simplified.
  Ring line;
  std::vector<std::uint8_t> flags;
  for (int i = 0; i < 12; ++i) {
    line.push_back({float(i), i < 6 ? 0.0f : 1.0f});
    flags.push_back(i < 3 ? 1 : 0);
  }
  auto f = simplify_flagged_ring(line, flags, 0.5f);
  ASSERT_GE(f.points.size(), 3u);
  EXPECT_EQ(f.points.size(), f.flags.size());
  EXPECT_EQ(std::count(f.flags.begin(), f.flags.end(), 1), 2);  // the run's two ends; its middle lies on the chord
}

TEST(Rings, CompactHolesInBoxes) {
  auto hole = [](float w, float h) { return Ring{{0, 0}, {w, 0}, {w, h}, {0, h}}; };  // positive sum: a hole
  std::vector<std::array<float, 4>> boxes{{-100, -100, 100, 100}};
  EXPECT_TRUE(ring_is_compact_in_boxes(hole(2, 2), 1, 0, 0, 0, 1000, 1, boxes));
  EXPECT_TRUE(ring_is_compact_in_boxes(hole(10, 1), 1, 0, 0, 0, 1000, 1, boxes));
  EXPECT_FALSE(ring_is_compact_in_boxes(hole(20, 1), 1, 0, 0, 0, 1000, 1, boxes));
  EXPECT_TRUE(ring_is_compact_in_boxes(hole(20, 1), 1, 0, 0, 0, 10, 1, boxes));  // above the always-kept area
  EXPECT_FALSE(ring_is_compact_in_boxes(hole(2, 2), 1, 0, 0, 0, 1000, 1, {}));
  EXPECT_TRUE(ring_is_compact_in_boxes({{0, 0}, {0, 2}, {2, 2}, {2, 0}}, 1, 0, 0, 3, 0, 0, {}));  // a region of 4
}

TEST(RegionContours, PointsOutlineAndGroups) {
  std::vector<Point> pts;
  std::vector<std::uint32_t> group;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      pts.push_back({float(x), float(y) * 0.866f + (x % 2) * 0.0f});
      group.push_back(x < 10 ? 0 : 1);
    }
  OutlineSettings s;
  auto one = point_region_contours(pts, 1, 0.5f, 1.7f, s);
  ASSERT_EQ(one.size(), 1u);
  const Box b = rings_bounds(one);
  EXPECT_NEAR(b.min_x, -0.5f, 0.6f);
  EXPECT_NEAR(b.max_x, 19.5f, 0.6f);
  auto groups = group_region_contours(pts, group, 3, 1, 0.5f, 1.7f, s);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].size(), 1u);
  EXPECT_EQ(groups[1].size(), 1u);
  EXPECT_TRUE(groups[2].empty());
  EXPECT_LT(rings_bounds(groups[0]).max_x, rings_bounds(groups[1]).min_x + 2.0f);
}

TEST(MeltField, SamplingNormalsAndShapes) {
  melt::Field f{{0, 1, 2, 3}, 2, 2, {0, 0}, 1};
  EXPECT_EQ(f.sample_at({0.5f, 0.5f}), 0.0f);
  EXPECT_EQ(f.sample_at({1.5f, 0.5f}), INFINITY);  // the last cell centre in x is outside
  EXPECT_EQ(melt::Field{}.normal_at({0, 0}), (Point{0, -1}));
  Rings square{{{0, 0}, {4, 0}, {4, 4}, {0, 4}}};
  auto sdf = melt::shape_fields({square}, {}, {-INFINITY, -INFINITY, INFINITY, INFINITY});
  ASSERT_TRUE(sdf);
  EXPECT_LT(sdf->sample_at({2, 2}), -1.5f);
  EXPECT_GT(sdf->sample_at({4.9f, 2}), 0.0f);
  auto n = sdf->normal_at({3.8f, 2});
  EXPECT_NEAR(n[0], 1.0f, 1e-3);
  EXPECT_TRUE(sdf->first_inside_on_segment({-1, 2}, {2, 2}));
  EXPECT_FALSE(sdf->first_inside_on_segment({-1, -0.9f}, {5, -0.9f}));
  // A NaN length takes one sample (no conversion of NaN to a count): a NaN end is never inside.
  EXPECT_FALSE(sdf->first_inside_on_segment({-1, 2}, {NAN, 2}));
  EXPECT_FALSE(sdf->first_inside_on_segment({NAN, NAN}, {2, 2}));
  // Carved wholly away: no field.
  EXPECT_FALSE(melt::shape_fields({square}, {{{-1, -1}, {5, -1}, {5, 5}, {-1, 5}}}, {-INFINITY, -INFINITY, INFINITY, INFINITY}));
  EXPECT_FALSE(melt::shape_fields({}, {}, {0, 0, 1, 1}));
}

TEST(MeltField, OutlineAndBoundarySamples) {
  EXPECT_EQ(melt::outline_samples({{{3, 4}}}, 1).size(), 1u);
  EXPECT_EQ(melt::outline_samples({{{0, 0}, {2.5f, 0}, {2.5f, 2.5f}, {0, 2.5f}}}, 1).size(), 12u);
  auto b = melt::ring_boundary_samples({{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, 1, 2);
  // 40 outline points, then the inside cells within 2 of the outline (a ring 2 cells deep: 100 - 36).
  EXPECT_EQ(b.size(), 40u + 64u);
  EXPECT_EQ(melt::gather_points({2, 0}, {{0, 0}, {1, 1}, {2, 2}}), (std::vector<Point>{{2, 2}, {0, 0}}));
  EXPECT_THROW(melt::gather_points({3}, {{0, 0}}), std::out_of_range);
}

TEST(Rings, SmoothDisplaceAndBandCleanUp) {
  const Ring sq{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT_EQ(smooth_ring_job(sq, {0.5f}, 0, 0.5f), sq);  // one weight, divided by itself
  EXPECT_EQ(displace_ring_job(sq, 0.0f), sq);
  for (const auto& p : displace_ring_job(sq, 0.1f)) {  // counter-clockwise, d > 0: inward
    EXPECT_GT(p[0], 0.0f);
    EXPECT_LT(p[0], 2.0f);
    EXPECT_GT(p[1], 0.0f);
    EXPECT_LT(p[1], 2.0f);
  }
  // Area 9 node units at h = 1 against the limit (1.5 H)^2 = 9: equal is kept, a little less is not.
  auto band = [](float side) {
    return colour::clean_band_rings({{{0, 0}, {side, 0}, {side, side}, {0, side}}}, 1.0f, 9.0f, 0, 0, 2.0f, 0.01f);
  };
  EXPECT_EQ(band(3.0f).size(), 1u);
  EXPECT_TRUE(band(2.99f).empty());
}

}  // namespace
}  // namespace ostrel_physics

namespace ostrel_physics::field {
namespace {

std::vector<std::uint32_t> cell_of(const PointCellIndex& index, std::int64_t x, std::int64_t y) {
  std::vector<std::uint32_t> out;
  index.cell(x, y, [&](std::uint32_t j) { out.push_back(j); });
  return out;
}

TEST(PointGrid, DenseHashedAndOutside) {
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  const std::vector<std::array<std::int32_t, 3>> near = {{2, 3, 7}, {1, 1, 4}, {2, 3, 5}};
  const auto dense = build_point_grid(near, 4'194'304);
  ASSERT_GT(dense.width, 0u);
  EXPECT_EQ(cell_of(dense, 2, 3), (std::vector<std::uint32_t>{7, 5}));  // entry order
  EXPECT_TRUE(cell_of(dense, 3, 3).empty());
  EXPECT_TRUE(cell_of(dense, 0, 1).empty());  // outside the range
  EXPECT_TRUE(cell_of(build_point_grid({}, 4'194'304), 0, 0).empty());
  EXPECT_EQ(cell_of(PointCellIndex::build(near, 4'194'304), 1, 1), (std::vector<std::uint32_t>{4}));
  // Far apart: hashed. The neighbours of a saturated cell lie past the i32 range and hold nothing,
  // whatever sits at the other end of it.
  const auto hashed = build_point_grid({{lo, 0, 1}, {hi, 0, 2}, {hi, 0, 3}}, 4'194'304);
  ASSERT_EQ(hashed.width, 0u);
  EXPECT_EQ(cell_of(hashed, hi, 0), (std::vector<std::uint32_t>{2, 3}));
  EXPECT_TRUE(cell_of(hashed, std::int64_t(lo) - 1, 0).empty());
  EXPECT_TRUE(cell_of(hashed, std::int64_t(hi) + 1, 0).empty());
  EXPECT_TRUE(cell_of(hashed, 5, 5).empty());
}

}  // namespace
}  // namespace ostrel_physics::field

namespace ostrel_physics::field {
namespace {

TEST(MarkRuns, Rows) {
  using Runs = std::vector<std::array<std::uint32_t, 2>>;
  const std::vector<std::pair<std::vector<std::uint8_t>, Runs>> rows = {
      {{}, {}},
      {{0, 0, 0}, {}},
      {{0, 1, 0}, {}},                        // a lone marked point
      {{1, 1, 1, 1}, {{0, 3}}},               // all marked
      {{1, 0, 1, 1, 0, 1}, {{2, 3}, {5, 0}}},  // the walk starts at the first unmarked point and wraps
      {{1, 1, 2}, {{0, 1}}},                  // only a byte of 1 marks
      {{2, 1, 1, 2, 1}, {{1, 2}}},
  };
  for (const auto& [marks, want] : rows) EXPECT_EQ(mark_runs(marks), want) << marks.size();
}

}  // namespace
}  // namespace ostrel_physics::field
