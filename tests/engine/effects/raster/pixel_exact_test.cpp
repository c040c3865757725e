// Byte-exact checks of effects against their steps written out here or in a separate program, over the
// shared noise and stroke kernels (tested on their own).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "common/json.hpp"
#include "engine/effects/raster/effects.hpp"
#include "engine/effects/raster/noise.hpp"
#include "engine/effects/raster/pixels.hpp"
#include "engine/effects/raster/raster.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_effects;
using namespace tindrel_effects::pixel;
using raster_fixtures::Picture;

// Takes the picture by value, so the caller's copy stays untouched for comparison. The params pass
// through the JSON reader, so its defaults and clamps apply here too.
Picture run(std::string_view id, std::string_view params, Picture p, const RasterContext& ctx) {
  const auto rp = read_raster_keyword_params(id, *tl::json::parse(params));
  apply_raster_effect(rp, p.px, p.w, p.h, ctx);
  return p;
}

// Turns a straight colour from 0 to 1 into a premultiplied byte, with alpha given from 0 to 255.
// Clamping to alpha keeps the premultiplied rule: 0.5 at alpha 100 gives 50, and anything above 1
// gives 100.
std::uint8_t channel_byte(float c, float alpha) {
  float r = std::round(c * alpha);
  r = std::clamp(r, 0.0f, alpha);
  return static_cast<std::uint8_t>(std::min(r, 255.0f));
}

// A mid-tone opaque gradient with a transparent corner: every pixel gets grain.
Picture tones(std::uint32_t w, std::uint32_t h) {
  Picture p = raster_fixtures::flat(w, h, 0, 0, 0, 255);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.at(x, y);
      // At 24 × 20 red runs from 40 to 132 and green from 60 to 117, so luma stays between about
      // 0.23 and 0.46, below the point where highlights reduce the grain.
      q[0] = static_cast<std::uint8_t>(40 + 4 * x), q[1] = static_cast<std::uint8_t>(60 + 3 * y), q[2] = 90;
    }
  // Colour is cleared together with alpha, as premultiplied pixels require.
  p.at(0, 0)[3] = 0, p.at(0, 0)[0] = p.at(0, 0)[1] = p.at(0, 0)[2] = 0;
  return p;
}

// Film grain at grain 20, intensity 10, no highlight area, at pixel sizes around each blend.
TEST(FilmGrainExact, PixelSizeBlends) {
  // The sizes fall on both sides of the switches at 0.5, 0.75 and 1, and on the joints themselves,
  // so a wrong comparison or blend weight shows up.
  for (double ps : {0.25, 0.5, 0.6, 0.7, 0.75, 1.0, 1.2, 2.0, 3.0}) {
    const Picture before = tones(24, 20);
    const RasterContext ctx = raster_fixtures::unit_context(before, ps);
    const Picture got = run("artistic.filmGrain", R"({"grain":20,"highlightArea":0,"intensity":10})", before, ctx);
    const PixelFrame frame = pixel_frame(ctx, before.w, before.h);
    NoiseCache ca, cb;
    auto grain_at = [&](double px, double py) {
      const auto p = frame.local(px, py);
      const double x = p[0], y = p[1];
      // The first layer is turned by 0.6 radians and the second by -0.35, so their lattices do not
      // line up with the pixels or with each other. The second also runs at twice the frequency.
      const double na = signed_value_noise(ca, 256, 0.8253356149096783 * x - 0.5646424733950354 * y,
                                           0.5646424733950354 * x + 0.8253356149096783 * y);
      const double u = 0.9393727128473789 * x + 0.34289780745545134 * y;
      const double v = -0.34289780745545134 * x + 0.9393727128473789 * y;
      const double nb = signed_value_noise(cb, 257, 2 * u + 0.37, 2 * v - 0.37);
      return std::clamp((0.65 * na + 0.35 * nb) * 0.8, -1.0, 1.0);
    };
    std::size_t changed = 0;
    for (std::uint32_t j = 0; j < before.h; ++j)
      for (std::uint32_t i = 0; i < before.w; ++i) {
        const std::uint8_t* s = before.at(i, j);
        const std::uint8_t* o = got.at(i, j);
        if (s[3] == 0) {
          // A transparent pixel must come back unchanged; skipping it also avoids dividing by zero
          // alpha below.
          EXPECT_TRUE(std::equal(s, s + 4, o));
          continue;
        }
        double X;
        if (ps <= 0.5) {
          X = grain_at(i + 0.5, j + 0.5);
        } else {
          // The two samples are averaged in float, not double. The rounding is part of the
          // expected result, so the casts must stay.
          const float X2 = (static_cast<float>(grain_at(i + 0.25, j + 0.25)) + static_cast<float>(grain_at(i + 0.75, j + 0.75))) * 0.5f;
          if (ps < 0.75) {
            // F rises from 0 at size 0.5 to 1 at 0.75, joining one centre sample to the diagonal
            // pair without a jump; size 0.6 gives 0.4.
            const double F = (ps - 0.5) * 4;
            X = X2 * F + grain_at(i + 0.5, j + 0.5) * (1 - F);
          } else if (ps <= 1) {
            X = X2;
          } else {
            const float X4 = (static_cast<float>(grain_at(i + 0.75, j + 0.25)) + static_cast<float>(grain_at(i + 0.25, j + 0.75))) * 0.5f;
            // The other diagonal fades in above size 1: E is 0.2 at 1.2 and reaches 0.5 from 1.5
            // on, an even mean of four samples. The divisor stays 1 up to size 2 and then weakens
            // the grain, to 1 / 1.5 at size 3.
            const double E = std::min((ps - 1) * 2, 1.0) * 0.5;
            X = (X4 * E + X2 * (1 - E)) / std::max(ps * 0.5, 1.0);
          }
        }
        const float A = s[3];
        // Back to straight colour, since the grain is added before alpha is applied again.
        const float c[3] = {std::min(s[0] / A, 1.0f), std::min(s[1] / A, 1.0f), std::min(s[2] / A, 1.0f)};
        const float Y = (0.299f * c[0] + 0.587f * c[1]) + 0.114f * c[2];
        const float t = std::clamp((Y - 0.5f) * 2.0f, 0.0f, 1.0f);
        const float m = std::max((1.0f - (3.0f - 2.0f * t) * (t * t) * (1.0f * 0.5f + 0.5f)) * 0.4f, 0.1f);
        // With this fixture t is 0, so m is 0.4, and 1 - Y is above 0.5; amp is therefore 0.4 and
        // A × amp is 102, far above the limit asserted next.
        const float amp = std::min(1.0f - Y, m) * 1.0f;
        ASSERT_GE(A * amp, 0.45f);  // the fixture's pixels all take grain
        // One offset serves the three channels, so the grain is grey and shifts brightness rather
        // than hue.
        const float U = amp * static_cast<float>(X);
        for (int ch = 0; ch < 3; ++ch) {
          const std::uint8_t want = channel_byte(std::min(std::max(c[ch] + U, 0.0f), 1.0f), A);
          EXPECT_EQ(o[ch], want) << "ps " << ps << " pixel " << i << "," << j << " channel " << ch;
          changed += o[ch] != s[ch];
        }
        EXPECT_EQ(o[3], s[3]);
      }
    // Guards against a comparison that passes because the grain was too weak to change any bytes.
    EXPECT_GT(changed, 100u) << ps;
  }
}

// Smoothsteps written (3 - 2t) × t² take the square as one factor, as the noise's smoothstep does:
// one opaque flat picture per effect whose byte differs when the product is taken left to right.
TEST(SmoothstepExact, SquareIsOneFactor) {
  struct Row {
    const char* id;
    const char* params;
    std::uint32_t w, h;
    std::uint8_t r, g, b;
    bool origin_at_zero;
    std::uint32_t pixel, channel;
    std::uint8_t want;
  } rows[] = {
      {"artistic.filmGrain", R"({"grain":0,"highlightArea":20,"intensity":10})", 1, 1, 115, 171, 220, false, 0, 1, 198},
      {"brushStrokes.sumiE", "{}", 3, 3, 140, 88, 234, false, 2, 0, 101},
      {"brushStrokes.inkOutlines", R"({"darkIntensity":50})", 4, 1, 115, 153, 136, true, 2, 1, 55},
  };
  for (const auto& row : rows) {
    const Picture before = raster_fixtures::flat(row.w, row.h, row.r, row.g, row.b, 255);
    RasterContext ctx = raster_fixtures::unit_context(before);
    if (row.origin_at_zero) ctx.origin = {0.0, 0.0};
    const Picture got = run(row.id, row.params, before, ctx);
    // One byte is compared in each row: pixel 2, channel 1 is byte 9. Its value depends on the
    // last bit of a float product, so the colours in the table cannot be changed freely.
    EXPECT_EQ(got.px[4 * row.pixel + row.channel], row.want) << row.id;
  }
}

// Angled strokes, each row of parameters checked byte for byte over a picture with light and dark
// halves and a transparent band.
TEST(AngledStrokesExact, DirectionMixAndTexture) {
  Picture before = raster_fixtures::disc(40, 32);
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 20; x < 40; ++x)
      if (before.at(x, y)[3] > 0) {
        std::uint8_t* q = before.at(x, y);
        // Copying alpha into the colours gives premultiplied white that keeps the disc's soft
        // edge.
        q[0] = q[1] = q[2] = q[3];  // the right half white where painted
      }
  struct Row {
    double balance, length, sharpness;
    int right;  // 0 all left, 1 all right, 2 by luma
  } rows[] = {{0, 15, 3, 0}, {100, 15, 3, 1}, {50, 15, 3, 2}, {50, 3, 0, 2}, {50, 50, 10, 2}, {30, 8, 7, 2}};
  // The rows also cover the ends of the ranges: strokes of 3 and 50, and sharpness 0 and 10.
  for (const auto& row : rows) {
    const RasterContext ctx = raster_fixtures::unit_context(before, 1.0);
    const std::string params = "{\"directionBalance\":" + std::to_string(row.balance) + ",\"strokeLength\":" +
                               std::to_string(row.length) + ",\"sharpness\":" + std::to_string(row.sharpness) + "}";
    const Picture got = run("brushStrokes.angledStrokes", params, before, ctx);
    const std::size_t w = before.w, h = before.h;
    const PixelFrame frame = pixel_frame(ctx, w, h);
    const StrokeSource S = stroke_source(before.px, w * h, w, h, frame, row.length);
    const auto luma = blurred_luma(before.px, w * h, w, h, 1.0 / frame.pixel_size);
    // Balance 0 gives tau 1.07 and balance 100 gives -0.07. Noise moves the threshold by at most
    // 0.06, so it stays above 1 or below 0, and luma from 0 to 1 always falls on one side. Balance
    // 50 gives 0.5, which splits the picture.
    const double L = S.length, tau = 1.07 - 1.14 * std::clamp(row.balance / 100, 0.0, 1.0);
    const double hs = std::clamp(row.sharpness, 0.0, 10.0);
    // f is the share of the original mixed back in and g the strength of the streaks: sharpness 3
    // gives 0.15 and 0.066. Even at 10 the original makes up just half, and at 0 a faint streak of
    // 0.03 remains.
    const float f = static_cast<float>(0.05 * hs), g = static_cast<float>(0.012 * hs + 0.03);
    // The stroke width is a fifth of its length but at least 1: length 15 gives 3, while length 3
    // gives 1 instead of 0.6.
    const double q = std::max(0.2 * L, 1.0), qp = std::max(q, 0.001), m = std::max(std::max(L, 1.0) * 0.5, 0.001);
    const double r2 = 0.7071067811865476;
    std::size_t rights = 0, lefts = 0;
    for (std::size_t i = 0; i < h; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        const std::size_t idx = std::min(i, h - 1) * w + std::min(j, w - 1);
        const float Y = idx < luma.size() ? luma[idx] : 0.0f;
        const auto P = frame.local(j + 0.5, i + 0.5);
        const double x = P[0], y = P[1];
        // The noise is read on axes turned by 45 degrees and scaled to the stroke width, so the
        // edge between the two directions wavers by up to 0.06 in luma.
        const double e = (2 * value_noise_2d(147, (x - y) * r2 / qp, (x + y) * r2 / qp) - 1) * 0.06;
        const bool right = Y > tau + e;
        (right ? rights : lefts)++;
        // The sign of dy picks the diagonal. The averaging and the streak texture both use it, so
        // they have to agree.
        const double dy = right ? -r2 : r2;
        const Rgba32 T = stroke_average(S, right ? 144 : 145, x, y, r2, dy, q);
        const std::uint8_t* s = before.at(std::uint32_t(j), std::uint32_t(i));
        const std::uint8_t* o = got.at(std::uint32_t(j), std::uint32_t(i));
        // Alpha is mixed in the same proportion as the premultiplied colours, so dividing by it
        // later gives a proper straight colour.
        const float A = std::clamp(T[3] + (s[3] / 255.0f - T[3]) * f, 0.0f, 1.0f);
        std::uint8_t want[4] = {0, 0, 0, 0};
        // Below this alpha the pixel stays fully transparent, which also keeps the division by A
        // from blowing up.
        if (A > 1e-6f) {
          // Coordinates along the stroke are divided by half its length and those across it by
          // 0.6, which stretches the noise into thin streaks.
          const float t = static_cast<float>(2 * value_noise_2d(146, (x * r2 + y * dy) / m, (y * r2 - x * dy) / 0.6) - 1);
          // Alpha is rounded first and the colours are scaled by the rounded value, so no colour
          // byte can end up above it.
          const float B = std::round(A * 255.0f);
          for (int ch = 0; ch < 3; ++ch) {
            float c = std::clamp((T[ch] + (s[ch] / 255.0f - T[ch]) * f) / A, 0.0f, 1.0f);
            c = std::clamp(c + g * t, 0.0f, 1.0f);
            want[ch] = channel_byte(c, B);
          }
          want[3] = static_cast<std::uint8_t>(std::min(B, 255.0f));
        }
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_EQ(o[ch], want[ch]) << params << " pixel " << j << "," << i << " channel " << ch;
      }
    // These counts prove that each row took the branch it was meant for; matching bytes alone
    // would not show that both directions were tried.
    if (row.right == 0) { EXPECT_EQ(rights, 0u) << params; }
    if (row.right == 1) { EXPECT_EQ(lefts, 0u) << params; }
    if (row.right == 2) { EXPECT_TRUE(rights > 0 && lefts > 0) << params; }
  }
}

}  // namespace

// Every kind on one small picture under a rotated, offset frame, against digests of the bytes that a
// separate program, written from each effect's steps alone, computes for the same input.
TEST(RasterKindsExact, EveryKindMatchesItsStepsOnASmallPicture) {
  constexpr std::uint32_t w = 9, h = 7;
  auto picture = [](std::uint64_t seed) {
    std::vector<std::uint8_t> px;
    std::uint64_t s = seed;
    auto next = [&] {
      // The state wraps at 64 bits by design. The top byte is used because the low bits of such a
      // generator repeat after short periods.
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<unsigned>(s >> 56);
    };
    for (std::uint32_t i = 0; i < w * h; ++i) {
      const unsigned a = next();
      if (a < 40) {
        // Three draws are thrown away so that each pixel uses four, transparent or not. Dropping
        // them would shift the later pixels and break the digests.
        next(), next(), next();
        px.insert(px.end(), {0, 0, 0, 0});
        continue;
      }
      // The remainder by a + 1 keeps each colour at or below alpha. Separate declarators also fix
      // the order of the draws, which function arguments would not.
      const unsigned r = next() % (a + 1), g = next() % (a + 1), b = next() % (a + 1);
      px.insert(px.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(a)});
    }
    px[0] = 255, px[1] = 0, px[2] = 0, px[3] = 255;  // one colour outside the composite signal
    return px;
  };
  auto fnv = [](const std::vector<std::uint8_t>& b) {
    std::uint64_t hsh = 0xcbf29ce484222325ull;
    // Exclusive-or comes before the multiply, as in FNV-1a; the other order gives different
    // digests.
    for (std::uint8_t x : b) hsh = (hsh ^ x) * 0x100000001b3ull;
    return hsh;
  };
  RasterContext ctx;
  ctx.to_document = {0.9, 0.25, -0.2, 0.85, 1.5, -0.75};
  ctx.pixel_size = 0.9;
  // Set off the picture's centre, which is (4.05, 3.15) at this pixel size, so an effect that
  // confuses the two gives other bytes.
  ctx.origin = {3.7, 2.9};
  ctx.line_height = 0.8;
  ctx.half_diagonal = std::hypot(w * 0.9, h * 0.9) / 2;
  struct Row {
    std::uint8_t kind, o1, o2, o3;
    std::uint32_t count;
    std::array<double, 5> v;
    std::uint64_t seed, digest;
  };
  // Kinds 0 to 27 each have a row, and kind 1 has two, one for each value of its first option. A
  // digest belongs to its seed, its parameters and the context above, so changing one of them
  // calls for a new digest.
  const Row rows[] = {
      {0, 0, 0, 0, 0, {4.0, 5.0, 10.0, 0.0, 0.0}, 1000, 0x7cbf02123b6f1eccull},
      {1, 0, 0, 0, 6, {25.0, 0.0, 0.0, 0.0, 0.0}, 1001, 0x9e81b6b7aff1d8a9ull},
      {1, 1, 0, 0, 4, {60.0, 0.0, 0.0, 0.0, 0.0}, 1002, 0xeec840d712eb8cd5ull},
      {2, 0, 0, 0, 7, {2.5, 30.0, 0.0, 0.0, 0.0}, 1003, 0xdf3db47da286e627ull},
      {3, 0, 0, 0, 0, {2.0, 38.0, 5.0, 0.0, 0.0}, 1004, 0x6fd49edfcfccd3a5ull},
      {4, 0, 0, 0, 0, {50.0, 9.0, 3.0, 0.0, 0.0}, 1005, 0x952d58f3d90d81b4ull},
      {5, 0, 0, 0, 3, {9.0, 6.0, 0.0, 0.0, 0.0}, 1006, 0x02fa019a498f74f5ull},
      {6, 0, 0, 0, 0, {5.0, 6.0, 2.0, 0.0, 0.0}, 1007, 0xdd828e0a6aaf6c0aull},
      {7, 0, 0, 0, 0, {4.0, 20.0, 10.0, 0.0, 0.0}, 1008, 0x1db24f7af496226dull},
      {8, 0, 0, 0, 0, {10.0, 5.0, 0.0, 0.0, 0.0}, 1009, 0xdcd2976e90311667ull},
      {9, 2, 0, 0, 0, {12.0, 7.0, 0.0, 0.0, 0.0}, 1010, 0x63b2551dc203fc22ull},
      {10, 0, 0, 0, 0, {10.0, 2.0, 30.0, 0.0, 0.0}, 1011, 0xeab7fb0f1517f8a0ull},
      {11, 0, 0, 0, 0, {6.0, 10.0, 5.0, 0.0, 0.0}, 1012, 0xa483d88089791eb9ull},
      {12, 3, 1, 0, 0, {8.0, 3.0, 0.75, 0.0, 0.0}, 1013, 0x74db39cac21dad4bull},
      {13, 0, 0, 0, 0, {9.0, 9.0, 0.0, 0.0, 0.0}, 1014, 0x3ae7105f225e2353ull},
      {14, 0, 0, 0, 0, {1.5, 1.2, 2.0, 0.0, 0.0}, 1015, 0xe2b20578c000c314ull},
      {15, 0, 0, 0, 0, {2.0, 6.0, 1.5, 0.0, 0.0}, 1016, 0xa6475deecfdb0792ull},
      {16, 0, 0, 0, 0, {4.0, 108.0, 162.0, 90.0, 45.0}, 1017, 0x3117d6ac5d8e1541ull},
      {17, 0, 0, 0, 0, {3.0, 0.0, 0.0, 0.0, 0.0}, 1018, 0x9ddfca13c385f39cull},
      {18, 1, 1, 3, 0, {0.0, 0.0, 0.0, 0.0, 0.0}, 1019, 0x74624b8f4fa26abdull},
      {19, 0, 0, 0, 0, {3.0, 0.0, 0.0, 0.0, 0.0}, 1020, 0x2fd857ec86218781ull},
      {20, 0, 0, 0, 0, {4.0, 6.0, 9.0, 0.0, 0.0}, 1021, 0x3932c44e1b7ce25full},
      {21, 3, 0, 0, 0, {40.0, 50.0, 0.0, 0.0, 0.0}, 1022, 0x8c7581ef3fb980fcull},
      {22, 0, 0, 0, 0, {5.0, 3.0, 9.0, 0.0, 0.0}, 1023, 0xca9364b9c11ca7b4ull},
      {23, 0, 0, 0, 0, {2.0, 8.0, 0.0, 0.0, 0.0}, 1024, 0x4f8d0adaf370677dull},
      {24, 0, 0, 0, 0, {3.0, 4.0, 3.0, 0.0, 0.0}, 1025, 0xff20449c3df7fe1full},
      {25, 5, 0, 0, 0, {1.0, 20.0, 0.0, 0.0, 0.0}, 1026, 0xdc04d9169fdc993bull},
      {26, 1, 1, 0, 0, {0.0, 0.0, 0.0, 0.0, 0.0}, 1027, 0x887f7628b57cff90ull},
      {27, 0, 0, 0, 0, {0.0, 0.0, 0.0, 0.0, 0.0}, 1028, 0xbcb55501dbf8d3ebull},
  };
  for (const Row& r : rows) {
    RasterParams p;
    p.kind = r.kind, p.option1 = r.o1, p.option2 = r.o2, p.option3 = r.o3, p.count = r.count;
    p.value1 = r.v[0], p.value2 = r.v[1], p.value3 = r.v[2], p.value4 = r.v[3], p.value5 = r.v[4];
    auto px = picture(r.seed);
    const auto before = px;
    apply_raster_effect(p, px, w, h, ctx);
    // Catches an effect that returns without doing anything. The digest below shows that bytes
    // differ but not where.
    EXPECT_NE(px, before) << int(r.kind);
    EXPECT_EQ(fnv(px), r.digest) << int(r.kind);
  }
}
