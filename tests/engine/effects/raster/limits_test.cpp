// Limits of the raster effects taken at, just below and just past their boundary.
#include <gtest/gtest.h>

#include "engine/effects/raster/effects.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_effects;
using namespace tindrel_effects::pixel;

// Cell side over pixel size must reach 3: maxRadius 4 gives a side of 4·√2.
constexpr double kHalftoneLimitPs = 4.0 * 1.4142135623730951 / 3.0;

struct LimitRow {
  const char* name;
  RasterParams params;
  double pixel_size;
  bool changes;
};

RasterParams make(std::uint8_t kind, double v1, double v2 = 0, std::uint32_t count = 0) {
  RasterParams p;
  p.kind = kind;
  p.value1 = v1;
  p.value2 = v2;
  p.count = count;
  return p;
}

RasterParams halftone(double max_radius) {
  RasterParams p = make(16, max_radius);
  p.value2 = 108, p.value3 = 162, p.value4 = 90, p.value5 = 45;
  return p;
}

TEST(RasterLimits, EachLimitAtAndPast) {
  const LimitRow rows[] = {
      {"halftone cells of 3 pixels run", halftone(4), kHalftoneLimitPs, true},
      {"halftone cells just under 3 pixels do nothing", halftone(4), kHalftoneLimitPs * (1 + 1e-15), false},
      {"halftone at one unit a pixel runs", halftone(4), 1.0, true},
      {"halftone at two units a pixel does nothing", halftone(4), 2.0, false},
      {"smart blur of half a pixel runs", make(2, 0.5, 25, 7), 1.0, true},
      {"smart blur under half a pixel does nothing", make(2, 0.4999, 25, 7), 1.0, false},
      {"unsharp mask at sigma 1 pixel sharpens", make(14, 5.0, 1.0), 1.0, true},
      {"unsharp mask at sigma 0.19 pixels does nothing", make(14, 5.0, 0.095), 0.5, false},
  };
  for (const auto& row : rows) {
    auto p = raster_fixtures::disc(40, 40);
    const auto before = p.px;
    const auto ctx = raster_fixtures::unit_context(p, row.pixel_size);
    apply_raster_effect(row.params, p.px, p.w, p.h, ctx);
    EXPECT_EQ(p.px != before, row.changes) << row.name;
  }
}

TEST(RasterLimits, DegenerateBuffers) {
  // A 1 × 1 buffer has no Sobel edge: black at its own alpha.
  std::vector<std::uint8_t> one{100, 50, 20, 180};
  glowing_edges(one, 1, 1, 1, 2, 6, 5);
  EXPECT_EQ(one, (std::vector<std::uint8_t>{0, 0, 0, 180}));
  // One row: interpolation finds neither neighbour.
  auto row = raster_fixtures::disc(10, 1);
  const auto before = row.px;
  deinterlace(row.px, 10, 10, 1, raster_fixtures::unit_context(row), false, true);
  EXPECT_EQ(row.px, before);
  // A square whose centre lies past the buffer's edge turns transparent.
  auto flat = raster_fixtures::flat(10, 10, 200, 100, 50, 255);
  auto ctx = raster_fixtures::unit_context(flat);
  ctx.origin = {0, 0};
  patchwork(flat.px, 100, 10, 10, ctx, 4, 8);
  EXPECT_EQ(flat.at(9, 9)[3], 0);
  EXPECT_EQ(flat.at(0, 0)[3], 255);
}

}  // namespace
