/*
 * Runs the shared entry point of the raster effects over all 28 effect ids and checks what must
 * hold for the driver as a whole: unusable buffers stay untouched, oversized images are refused
 * without allocating, and the thread count does not change a pixel. Two further tests look at the
 * smart and radial blur in detail. Tests pick an effect by its index in one id table, and a
 * replaced global operator new counts allocations for the whole program.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "common/json.hpp"
#include "engine/effects/raster/raster.hpp"
#include "fixtures.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Counts every allocation of this test program, to show a refusal allocates nothing.
namespace {
// Atomic because worker threads may allocate at the same time. Relaxed order is enough, as only
// the total is read.
std::atomic<std::size_t> g_allocations{0};
}
// A request for 0 bytes becomes 1, since malloc(0) may return null and that would be taken for
// exhausted memory.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc above, so both forms of delete must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tindrel_effects;
using namespace tindrel_effects::pixel;
using raster_fixtures::Picture;

// The order of the table matters, because tests use bare indices: 1 is radial blur, 2 smart blur,
// 14 unsharp mask, 15 glowing edges and 21 grain. The index must stay below 28.
RasterParams kind_params(std::uint8_t kind) {
  static constexpr std::string_view ids[28] = {
      "artistic.filmGrain", "blur.radial", "blur.smart", "brushStrokes.accentedEdges", "brushStrokes.angledStrokes",
      "brushStrokes.crosshatch", "brushStrokes.darkStrokes", "brushStrokes.inkOutlines", "brushStrokes.spatter",
      "brushStrokes.sprayedStrokes", "brushStrokes.sumiE", "distort.diffuseGlow", "distort.glass",
      "distort.oceanRipple", "sharpen.unsharpMask", "stylize.glowingEdges", "pixelate.colorHalftone",
      "pixelate.crystallize", "pixelate.mezzotint", "pixelate.pointillize", "texture.craquelure", "texture.grain",
      "texture.mosaicTiles", "texture.patchwork", "texture.stainedGlass", "texture.texturizer",
      "video.deinterlace", "video.ntscColors"};
  return read_raster_keyword_params(ids[kind], tl::json::Value::object());
}

TEST(RasterDriver, RefusesUnusableBuffersOfEveryKind) {
  auto p = raster_fixtures::disc(12, 10);
  const auto ctx = raster_fixtures::unit_context(p);
  // One byte less than the picture needs. The second half of the loop uses a full buffer but a
  // width of 0.
  std::vector<std::uint8_t> short_buf(p.px.begin(), p.px.end() - 1);
  for (std::uint8_t k = 0; k < 28; ++k) {
    auto a = short_buf;
    apply_raster_effect(kind_params(k), a, p.w, p.h, ctx);
    EXPECT_EQ(a, short_buf) << int(k);
    auto b = p.px;
    apply_raster_effect(kind_params(k), b, 0, p.h, ctx);
    EXPECT_EQ(b, p.px) << int(k);
  }
}

TEST(RasterDriver, RefusesAnImagePastItsBudgetBeforeAllocating) {
  // 4097 × 4096 is 16,781,312 pixels, 4096 more than 2^24.
  const std::uint32_t w = 4097, h = 4096;  // just over 2^24 pixels
  std::vector<std::uint8_t> big(std::size_t(w) * h * 4, 200);
  RasterContext ctx;
  for (std::uint8_t k : {1, 2, 14, 15, 21}) {
    // Parameters are read before the counter is sampled, so allocations made while reading them
    // are not charged to the refusal.
    const auto params = kind_params(k);
    const std::size_t before = g_allocations.load();
    apply_raster_effect(params, big, w, h, ctx);
    EXPECT_EQ(g_allocations.load(), before) << int(k);
  }
  EXPECT_EQ(big[12345], 200);
  EXPECT_FALSE(raster_buffer_usable(big.size(), w, h));
  // Exactly 2^24 pixels is still accepted, so the limit is inclusive.
  EXPECT_TRUE(raster_buffer_usable(std::size_t(4096) * 4096 * 4, 4096, 4096));
}

TEST(RasterDriver, SamePixelsOnOneThreadAndOnAll) {
  auto src = raster_fixtures::disc(97, 61);
  auto shifted = raster_fixtures::unit_context(src, 0.5);
  // The fractional offsets keep pixels off whole document units.
  shifted.to_document = {0.5, 0.0, 0.0, 0.5, 3.25, -7.5};
  auto turned = raster_fixtures::unit_context(src, 0.7);
  // A scale of 0.7 turned by 30 degrees, so the effects also run with axes that do not match the
  // document's.
  turned.to_document = {0.7 * 0.866, 0.7 * 0.5, -0.7 * 0.5, 0.7 * 0.866, -20.0, 4.0};
  turned.color_mode = 1;
  // At least two slots, so that the second arena can differ from the first even on a machine with
  // one core.
  tbb::task_arena one(1), all(std::max(2, tbb::info::default_concurrency()));
  for (const auto& ctx : {shifted, turned})
    for (std::uint8_t k = 0; k < 28; ++k) {
      const auto params = kind_params(k);
      auto a = src.px, b = src.px;
      one.execute([&] { apply_raster_effect(params, a, src.w, src.h, ctx); });
      all.execute([&] { apply_raster_effect(params, b, src.w, src.h, ctx); });
      EXPECT_EQ(a, b) << int(k);
    }
}

TEST(RasterDriver, SmartBlur) {
  auto flat = raster_fixtures::flat(20, 20, 30, 60, 90, 255);
  const auto ctx = raster_fixtures::unit_context(flat);
  auto params = kind_params(2);
  auto f = flat.px;
  apply_raster_effect(params, f, flat.w, flat.h, ctx);
  EXPECT_EQ(f, flat.px);

  // Two colours further apart than the threshold stay sharp; noise within it is smoothed.
  Picture two = raster_fixtures::flat(20, 8, 0, 0, 0, 255);
  for (std::uint32_t y = 0; y < two.h; ++y)
    for (std::uint32_t x = 0; x < two.w; ++x) {
      // The left half is a checkerboard of 40 and 50, the right half a flat 220.
      const std::uint8_t v = x < 10 ? 40 + (x + y) % 2 * 10 : 220;
      two.at(x, y)[0] = two.at(x, y)[1] = two.at(x, y)[2] = v;
    }
  auto t = two.px;
  // A threshold of 20 lies above the noise step of 10 and far below the gap of at least 170
  // between the halves.
  params.value2 = 20;
  apply_raster_effect(params, t, two.w, two.h, ctx);
  Picture out{two.w, two.h, t};
  for (std::uint32_t y = 0; y < two.h; ++y) {
    EXPECT_EQ(out.at(12, y)[0], 220);
    // The noise averages 45, so a smoothed pixel must land near it, while an untouched 40 or 50
    // fails.
    EXPECT_GE(out.at(5, y)[0], 42);
    EXPECT_LE(out.at(5, y)[0], 48);
  }
  // Under half a pixel nothing changes.
  params.value1 = 0.4;
  auto u = two.px;
  apply_raster_effect(params, u, two.w, two.h, ctx);
  EXPECT_EQ(u, two.px);
}

TEST(RasterDriver, RadialBlur) {
  auto flat = raster_fixtures::flat(40, 40, 100, 50, 25, 255);
  auto ctx = raster_fixtures::unit_context(flat);
  auto params = kind_params(1);
  auto f = flat.px;
  apply_raster_effect(params, f, flat.w, flat.h, ctx);
  // Near the centre every sample lies in the flat area; towards the corners the outside fades in.
  EXPECT_EQ(0, std::memcmp(&f[4 * (20 * 40 + 21)], &flat.px[4 * (20 * 40 + 21)], 4));
  // Byte 3 is the alpha of the top left pixel.
  EXPECT_LT(f[4 * 0 + 3], 255);
  // The determinant is 1 × 1 - 1 × 1 = 0, so this transform cannot be inverted, and the picture
  // must come back unchanged.
  ctx.to_document = {1, 1, 1, 1, 0, 0};
  auto s = flat.px;
  apply_raster_effect(params, s, flat.w, flat.h, ctx);
  EXPECT_EQ(s, flat.px);
}

}  // namespace
