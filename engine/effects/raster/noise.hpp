#pragma once
// Seeded noise of a document position: a 64-bit lattice hash, value noise, signed variance-normalised
// noise and the height patterns of the texture effects. Every function is pure; the same position
// always gives the same value, so patterns stay fixed to the artwork.
#include <cmath>
#include <cstdint>

namespace tindrel_effects {

inline constexpr std::uint64_t kHashI = 0xBF58476D1CE4E5B9ull;
inline constexpr std::uint64_t kHashJ = 0x94D049BB133111EBull;

inline constexpr std::uint64_t noise_key(std::uint64_t seed) {
  return (seed ^ 0x504958454C415445ull) * 0x9E3779B97F4A7C15ull;
}

inline std::uint64_t lattice_hash(std::uint64_t key, std::int64_t i, std::int64_t j) {
  std::uint64_t z = key ^ (static_cast<std::uint64_t>(i) * kHashI) ^ (static_cast<std::uint64_t>(j) * kHashJ);
  z += 0x9E3779B97F4A7C15ull;
  z ^= z >> 30;
  z *= kHashI;
  z ^= z >> 27;
  z *= kHashJ;
  return (z >> 11) ^ (z >> 42);
}

inline double unit_value(std::uint64_t h) {
  const double r = static_cast<double>(h) * 0x1p-53;
  const double s = 2.0 * r - 1.0;
  return (s + 1.0) * 0.5;
}

// A floor that a lattice may use: finite and under 1e15 in size.
inline bool lattice_ok(double floor_value) { return std::fabs(floor_value) < 1e15; }

inline double smoothstep(double t) { return (3.0 - t * 2.0) * (t * t); }

inline double value_noise_2d(std::uint64_t seed, double x, double y) {
  const double fx = std::floor(x);
  if (!lattice_ok(fx)) return 0.5;
  const double fy = std::floor(y);
  if (!lattice_ok(fy)) return 0.5;
  const auto i = static_cast<std::int64_t>(fx), j = static_cast<std::int64_t>(fy);
  const double sx = smoothstep(x - static_cast<double>(i)), sy = smoothstep(y - static_cast<double>(j));
  const std::uint64_t k = noise_key(seed);
  const double c00 = unit_value(lattice_hash(k, i, j)), c10 = unit_value(lattice_hash(k, i + 1, j));
  const double c01 = unit_value(lattice_hash(k, i, j + 1)), c11 = unit_value(lattice_hash(k, i + 1, j + 1));
  const double row0 = c00 + sx * (c10 - c00);
  const double row1 = c01 + sx * (c11 - c01);
  return row0 + sy * (row1 - row0);
}

// The unit value of the lattice point holding (x, y); `fallback` when it is out of range.
inline double lattice_value(std::uint64_t seed, double x, double y, double fallback) {
  const double fx = std::floor(x), fy = std::floor(y);
  if (!lattice_ok(fx) || !lattice_ok(fy)) return fallback;
  return unit_value(lattice_hash(noise_key(seed), static_cast<std::int64_t>(fx), static_cast<std::int64_t>(fy)));
}

// The corners of the last cell evaluated; changes only the speed.
struct NoiseCache {
  bool valid = false;
  std::int64_t i = 0, j = 0;
  double c00 = 0, c10 = 0, c01 = 0, c11 = 0;
};

inline double signed_value_noise(NoiseCache& cache, std::uint64_t seed, double x, double y) {
  const double fx = std::floor(x), fy = std::floor(y);
  if (!lattice_ok(fx) || !lattice_ok(fy)) return 0.0;
  const auto i = static_cast<std::int64_t>(fx), j = static_cast<std::int64_t>(fy);
  if (!cache.valid || cache.i != i || cache.j != j) {
    const std::uint64_t k = noise_key(seed);
    auto sv = [&](std::int64_t a, std::int64_t b) { return 2.0 * unit_value(lattice_hash(k, a, b)) - 1.0; };
    cache = {true, i, j, sv(i, j), sv(i + 1, j), sv(i, j + 1), sv(i + 1, j + 1)};
  }
  const double sx = smoothstep(x - static_cast<double>(i)), sy = smoothstep(y - static_cast<double>(j));
  const double row0 = cache.c00 + sx * (cache.c10 - cache.c00);
  const double row1 = cache.c01 + sx * (cache.c11 - cache.c01);
  const double v = row0 + sy * (row1 - row0);
  return v / std::sqrt(((1 - sx) * (1 - sx) + sx * sx) * ((1 - sy) * (1 - sy) + sy * sy));
}

double weave_height(double x, double y, double size, bool coarse);

}  // namespace tindrel_effects

namespace tindrel_effects::pixel {
// Height of the texture pattern: 0 brick, 1 burlap, 2 canvas, 3 sandstone.
double pattern_value(std::uint8_t kind, double x, double y);
}  // namespace tindrel_effects::pixel
