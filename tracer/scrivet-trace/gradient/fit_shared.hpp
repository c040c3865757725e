// What the gradient fits share: the half-level tolerance, the search box, sample strides, the colour
// store, and the scorer that tries two or four radius sets at once. Internal to the gradient fits.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-trace/gradient.hpp"

namespace scrivet_trace::gradient::detail {

// Half an 8-bit level, the noise a fit assumes when it is given none (effective_sigma).
inline constexpr double kHalfLevel = 1.0 / 510.0;
inline constexpr double kInf = std::numeric_limits<double>::infinity();
// From this many samples a fit runs its independent parts side by side.
inline constexpr std::size_t kLargeSet = 4096;

// The noise a fit uses: `sigma`, or half a level when it is not positive.
inline double effective_sigma(double sigma) { return sigma > 0 ? sigma : kHalfLevel; }

// Orders f32 values totally (negative NaN < -inf < ... < -0 < +0 < ... < inf < NaN).
inline std::int32_t total_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline double clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

// A working-space colour as the fill stores it: clamped to 0..1, encoded to sRGB from linear light.
inline Rgb store_colour(const Colour64& c, InterpSpace interp) {
  Rgb out;
  for (int k = 0; k < 3; ++k) {
    double v = clamp01(c[k]);
    out[k] = interp == InterpSpace::Srgb ? static_cast<float>(v) : linear_to_srgb(v);
  }
  return out;
}

// Nanoseconds since t0 on the steady clock, for the fit timers.
inline std::uint64_t since_ns(std::chrono::steady_clock::time_point t0) {
  auto d = std::chrono::steady_clock::now() - t0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// 0, step, 2 step, ... below n; `step` must be at least 1.
inline std::vector<std::size_t> strided(std::size_t n, std::size_t step) {
  std::vector<std::size_t> out;
  out.reserve(n / step + 1);
  for (std::size_t i = 0; i < n; i += step) out.push_back(i);
  return out;
}

// A box of centres the fits search (pixels): x0..x1 by y0..y1.
struct Box {
  double x0, x1, y0, y1;
  Point2 clamp(Point2 p) const { return {std::clamp(p.x, x0, x1), std::clamp(p.y, y0, y1)}; }
};

// The samples' box grown on each side by its own size (at least 4 pixels).
Box search_box(const RegionSamples& s);

// The elliptic radius of (px, py) about c, turned by (ct, st) = (cos, sin) with aspect a.
inline double elliptic_r(double px, double py, Point2 c, double ct, double st, double a) {
  double dx = px - c.x;
  double dy = py - c.y;
  double u = dx * ct + dy * st;
  double v = dy * ct - dx * st;
  double av = a * v;
  return std::sqrt(u * u + av * av);
}

// Two trials side by side, one a lane; every lane works out exactly what the one-trial code does.
using Pair = double __attribute__((vector_size(16)));

// Correctly rounded square roots without the errno check.
inline Pair root(Pair v) {
#if defined(__SSE2__)
  return _mm_sqrt_pd(v);
#else
  return Pair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// One decimal for the fit trace; "inf" and "-inf" spelled out.
std::string fmt1(double v);

// The colour line's residual over one trial's radii, from the radii's spread and their sums with
// the centred colours.
double line_residual(const RadiusScratch& s, double sss, double s0, double s1, double s2);

// Four trial centres (and, when turned, angles' cosines and sines and aspects), one a lane.
struct Trials4 {
  std::array<double, 4> cx{}, cy{}, ct{}, st{}, a{};
  bool turned = false;
};

#if defined(__x86_64__) || defined(__i386__)
// PairScorer::score over four trials, a lane each (AVX; in its own file).
void score_quad(const RadiusScratch& s, const Trials4& t, double* params, std::array<double, 4>& out);
#endif

// Scores two trial radius sets of one scratch at once: each lane is the colour line's residual over its
// own radii, with every sum taken in sample order, so both come out bit for bit as one at a time.
class PairScorer {
 public:
  explicit PairScorer(const RadiusScratch& scratch) : s_(scratch), params_(scratch.xs.size()) {}

  // `radius(i)` gives sample i's two radii; the two residuals come back in lane order.
  template <class Radius>
  std::array<double, 2> score(Radius radius) {
    const std::size_t n = params_.size();
    if (n == 0) return {0, 0};
    Pair sum{0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      const Pair r = radius(i);
      params_[i] = r;
      sum += r;
    }
    const double dn = static_cast<double>(n);
    const Pair sbar = sum / Pair{dn, dn};
    Pair sss{0, 0}, s0{0, 0}, s1{0, 0}, s2{0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      const Pair ds = params_[i] - sbar;
      const Colour64& c = s_.centred[i];
      sss += ds * ds;
      s0 += ds * c[0];
      s1 += ds * c[1];
      s2 += ds * c[2];
    }
    std::array<double, 2> out{};
    for (int l = 0; l < 2; ++l) out[l] = line_residual(s_, sss[l], s0[l], s1[l], s2[l]);
    return out;
  }

  // Four trials at once where the processor has AVX, each lane as score's; false (nothing scored)
  // elsewhere.
  bool score4(const Trials4& t, std::array<double, 4>& out) {
#if defined(__x86_64__) || defined(__i386__)
    if (!scrivet_core::cpu::has_avx()) return false;
    if (quad_params_.size() < 4 * params_.size()) quad_params_.resize(4 * params_.size());
    score_quad(s_, t, quad_params_.data(), out);
    return true;
#else
    (void)t, (void)out;
    return false;
#endif
  }

 private:
  const RadiusScratch& s_;
  std::vector<Pair> params_;
  std::vector<double> quad_params_;
};

// The fill centred at c whose radius reaches the farthest sample (radii `rs`), its colours read off the
// colour line over the radii; nothing below half a pixel.
std::optional<RegionFill> radial_through(Point2 c, const std::vector<double>& rs, const std::vector<Colour64>& col,
                                         InterpSpace interp, double aspect, double angle,
                                         const ColourMoments* moments);

}  // namespace scrivet_trace::gradient::detail
