// The soft-shadow search's per-pixel and per-strip kernels: the shadow-line test, the box and Gaussian
// passes along strips of lines, and the band copies. Each is built for the base instruction set here
// and for AVX2 in shadow_kernels_avx2.cpp, chosen once at run time, with the same operations in the
// same order so the same numbers. Internal to the shadow search.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define SHADOW_AVX2 __attribute__((target("avx2")))
#endif

namespace scrivet_trace::alpha::shadow_kernels {

using V3 = std::array<double, 3>;

inline double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm(const V3& a) { return std::sqrt(dot(a, a)); }
// Distance of d from the line through 0 along `dir`.
inline double off_line(const V3& d, const V3& dir) {
  const double l = norm(dir);
  if (!(l > 0)) return norm(d);
  const double t = dot(d, dir) / (l * l);
  return norm(V3{d[0] - t * dir[0], d[1] - t * dir[1], d[2] - t * dir[2]});
}

// Whether a pixel (RGBA) shows, over white, a colour within 0.04 of the shadow's line from `ground`
// along `u`, and is opaque unless the ground is clear.
inline bool on_shadow_line(const float* p, const V3& ground, const V3& u, bool clear) {
  if (!clear && p[3] < 0.996f) return false;
  const double a = std::clamp<double>(p[3], 0.0, 1.0);
  const V3 colour{p[0] * a + (1 - a), p[1] * a + (1 - a), p[2] * a + (1 - a)};
  const V3 d{ground[0] - colour[0], ground[1] - colour[1], ground[2] - colour[2]};
  const double along = dot(d, u);
  const V3 off{d[0] - along * u[0], d[1] - along * u[1], d[2] - along * u[2]};
  return !(norm(off) > 0.04);
}

// The line states (2 on the line, 1 off it) of the pixels `at`.
void line_states(const float* rgba, const std::size_t* at, std::size_t n, const V3& ground, const V3& u, bool clear,
                 std::uint8_t* state);

// Box averages over [i - lo, i + hi], one after another, along kStrip lines of `len` values side by
// side (value i of line k at line[i * kStrip + k]): a band of rows or a strip of columns, so that each
// line's running sums, taken in order, go along together. `prefix` holds (len + 1) x kStrip.
inline constexpr std::size_t kStrip = 8;
// The three box averages run one after another, each by its reach (lo, hi) below and above the place.
using Boxes = std::array<std::pair<long, long>, 3>;

// The kernels below are built twice, for the base instruction set and for AVX2 (chosen once at run
// time): the same operations in the same order, so the same numbers, with twice the divisions a cycle.

// Four lanes of a strip as one value: the operations work lane by lane, as the plain loops would. They
// are read and written in place (by reference, not by value: the base build passes no AVX registers).
typedef double Lanes __attribute__((vector_size(32)));
typedef double LanesAt __attribute__((vector_size(32), aligned(8), may_alias));
typedef float Lanes4f __attribute__((vector_size(16)));
typedef float Lanes4fAt __attribute__((vector_size(16), aligned(4), may_alias));
[[gnu::always_inline]] inline const LanesAt& load(const double* p) { return *reinterpret_cast<const LanesAt*>(p); }
[[gnu::always_inline]] inline void store(double* p, const Lanes& v) { *reinterpret_cast<LanesAt*>(p) = v; }

// The first and last place along a strip where some lane is not +0 (bit for bit); false when none.
// A Gaussian's sum gains k * 0 = +0 while its taps are all zero, so only the values the nonzero places
// reach need summing; every other one is +0 as summing all its taps would leave it.
[[gnu::always_inline]] inline bool nonzero_span(const double* line, std::size_t len, std::size_t& first,
                                                std::size_t& last) {
  auto any = [&](std::size_t i) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < kStrip; ++k) bits |= std::bit_cast<std::uint64_t>(line[i * kStrip + k]);
    return bits != 0;
  };
  std::size_t i = 0;
  while (i < len && !any(i)) ++i;
  if (i == len) return false;
  first = i;
  std::size_t j = len - 1;
  while (!any(j)) --j;
  last = j;
  return true;
}


// Whether the AVX2 kernels run (the processor has AVX2 and this build made them).
bool use_avx2();

// The passes over `from` into `line` (the same strip or another of its size); `prefix` holds
// (len + 1) x kStrip.
void box_passes(const double* from, double* line, std::size_t len, const Boxes& boxes, double* prefix);
// A sampled Gaussian (weights k[0..2r]) along kStrip lines side by side; `marks` only spare work.
void gauss_lines(const double* line, std::size_t len, const double* k, long r, double* out,
                 const std::uint32_t* marks = nullptr);
// A strip's first `sw` lanes as floats into rows of `into` (one row a value of the strip).
void strip_to_floats(const double* column, std::size_t len, std::size_t sw, float* into, std::size_t stride);
// A band of kStrip window rows into a strip line, and a blurred line back into the column strips.
void band_in(const float* from, const std::size_t* offsets, std::size_t sh, std::size_t cw, double* line);
void band_out(const double* done, const std::size_t* ys, std::size_t sh, std::size_t cw, std::size_t ch,
              double* rows);

#ifdef SHADOW_AVX2
// The AVX2 twins (shadow_kernels_avx2.cpp): call only where use_avx2() or has_avx2() holds.
SHADOW_AVX2 void line_states_avx2(const float* rgba, const std::size_t* at, std::size_t n, const V3& ground, const V3& u,
                      bool clear, std::uint8_t* state);
// The score's sums over the samples (alpha·b and b², b the blurred mask read at the sample moved by
// an eighth-pixel shift with in-cell place (tx, ty)), as the portable loop in soft_shadow.cpp sums them.
SHADOW_AVX2 void eighth_sums_avx2(const float* v, long w, long h, long stride, long ox, long oy, double tx, double ty,
                      const long* xs, const long* ys, const double* alphas, std::size_t m, double& sab,
                      double& sbb);
SHADOW_AVX2 void box_passes_avx2(const double* from, double* line, std::size_t len, const Boxes& boxes, double* prefix);
SHADOW_AVX2 void gauss_lines_avx2(const double* line, std::size_t len, const double* k, long r, double* out,
                      const std::uint32_t* marks);
SHADOW_AVX2 void strip_to_floats_avx2(const double* column, std::size_t len, std::size_t sw, float* into, std::size_t stride);
SHADOW_AVX2 void band_in_avx2(const float* from, const std::size_t* offsets, std::size_t sh, std::size_t cw, double* line);
SHADOW_AVX2 void band_out_avx2(const double* done, const std::size_t* ys, std::size_t sh, std::size_t cw, std::size_t ch,
                   double* rows);
// The base copies the AVX2 band copies finish with.
void band_in_base(const float* from, const std::size_t* offsets, std::size_t sh, std::size_t cw, double* line);
void band_out_base(const double* done, const std::size_t* ys, std::size_t sh, std::size_t cw, std::size_t ch,
                   std::size_t first_strip, double* rows);
void strip_to_floats_base(const double* column, std::size_t len, std::size_t sw, float* into, std::size_t stride);
#endif

}  // namespace scrivet_trace::alpha::shadow_kernels
