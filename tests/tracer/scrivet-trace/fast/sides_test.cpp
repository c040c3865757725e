#include "tracer/scrivet-trace/fast/sides.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace scrivet_trace::fast::sides {
namespace {

// A 24 x 16 map: a cream ground left of x = 10, a line two pixels wide, a fill right of x = 12 painted
// `fill`; the line's right side wanders by 0.8 pixels from point to point.
PlanarResult wandering_line(gradient::Rgb fill) {
  constexpr std::size_t w = 24, h = 16;
  PlanarResult r;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) r.labels.push_back(x < 10 ? 0 : x < 12 ? 1 : 2);
  r.map = planar::build_map(r.labels, w, h, 3);
  r.fits = {FillFit::flat({1.0f, 0.93f, 0.85f}), FillFit::flat({0.1f, 0.1f, 0.1f}), FillFit::flat(fill)};
  for (auto& e : r.map.edges)
    if ((e.left == 1 && e.right == 2) || (e.left == 2 && e.right == 1))
      for (std::size_t k = 0; k < e.points.size(); ++k) e.points[k].x += k % 2 ? 0.8 : -0.8;
  return r;
}

const planar::PlanarEdge* edge_between(const PlanarResult& r, planar::FaceId a, planar::FaceId b) {
  for (const auto& e : r.map.edges)
    if ((e.left == a && e.right == b) || (e.left == b && e.right == a)) return &e;
  return nullptr;
}

TEST(Sides, ALineSoftSideRunsParallelToItsSharpSide) {
  PlanarResult r = wandering_line({0.7f, 0.0f, 0.0f});
  const std::vector<planar::Point> before = edge_between(r, 1, 2)->points;
  parallel_soft_sides(r, 24, 16);
  const planar::PlanarEdge* soft = edge_between(r, 1, 2);
  ASSERT_NE(soft, nullptr);
  ASSERT_EQ(soft->points.size(), before.size());
  ASSERT_GE(soft->points.size(), 4u);
  // The sharp side is at x = 9.5; the soft one's points wandered round x = 11.5, 1.2 and 2.8 from it.
  for (std::size_t k = 1; k + 1 < soft->points.size(); ++k) {
    EXPECT_NEAR(soft->points[k].x, soft->points[1].x, 1e-9) << k;
    EXPECT_NEAR(soft->points[k].y, before[k].y, 1e-9) << k;
  }
  EXPECT_GT(soft->points[1].x, 10.5);
  EXPECT_LT(soft->points[1].x, 12.5);
  // The ends, at the picture's edges, stay.
  EXPECT_EQ(soft->points.front().x, before.front().x);
  EXPECT_EQ(soft->points.back().x, before.back().x);
}

TEST(Sides, SidesOfClearContrastOrBesideARampStay) {
  for (const bool ramp : {false, true}) {
    // A light fill: the line's right side is sharp too.
    PlanarResult r = wandering_line(ramp ? gradient::Rgb{0.7f, 0.0f, 0.0f} : gradient::Rgb{0.9f, 0.9f, 0.2f});
    if (ramp) r.fits[2].fill = gradient::RegionFill(gradient::LinearFill{{0, 0}, {1, 0}, {0.7f, 0, 0}, {0.6f, 0, 0}, gradient::InterpSpace::Srgb, {}});
    const std::vector<planar::Point> before = edge_between(r, 1, 2)->points;
    parallel_soft_sides(r, 24, 16);
    const auto& after = edge_between(r, 1, 2)->points;
    for (std::size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].x, before[k].x) << ramp << " " << k;
  }
}

}  // namespace
}  // namespace scrivet_trace::fast::sides
