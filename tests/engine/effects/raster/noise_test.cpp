/*
 * Checks the lattice noise and the patterns built on it at points where the result can be worked
 * out by hand, including input that is NaN or too large.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/effects/raster/noise.hpp"

namespace {

using namespace tindrel_effects;

TEST(RasterNoise, ValueNoiseCornersAndFallbacks) {
  const double corner = unit_value(lattice_hash(noise_key(7), 3, -2));
  EXPECT_EQ(value_noise_2d(7, 3.0, -2.0), corner);
  EXPECT_EQ(value_noise_2d(7, 1e15, 0.0), 0.5);
  EXPECT_EQ(value_noise_2d(7, NAN, 0.0), 0.5);
  // Continuous across a cell border, flat at lattice lines.
  EXPECT_NEAR(value_noise_2d(7, 3.0 - 1e-9, 0.3), value_noise_2d(7, 3.0 + 1e-9, 0.3), 1e-8);
  // Smoothstep has zero slope at a lattice line, so a step of 1e-6 moves the weight by about
  // 3e-12; a linear blend could move the value by far more than the limit.
  const double d1 = value_noise_2d(7, 3.0 + 1e-6, 0.3) - value_noise_2d(7, 3.0, 0.3);
  EXPECT_LT(std::fabs(d1), 1e-9);
}

TEST(RasterNoise, SignedNoiseIgnoresItsCache) {
  NoiseCache warm;
  const double first = signed_value_noise(warm, 256, 4.25, 9.75);
  const double second = signed_value_noise(warm, 256, 4.5, 9.5);  // same cell, from the cache
  NoiseCache cold;
  EXPECT_EQ(signed_value_noise(cold, 256, 4.5, 9.5), second);
  // Without this, a cache that returned the earlier result instead of blending again could go
  // unnoticed.
  EXPECT_NE(first, second);
  EXPECT_EQ(signed_value_noise(cold, 256, NAN, 1.0), 0.0);
  EXPECT_EQ(signed_value_noise(cold, 256, 2e15, 1.0), 0.0);
}

TEST(RasterNoise, BrickAndSandstone) {
  const double r = unit_value(lattice_hash(0xCB0829948877945Bull, 0, 0));
  EXPECT_DOUBLE_EQ(pixel::pattern_value(0, 5, 4), (r * 0.4 + 1.0) + 0.3 * value_noise_2d(113, 5 / 1.5, 4 / 1.5));
  EXPECT_DOUBLE_EQ(pixel::pattern_value(0, 0.5, 4), 0.2 * value_noise_2d(112, 0.5 / 0.6, 4 / 0.6));
  // The course y in [8, 16) is shifted by half a brick: x = 0.5 lies 10.5 into its brick.
  const double r2 = unit_value(lattice_hash(0xCB0829948877945Bull, 0, 1));
  // The same x is mortar in the course below 8, but brick face here, hashed with row 1.
  EXPECT_DOUBLE_EQ(pixel::pattern_value(0, 0.5, 12), (r2 * 0.4 + 1.0) + 0.3 * value_noise_2d(113, 0.5 / 1.5, 12 / 1.5));
  EXPECT_DOUBLE_EQ(pixel::pattern_value(3, 1e16, 1e16), 1.5);
  EXPECT_EQ(weave_height(NAN, 0, 4, false), 0.0);
}

}  // namespace
