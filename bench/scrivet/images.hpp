#pragma once
// Pictures the tracer benchmarks share, made by code: a flat logo and a photo-like picture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_images {

// Writes colour c (0..1 a channel) as bytes with up to +-6 levels of noise from the running seed.
inline void put_noisy(std::uint8_t* p, const double c[3], std::uint32_t& seed) {
  for (int i = 0; i < 3; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int noise = static_cast<int>((seed >> 24) % 13) - 6;
    p[i] = static_cast<std::uint8_t>(std::clamp(std::lround(std::clamp(c[i], 0.0, 1.0) * 255.0) + noise, 0L, 255L));
  }
}

// White ground, a navy ring, an orange rounded square with a hole, a red disc, dark diagonal strokes
// and a vertical ramp band; edges anti-aliased by 2x2 supersampling.
inline std::vector<std::uint8_t> logo(std::uint32_t n) {
  std::vector<std::uint8_t> px(std::size_t{n} * n * 4, 255);
  const double s = n;
  auto shade = [s](double x, double y, double out[3]) {
    const double u = x / s, v = y / s;
    out[0] = out[1] = out[2] = 1.0;
    const double ring = std::hypot(u - 0.3, v - 0.3);
    if (ring < 0.2 && ring > 0.1) out[0] = 0.1, out[1] = 0.15, out[2] = 0.45;
    const double qx = std::max(std::abs(u - 0.72) - 0.12, 0.0), qy = std::max(std::abs(v - 0.3) - 0.12, 0.0);
    if (std::hypot(qx, qy) < 0.06 && std::hypot(u - 0.72, v - 0.3) > 0.07) out[0] = 0.95, out[1] = 0.55, out[2] = 0.1;
    if (std::hypot(u - 0.3, v - 0.75) < 0.15) out[0] = 0.85, out[1] = 0.1, out[2] = 0.15;
    if (std::abs(std::fmod(u + v, 0.12) - 0.06) < 0.012 && u > 0.55 && v > 0.6) out[0] = out[1] = out[2] = 0.08;
    if (u > 0.5 && u < 0.9 && v > 0.5 && v < 0.58) out[0] = 0.2 + 0.6 * u, out[1] = 0.5, out[2] = 0.9 - 0.6 * u;
  };
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      double acc[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        double c[3];
        shade(x + 0.25 + 0.5 * (k % 2), y + 0.25 + 0.5 * (k / 2), c);
        for (int i = 0; i < 3; ++i) acc[i] += c[i] / 4.0;
      }
      std::uint8_t* p = &px[(std::size_t{y} * n + x) * 4];
      for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[i], 0.0, 1.0) * 255.0));
    }
  return px;
}

// Soft blobs over two-dimensional ramps with +-6 levels of noise.
inline std::vector<std::uint8_t> photo(std::uint32_t n) {
  std::vector<std::uint8_t> px(std::size_t{n} * n * 4, 255);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      const double u = double(x) / n, v = double(y) / n;
      double c[3] = {0.25 + 0.5 * u, 0.35 + 0.4 * v, 0.75 - 0.4 * (u + v) / 2};
      for (int b = 0; b < 7; ++b) {
        const double bx = 0.15 + 0.12 * b, by = 0.5 + 0.3 * std::sin(b * 1.7), r = 0.08 + 0.02 * (b % 3);
        const double w = std::exp(-(std::pow(u - bx, 2) + std::pow(v - by, 2)) / (2 * r * r));
        c[b % 3] += 0.35 * w;
        c[(b + 1) % 3] -= 0.2 * w;
      }
      put_noisy(&px[(std::size_t{y} * n + x) * 4], c, seed);
    }
  return px;
}

// A busy photo-like scene: a few hundred small soft-edged discs and boxes of scattered colours over a
// mottled ground, with +-6 levels of noise: many small regions, as in photos of objects.
inline std::vector<std::uint8_t> scene(std::uint32_t n) {
  std::uint32_t seed = 2024;
  auto rnd = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / double(1u << 24);
  };
  struct Blob {
    double x, y, r, c[3];
    bool box;
  };
  std::vector<Blob> blobs(400);
  for (auto& b : blobs) {
    b.x = rnd() * n, b.y = rnd() * n, b.r = (0.005 + 0.03 * rnd() * rnd()) * n;
    for (double& c : b.c) c = rnd();
    b.box = rnd() < 0.5;
  }
  std::vector<std::uint8_t> px(std::size_t{n} * n * 4, 255);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      const double u = double(x) / n, v = double(y) / n;
      double c[3] = {0.2 + 0.15 * std::sin(9 * u + 4 * v), 0.45 + 0.1 * std::sin(13 * v - 5 * u), 0.25 + 0.1 * u};
      for (const Blob& b : blobs) {
        const double dx = x + 0.5 - b.x, dy = y + 0.5 - b.y;
        const double d = b.box ? std::max(std::abs(dx), std::abs(dy)) : std::hypot(dx, dy);
        const double w = std::clamp(b.r - d + 0.5, 0.0, 1.0);
        if (w <= 0) continue;
        for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - w) + b.c[i] * (0.85 + 0.15 * (d / b.r)) * w;
      }
      put_noisy(&px[(std::size_t{y} * n + x) * 4], c, seed);
    }
  return px;
}

}  // namespace bench_images
