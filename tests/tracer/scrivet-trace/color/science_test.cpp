/*
 * Checks colour conversions, colour difference, hex text and bin numbers in two ways. The earlier
 * tests compare with fixed numbers, within a tolerance where the arithmetic rounds. The later ones
 * rebuild the plain formula in a lambda and compare float bit patterns, so the library may compute
 * a value differently only if no output bit changes. No test leaves state behind for another, so
 * their order does not matter.
 */
#include "tracer/scrivet-trace/color/science.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace scrivet_trace::color;

TEST(ColourScience, OklabEnds) {
  Rgb w = srgb_to_oklab({1, 1, 1});
  EXPECT_NEAR(w[0], 1.0f, 1e-4);
  EXPECT_NEAR(w[1], 0.0f, 1e-4);
  EXPECT_NEAR(w[2], 0.0f, 1e-4);
  Rgb r = srgb_to_oklab({1, 0, 0});
  EXPECT_NEAR(r[0], 0.62796f, 1e-4);
  EXPECT_NEAR(r[1], 0.22486f, 1e-4);
  EXPECT_NEAR(r[2], 0.12585f, 1e-4);
  // Lightness above 1 must land on exact white, hence equality and not a tolerance.
  EXPECT_EQ(oklab_to_srgb({1.2f, 0, 0}), (Rgb{1, 1, 1}));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Colours outside the sRGB range, NaN and infinities must still come out in 0 to 1. A NaN result
  // fails both comparisons below, so this also proves that none gets through.
  for (Rgb lab : {Rgb{-1, 2, -3}, Rgb{0.5f, 0.4f, -0.4f}, Rgb{2, -1, 1}, Rgb{nan, 0, 0}, Rgb{0.5f, nan, 0},
                  Rgb{inf, -inf, 0}})
    for (float c : oklab_to_srgb(lab)) {
      EXPECT_GE(c, 0.0f);
      EXPECT_LE(c, 1.0f);
    }
}

TEST(ColourScience, Lab) {
  Rgb w = srgb_to_lab({1, 1, 1});
  EXPECT_NEAR(w[0], 100.0f, 1e-3);
  EXPECT_NEAR(w[1], 0.0f, 1e-2);
  Rgb r = srgb_to_lab({1, 0, 0});
  EXPECT_NEAR(r[0], 53.24f, 0.02);
  EXPECT_NEAR(r[1], 80.09f, 0.02);
  EXPECT_NEAR(r[2], 67.20f, 0.02);
}

TEST(ColourScience, Ciede2000PublishedData) {
  // Pairs from Sharma, Wu and Dalal's test data.
  struct Case { Rgb a, b; double de; };
  // The third pair has hues 0 and 270 degrees, more than 180 apart, so its mean hue has to wrap
  // round the circle.
  for (const Case& c : {Case{{50, 2.6772f, -79.7751f}, {50, 0, -82.7485f}, 2.0425},
                        Case{{50, -1.3802f, -84.2814f}, {50, 0, -82.7485f}, 1.0},
                        Case{{50, 2.5f, 0}, {50, 0, -2.5f}, 4.3065},
                        Case{{60.2574f, -34.0099f, 36.2677f}, {60.4626f, -34.1751f, 39.4387f}, 1.2644},
                        Case{{22.7233f, 20.0904f, -46.694f}, {23.0331f, 14.973f, -42.5619f}, 2.0373},
                        Case{{2.0776f, 0.0795f, -1.135f}, {0.9033f, -0.0636f, -0.5514f}, 0.9082}}) {
    EXPECT_NEAR(delta_e2000_lab(c.a, c.b), c.de, 1e-4);
    // The difference must not depend on the order of the two colours.
    EXPECT_NEAR(delta_e2000_lab(c.b, c.a), c.de, 1e-4);
  }
  EXPECT_EQ(delta_e2000({0.3f, 0.6f, 0.1f}, {0.3f, 0.6f, 0.1f}), 0.0f);
}

TEST(ColourScience, HexAndBins) {
  // Channels clamp before scaling, so 1.2 gives ff and -0.1 gives 00; 0.5 * 255 = 127.5 rounds up
  // to 128, which is 80.
  EXPECT_EQ(hex_string({1.2f, -0.1f, 0.5f}), "#ff0080");
  EXPECT_EQ(hex_string({0, 0, 0}), "#000000");
  EXPECT_EQ(hex_string({0.7f, 0.8f, 0.9f}), "#b3cce6");
  // Lightness 1 is step 23, and a zero a or b sits at 0.5 * 23 = 11.5, which rounds to 12: 23 *
  // 576 + 12 * 24 + 12 = 13548.
  EXPECT_EQ(oklab_bin({1, 0, 0}), 13548u);
  EXPECT_EQ(oklab_bin({1.5f, 0, 0}), 13548u);
  EXPECT_EQ(oklab_bin({-0.5f, -1, -1}), 0u);
}

TEST(ColourScience, DecodingByTableMatchesTheCurve) {
  // Byte 10 (0.0392) falls on the straight part and byte 11 (0.0431) on the power part, so the
  // byte loop covers both branches.
  auto curve = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
  // Comparing bits tells -0 from 0, which float equality would not.
  auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (int k = 0; k < 256; ++k) {
    const float c = static_cast<float>(k) / 255.0f;
    EXPECT_EQ(bits(srgb_to_linear(c)), bits(curve(c))) << k;
    // A neighbour of a byte value is not a byte value: it takes the curve.
    const float near = std::nextafter(c, 2.0f);
    EXPECT_EQ(bits(srgb_to_linear(near)), bits(curve(near))) << k;
  }
  for (float c : {-0.0f, -0.25f, 1.5f, 0.123456f, std::numeric_limits<float>::infinity()})
    EXPECT_EQ(bits(srgb_to_linear(c)), bits(curve(c))) << c;
  // Only NaN-ness is required here, since the payload bits of a computed NaN are not fixed by the
  // formula.
  EXPECT_TRUE(std::isnan(srgb_to_linear(std::numeric_limits<float>::quiet_NaN())));
}

TEST(ColourScience, OklabAndBinsMatchTheLibraryForms) {
  // The written-out cube root and bin rounding against std::cbrt and std::round, bit for bit: bytes,
  // values between them (a smoothed picture's), the ends, and each side of every bin's half-way point.
  auto reference = [](const Rgb& c) {
    // Decoding goes through the library's own srgb_to_linear, so this test isolates the matrices
    // and cube root; the test above covers the decoding.
    const float r = srgb_to_linear(c[0]), g = srgb_to_linear(c[1]), b = srgb_to_linear(c[2]);
    const float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
    const float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
    const float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
    const float l_ = std::cbrt(l), m_ = std::cbrt(m), s_ = std::cbrt(s);
    return Rgb{0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
               1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
               0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
  };
  auto bits = [](const Rgb& v) {
    return std::array<std::uint32_t, 3>{std::bit_cast<std::uint32_t>(v[0]), std::bit_cast<std::uint32_t>(v[1]),
                                        std::bit_cast<std::uint32_t>(v[2])};
  };
  for (int k = 0; k < 4096; ++k) {
    // a runs over byte values and b over 4096 even steps. As 37 is odd, k * 37 % 4096 visits each
    // step once in a scattered order, so c varies independently of its neighbours.
    const float a = static_cast<float>(k % 256) / 255.0f, b = static_cast<float>(k) / 4095.0f,
                c = static_cast<float>((k * 37) % 4096) / 4095.0f;
    for (const Rgb& col : {Rgb{a, a, a}, Rgb{a, b, c}, Rgb{c, 0.0f, b}, Rgb{1.0f, c, 1e-30f}, Rgb{a, b, b}, Rgb{b, a, b},
                           Rgb{0.0f, -0.0f, 0.0f}})
      EXPECT_EQ(bits(srgb_to_oklab(col)), bits(reference(col))) << col[0] << " " << col[1] << " " << col[2];
  }
  auto bin = [](const Rgb& lab) {
    auto q = [](float v) {
      float c = std::clamp(v, 0.0f, 1.0f);
      // std::clamp passes NaN through because its comparisons are false, so NaN is sent to step 0
      // before the integer cast, which would be undefined for it.
      if (!(c == c)) c = 0.0f;
      return static_cast<std::uint32_t>(std::min(std::round(c * 23.0f), 23.0f));
    };
    return q(lab[0]) * 576 + q((lab[1] + 0.4f) / 0.8f) * 24 + q((lab[2] + 0.4f) / 0.8f);
  };
  for (int k = 0; k <= 24; ++k) {
    // The half-way point below step k: k = 12 gives 11.5 / 23 = 0.5. The ends, k = 0 and k = 24,
    // fall just outside 0 to 1 and exercise the clamp.
    const float v = (static_cast<float>(k) - 0.5f) / 23.0f;
    for (float w : {std::nextafter(v, -1.0f), v, std::nextafter(v, 2.0f)}) {
      // Undoes the (x + 0.4) / 0.8 scaling so that a also lands near the half-way point, while b
      // runs the opposite way.
      const Rgb lab{w, w * 0.8f - 0.4f, 0.4f - w * 0.8f};
      EXPECT_EQ(oklab_bin(lab), bin(lab)) << w;
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(oklab_bin({nan, nan, 2.0f}), bin({nan, nan, 2.0f}));
}

TEST(ColourScience, SameBitsIsEachChannelBitForBit) {
  // Equal values with other bits (-0, another NaN) are not the same; one NaN's bits are.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Setting the lowest mantissa bit leaves the exponent all ones, so the value is still a NaN but
  // with other bits.
  const float other_nan = std::bit_cast<float>(std::bit_cast<std::uint32_t>(nan) | 1u);
  const Rgb base{0.25f, nan, -0.5f};
  const float changes[] = {-0.0f, 0.0f, other_nan, nan, 0.25f, std::nextafter(0.25f, 1.0f), 1e-40f};
  for (int a = 0; a < 3; ++a)
    for (const float v : changes) {
      Rgb c = base;
      c[a] = v;
      // True just for 0.25 in channel 0 and nan in channel 1; a float comparison would get the NaN
      // case wrong.
      const bool want = std::bit_cast<std::uint32_t>(c[a]) == std::bit_cast<std::uint32_t>(base[a]);
      EXPECT_EQ(same_bits(c, base), want) << a << " " << v;
      EXPECT_EQ(same_bits(base, c), want) << a << " " << v;
    }
  EXPECT_TRUE(same_bits(base, base));
}
