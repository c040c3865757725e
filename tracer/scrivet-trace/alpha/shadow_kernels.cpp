// The base builds of the shadow kernels and the run-time choice of their AVX2 twins.
#include "tracer/scrivet-trace/alpha/shadow_kernels.hpp"

#include "tracer/scrivet-core/cpu.hpp"

namespace scrivet_trace::alpha::shadow_kernels {

// The line states (2 on the line, 1 off it) of the pixels `at`.
void line_states(const float* rgba, const std::size_t* at, std::size_t n, const V3& ground, const V3& u, bool clear,
                 std::uint8_t* state) {
#ifdef SHADOW_AVX2
  if (scrivet_core::cpu::has_avx2()) return line_states_avx2(rgba, at, n, ground, u, clear, state);
#endif
  for (std::size_t i = 0; i < n; ++i) state[at[i]] = on_shadow_line(rgba + 4 * at[i], ground, u, clear) ? 2 : 1;
}

// A strip's first `sw` lanes as floats into rows of `into` (one row a value of the strip).
void strip_to_floats_base(const double* column, std::size_t len, std::size_t sw, float* into, std::size_t stride) {
  for (std::size_t y = 0; y < len; ++y)
    for (std::size_t c = 0; c < sw; ++c) into[y * stride + c] = static_cast<float>(column[y * kStrip + c]);
}

// The base build keeps plain loops: there the four-lane values split into pairs and spill, slower
// than what the compiler makes of the loops. Same operations in the same order either way.
void box_passes_base(const double* from, double* line, std::size_t len, const Boxes& boxes,
                     double* __restrict prefix) {
  for (std::size_t k = 0; k < kStrip; ++k) prefix[k] = 0;
  const double* in = from;
  for (const auto& [lo, hi] : boxes) {
    const double size = static_cast<double>(lo + hi + 1);
    for (std::size_t i = 0; i < len; ++i)
      for (std::size_t k = 0; k < kStrip; ++k) prefix[(i + 1) * kStrip + k] = prefix[i * kStrip + k] + in[i * kStrip + k];
    for (std::size_t i = 0; i < len; ++i) {
      const long a = std::max<long>(0, static_cast<long>(i) - lo);
      const long b = std::min<long>(static_cast<long>(len) - 1, static_cast<long>(i) + hi);
      double* __restrict out = &line[i * kStrip];
      if (a > b) {
        std::fill(out, out + kStrip, 0.0);
        continue;
      }
      const double* __restrict top = &prefix[static_cast<std::size_t>(b + 1) * kStrip];
      const double* __restrict bottom = &prefix[static_cast<std::size_t>(a) * kStrip];
      for (std::size_t k = 0; k < kStrip; ++k) out[k] = (top[k] - bottom[k]) / size;
    }
    in = line;
  }
}
void gauss_lines_base(const double* line, std::size_t len, const double* k, long r, double* out) {
  std::size_t f = 0, l = 0;
  if (!nonzero_span(line, len, f, l)) {
    std::fill(out, out + len * kStrip, 0.0);
    return;
  }
  const std::size_t full = static_cast<std::size_t>(r), end = std::min(len, l + full + 1);
  std::fill(out, out + (f > full ? f - full : 0) * kStrip, 0.0);
  std::fill(out + end * kStrip, out + len * kStrip, 0.0);
  for (std::size_t x = f > full ? f - full : 0; x < end; ++x) {
    double sum[kStrip] = {};
    const long lo = std::max<long>(-r, -static_cast<long>(x)), hi = std::min<long>(r, static_cast<long>(len - 1 - x));
    for (long j = lo; j <= hi; ++j) {
      const double kj = k[static_cast<std::size_t>(j + r)];
      const double* at = &line[static_cast<std::size_t>(static_cast<long>(x) + j) * kStrip];
      for (std::size_t c = 0; c < kStrip; ++c) sum[c] += kj * at[c];
    }
    std::copy(sum, sum + kStrip, out + x * kStrip);
  }
}

bool use_avx2() {
#ifdef SHADOW_AVX2
  return scrivet_core::cpu::has_avx2();
#else
  return false;
#endif
}

// The passes over `from` into `line` (the same strip or another of its size). Only the part of the
// strip the passes can carry its nonzero values to is worked: before it the sums hold +0 alone, as
// they would from the line's start, and past it they stay at their last value, so each value there is
// the same number and every value outside is +0.
void box_passes(const double* from, double* line, std::size_t len, const Boxes& boxes, double* prefix) {
  std::size_t f = 0, l = 0;
  if (!nonzero_span(from, len, f, l)) {
    if (from != line) std::fill(line, line + len * kStrip, 0.0);
    return;
  }
  std::size_t down = 0, up = 0;
  for (const auto& [lo, hi] : boxes) down += static_cast<std::size_t>(hi), up += static_cast<std::size_t>(lo);
  const std::size_t a = f > down ? f - down : 0, b = std::min(len, l + up + 1);
  if (from != line) {
    std::fill(line, line + a * kStrip, 0.0);
    std::fill(line + b * kStrip, line + len * kStrip, 0.0);
  }
#ifdef SHADOW_AVX2
  if (use_avx2()) return box_passes_avx2(from + a * kStrip, line + a * kStrip, b - a, boxes, prefix);
#endif
  box_passes_base(from + a * kStrip, line + a * kStrip, b - a, boxes, prefix);
}
// The base build sums every value; `marks` only spare work.
void gauss_lines(const double* line, std::size_t len, const double* k, long r, double* out,
                 const std::uint32_t* marks) {
#ifdef SHADOW_AVX2
  if (use_avx2()) return gauss_lines_avx2(line, len, k, r, out, marks);
#endif
  (void)marks;
  gauss_lines_base(line, len, k, r, out);
}
void strip_to_floats(const double* column, std::size_t len, std::size_t sw, float* into, std::size_t stride) {
#ifdef SHADOW_AVX2
  if (use_avx2()) return strip_to_floats_avx2(column, len, sw, into, stride);
#endif
  strip_to_floats_base(column, len, sw, into, stride);
}

// A band of kStrip window rows (`from` + offsets[c], cw floats each) into line[x * kStrip + c] as
// doubles, and a band's blurred line back into the column strips: rows[(strip * ch + ys[c]) * kStrip +
// k] = line[(strip * kStrip + k) * kStrip + c], zero past the window. Plain copies (8 x 8 blocks turned
// over in registers where AVX2 is there), so the same values either way.
void band_in_base(const float* from, const std::size_t* offsets, std::size_t sh, std::size_t cw, double* line) {
  if (sh < kStrip) std::fill(line, line + cw * kStrip, 0.0);
  for (std::size_t c = 0; c < sh; ++c)
    for (std::size_t x = 0; x < cw; ++x) line[x * kStrip + c] = from[offsets[c] + x];
}
void band_out_base(const double* done, const std::size_t* ys, std::size_t sh, std::size_t cw, std::size_t ch,
                   std::size_t first_strip, double* rows) {
  const std::size_t strips = (cw + kStrip - 1) / kStrip;
  for (std::size_t strip = first_strip; strip < strips; ++strip)
    for (std::size_t c = 0; c < sh; ++c) {
      double* to = rows + (strip * ch + ys[c]) * kStrip;
      for (std::size_t k = 0; k < kStrip; ++k) {
        const std::size_t x = strip * kStrip + k;
        to[k] = x < cw ? done[x * kStrip + c] : 0.0;
      }
    }
}
void band_in(const float* from, const std::size_t* offsets, std::size_t sh, std::size_t cw, double* line) {
#ifdef SHADOW_AVX2
  if (use_avx2()) return band_in_avx2(from, offsets, sh, cw, line);
#endif
  band_in_base(from, offsets, sh, cw, line);
}
void band_out(const double* done, const std::size_t* ys, std::size_t sh, std::size_t cw, std::size_t ch,
              double* rows) {
#ifdef SHADOW_AVX2
  if (use_avx2()) return band_out_avx2(done, ys, sh, cw, ch, rows);
#endif
  band_out_base(done, ys, sh, cw, ch, 0, rows);
}

}  // namespace scrivet_trace::alpha::shadow_kernels
