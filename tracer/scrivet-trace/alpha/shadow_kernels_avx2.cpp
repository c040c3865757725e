// The AVX2 builds of the shadow kernels: each lane makes the operations the base kernel makes, in
// its order.
#include "tracer/scrivet-trace/alpha/shadow_kernels.hpp"

#ifdef SHADOW_AVX2
#include <immintrin.h>
#endif

#include <cstring>

namespace scrivet_trace::alpha::shadow_kernels {

#ifdef SHADOW_AVX2
// on_shadow_line for the pixels `at` (indices of `rgba`'s pixels), four at a time: each lane makes the
// operations the plain function makes, in its order, so the same verdicts. 2 on the line, 1 off it.
SHADOW_AVX2 void line_states_avx2(const float* rgba, const std::size_t* at, std::size_t n, const V3& ground,
                                  const V3& u, bool clear, std::uint8_t* state) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), near = _mm256_set1_pd(0.04);
  const __m256d g0 = _mm256_set1_pd(ground[0]), g1 = _mm256_set1_pd(ground[1]), g2 = _mm256_set1_pd(ground[2]);
  const __m256d u0 = _mm256_set1_pd(u[0]), u1 = _mm256_set1_pd(u[1]), u2 = _mm256_set1_pd(u[2]);
  const __m128 opaque = _mm_set1_ps(0.996f);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 r = _mm_loadu_ps(rgba + 4 * at[i]), g = _mm_loadu_ps(rgba + 4 * at[i + 1]),
           b = _mm_loadu_ps(rgba + 4 * at[i + 2]), al = _mm_loadu_ps(rgba + 4 * at[i + 3]);
    _MM_TRANSPOSE4_PS(r, g, b, al);
    const int shown = clear ? 0xF : ~_mm_movemask_ps(_mm_cmp_ps(al, opaque, _CMP_LT_OQ)) & 0xF;
    // std::clamp: below 0 is 0, else above 1 is 1, else itself.
    __m256d a = _mm256_cvtps_pd(al);
    a = _mm256_blendv_pd(a, zero, _mm256_cmp_pd(a, zero, _CMP_LT_OQ));
    a = _mm256_blendv_pd(a, one, _mm256_cmp_pd(one, a, _CMP_LT_OQ));
    const __m256d rest = _mm256_sub_pd(one, a);
    const __m256d d0 = _mm256_sub_pd(g0, _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(r), a), rest));
    const __m256d d1 = _mm256_sub_pd(g1, _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(g), a), rest));
    const __m256d d2 = _mm256_sub_pd(g2, _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(b), a), rest));
    const __m256d along =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, u0), _mm256_mul_pd(d1, u1)), _mm256_mul_pd(d2, u2));
    const __m256d o0 = _mm256_sub_pd(d0, _mm256_mul_pd(along, u0));
    const __m256d o1 = _mm256_sub_pd(d1, _mm256_mul_pd(along, u1));
    const __m256d o2 = _mm256_sub_pd(d2, _mm256_mul_pd(along, u2));
    const __m256d len = _mm256_sqrt_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(o0, o0), _mm256_mul_pd(o1, o1)), _mm256_mul_pd(o2, o2)));
    const int on = shown & ~_mm256_movemask_pd(_mm256_cmp_pd(len, near, _CMP_GT_OQ));
    for (int q = 0; q < 4; ++q) state[at[i + q]] = (on >> q) & 1 ? 2 : 1;
  }
  for (; i < n; ++i) state[at[i]] = on_shadow_line(rgba + 4 * at[i], ground, u, clear) ? 2 : 1;
}
#endif

#ifdef SHADOW_AVX2
// score's sums for a shift in whole eighths, the reads of four samples at a time (gathered): each lane
// makes the operations the plain loop makes for its sample, and the sums still add sample by sample.
// Reads: 1 the cell alone (tx = ty = 0), 2 it and the one below (tx = 0), 3 it and the one to its
// right (ty = 0), 4 all four.
// The sums are kept in locals and handed back at the end: through the references, which the reads of
// `alphas` might alias, each addition went by way of memory, and the chain of them set the pace.
template <int Reads>
SHADOW_AVX2 inline void eighth_sums_avx2(const float* v, long w, long h, long stride, long ox, long oy, double tx,
                                         double ty, const long* xs, const long* ys, const double* alphas,
                                         std::size_t m, double& sab_out, double& sbb_out) {
  double sab = sab_out, sbb = sbb_out;
  const __m256i vox = _mm256_set1_epi64x(ox), voy = _mm256_set1_epi64x(oy), vw = _mm256_set1_epi64x(w),
                vh = _mm256_set1_epi64x(h), below = _mm256_set1_epi64x(-2), one = _mm256_set1_epi64x(1),
                vstride = _mm256_set1_epi64x(stride);
  const __m256d tx1 = _mm256_set1_pd(1 - tx), txv = _mm256_set1_pd(tx), ty1 = _mm256_set1_pd(1 - ty),
                tyv = _mm256_set1_pd(ty);
  std::size_t i = 0;
#pragma GCC unroll 2
  for (; i + 4 <= m; i += 4) {
    const __m256i ix = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + i)), vox);
    const __m256i iy = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + i)), voy);
    // -1 <= ix < w and -1 <= iy < h; a lane outside reads cell 0 and is then set to 0.
    const __m256i in = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi64(ix, below), _mm256_cmpgt_epi64(vw, ix)),
                                        _mm256_and_si256(_mm256_cmpgt_epi64(iy, below), _mm256_cmpgt_epi64(vh, iy)));
    // (iy + 1) * stride + ix + 1, the factors small and not negative inside.
    const __m256i at = _mm256_and_si256(
        _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(_mm256_add_epi64(iy, one), vstride), ix), one), in);
    const __m256d v00 = _mm256_cvtps_pd(_mm256_i64gather_ps(v, at, 4));
    __m256d b;
    if constexpr (Reads == 1) {
      b = v00;
    } else if constexpr (Reads == 2) {
      const __m256d v01 = _mm256_cvtps_pd(_mm256_i64gather_ps(v + stride, at, 4));
      b = _mm256_add_pd(_mm256_mul_pd(v00, ty1), _mm256_mul_pd(v01, tyv));
    } else if constexpr (Reads == 3) {
      const __m256d v10 = _mm256_cvtps_pd(_mm256_i64gather_ps(v + 1, at, 4));
      b = _mm256_add_pd(_mm256_mul_pd(v00, tx1), _mm256_mul_pd(v10, txv));
    } else {
      const __m256d v10 = _mm256_cvtps_pd(_mm256_i64gather_ps(v + 1, at, 4));
      const __m256d v01 = _mm256_cvtps_pd(_mm256_i64gather_ps(v + stride, at, 4));
      const __m256d v11 = _mm256_cvtps_pd(_mm256_i64gather_ps(v + stride + 1, at, 4));
      b = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(v00, tx1), _mm256_mul_pd(v10, txv)), ty1),
                        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(v01, tx1), _mm256_mul_pd(v11, txv)), tyv));
    }
    b = _mm256_and_pd(b, _mm256_castsi256_pd(in));
    alignas(32) double ab[4], bb[4];
    _mm256_store_pd(ab, _mm256_mul_pd(_mm256_loadu_pd(alphas + i), b));
    _mm256_store_pd(bb, _mm256_mul_pd(b, b));
    for (int q = 0; q < 4; ++q) sab += ab[q], sbb += bb[q];
  }
  for (; i < m; ++i) {
    const long ix = xs[i] + ox, iy = ys[i] + oy;
    double b = 0.0;
    if (static_cast<unsigned long>(ix + 1) <= static_cast<unsigned long>(w) &&
        static_cast<unsigned long>(iy + 1) <= static_cast<unsigned long>(h)) {
      const float* p = v + (iy + 1) * stride + ix + 1;
      if constexpr (Reads == 1) {
        b = static_cast<double>(p[0]);
      } else if constexpr (Reads == 2) {
        b = static_cast<double>(p[0]) * (1 - ty) + static_cast<double>(p[stride]) * ty;
      } else if constexpr (Reads == 3) {
        b = static_cast<double>(p[0]) * (1 - tx) + static_cast<double>(p[1]) * tx;
      } else {
        const double v00 = p[0], v10 = p[1], v01 = p[stride], v11 = p[stride + 1];
        b = (v00 * (1 - tx) + v10 * tx) * (1 - ty) + (v01 * (1 - tx) + v11 * tx) * ty;
      }
    }
    sab += alphas[i] * b;
    sbb += b * b;
  }
  sab_out = sab, sbb_out = sbb;
}

SHADOW_AVX2 void eighth_sums_avx2(const float* v, long w, long h, long stride, long ox, long oy, double tx, double ty,
                                  const long* xs, const long* ys, const double* alphas, std::size_t m, double& sab,
                                  double& sbb) {
  if (tx == 0 && ty == 0) eighth_sums_avx2<1>(v, w, h, stride, ox, oy, tx, ty, xs, ys, alphas, m, sab, sbb);
  else if (tx == 0) eighth_sums_avx2<2>(v, w, h, stride, ox, oy, tx, ty, xs, ys, alphas, m, sab, sbb);
  else if (ty == 0) eighth_sums_avx2<3>(v, w, h, stride, ox, oy, tx, ty, xs, ys, alphas, m, sab, sbb);
  else eighth_sums_avx2<4>(v, w, h, stride, ox, oy, tx, ty, xs, ys, alphas, m, sab, sbb);
}
#endif

#ifdef SHADOW_AVX2
// The first pass reads `from` (which may be `line`), the others `line`: each pass takes all its sums
// before it writes.
[[gnu::always_inline]] inline void box_passes_body(const double* from, double* line, std::size_t len,
                                                   const Boxes& boxes, double* __restrict prefix) {
  static_assert(kStrip == 8);
  for (std::size_t k = 0; k < kStrip; ++k) prefix[k] = 0;
  const double* in = from;
  for (const auto& box : boxes) {
    // Plain names, not a structured binding: clang 14 can't capture those in the lambda below.
    const long lo = box.first, hi = box.second;
    const double size = static_cast<double>(lo + hi + 1);
    const Lanes sizes = {size, size, size, size};
    Lanes p0 = load(prefix), p1 = load(prefix + 4);
    // Unrolled here and below: the same operations in the same order, in fewer loop steps.
#pragma GCC unroll 8
    for (std::size_t i = 0; i < len; ++i) {
      p0 = p0 + load(&in[i * kStrip]);
      p1 = p1 + load(&in[i * kStrip + 4]);
      store(&prefix[(i + 1) * kStrip], p0);
      store(&prefix[(i + 1) * kStrip + 4], p1);
    }
    const long n = static_cast<long>(len);
    auto clamped = [&](long i) {
      const long a = std::max<long>(0, i - lo);
      const long b = std::min<long>(n - 1, i + hi);
      double* __restrict out = &line[static_cast<std::size_t>(i) * kStrip];
      if (a > b) {
        store(out, Lanes{}), store(out + 4, Lanes{});
        return;
      }
      const double* __restrict top = &prefix[static_cast<std::size_t>(b + 1) * kStrip];
      const double* __restrict bottom = &prefix[static_cast<std::size_t>(a) * kStrip];
      store(out, (load(top) - load(bottom)) / sizes);
      store(out + 4, (load(top + 4) - load(bottom + 4)) / sizes);
    };
    // From lo to len - 1 - hi neither end of the box is clamped: the ends move along with i.
    const long mid0 = lo >= 0 && hi >= 0 ? std::min(lo, n) : n;
    const long mid1 = lo >= 0 && hi >= 0 ? std::max(mid0, n - hi) : n;
    for (long i = 0; i < mid0; ++i) clamped(i);
#pragma GCC unroll 8
    for (long i = mid0; i < mid1; ++i) {
      double* __restrict out = &line[static_cast<std::size_t>(i) * kStrip];
      const double* __restrict top = &prefix[static_cast<std::size_t>(i + hi + 1) * kStrip];
      const double* __restrict bottom = &prefix[static_cast<std::size_t>(i - lo) * kStrip];
      store(out, (load(top) - load(bottom)) / sizes);
      store(out + 4, (load(top + 4) - load(bottom + 4)) / sizes);
    }
    for (long i = mid1; i < n; ++i) clamped(i);
    in = line;
  }
}

// A sampled Gaussian (weights k[0..2r]) along kStrip lines side by side, each sum taken in order;
// only the values the strip's nonzero places reach are summed, the others are +0.
// With `marks` (one a line entry), an entry whose mark equals the one before holds the same values.
[[gnu::always_inline]] inline void gauss_lines_body(const double* __restrict line, std::size_t len,
                                                    const double* __restrict k, long r, double* __restrict out,
                                                    const std::uint32_t* __restrict marks) {
  const std::size_t full = static_cast<std::size_t>(r);  // from here on a value's taps all lie on the line
  std::size_t x = 0;
  // Four values at once where all their taps lie on the line: their sums, each still taken in tap
  // order, are four chains of additions side by side instead of one after another.
  auto four = [&](std::size_t at) {
    Lanes s[4][2] = {};
    for (long j = -r; j <= r; ++j) {
      const double kj = k[static_cast<std::size_t>(j + r)];
      const Lanes kk = {kj, kj, kj, kj};
      const double* p = &line[static_cast<std::size_t>(static_cast<long>(at) + j) * kStrip];
      for (std::size_t q = 0; q < 4; ++q) {
        s[q][0] = s[q][0] + kk * load(p + q * kStrip);
        s[q][1] = s[q][1] + kk * load(p + q * kStrip + 4);
      }
    }
    for (std::size_t q = 0; q < 4; ++q) {
      store(out + (at + q) * kStrip, s[q][0]);
      store(out + (at + q) * kStrip + 4, s[q][1]);
    }
  };
  // Plain stores, no call: mostly none or a few are wanted.
  auto zero = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) store(out + i * kStrip, Lanes{}), store(out + i * kStrip + 4, Lanes{});
  };
  std::size_t f = 0, l = 0;
  if (!nonzero_span(line, len, f, l)) return zero(0, len);
  x = f > full ? f - full : 0;
  const std::size_t end = std::min(len, l + full + 1);
  zero(0, x);
  zero(end, len);
  // A value whose taps all lie on the line, as its predecessor's do, over 2r + 2 entries with one mark
  // (so equal, lane by lane) is made of the same products in the same order: it is its predecessor,
  // copied. Down a strip of a shape's mask, inside it and around it, most values are.
  // Entries a..b of one mark make the values from a + r + 1 to b - r one; past them the next such
  // value can come only once its first tap lies past b.
  const std::size_t first = x;
  std::size_t next_try = x;
  for (; x < end; ++x) {
    if (marks && x > first && x > full && x >= next_try) {
      // How far the mark of entry x - r - 1 goes on.
      const std::size_t a = x - full - 1;
      std::size_t b = a;
      while (b + 1 < len && marks[b + 1] == marks[a]) ++b;
      next_try = b + full + 2;
      if (b >= x + full) {
        const std::size_t stop = std::min(end, b - full + 1);
        // Read into values first: a reference to the stored lanes would be taken as 32-byte aligned.
        const Lanes v0 = load(out + (x - 1) * kStrip), v1 = load(out + (x - 1) * kStrip + 4);
        for (; x < stop; ++x) store(out + x * kStrip, v0), store(out + x * kStrip + 4, v1);
        --x;
        continue;
      }
    }
    if (x >= full && x + 3 + full < len) {
      four(x);
      x += 3;
      continue;
    }
    Lanes s0{}, s1{};
    const long lo = std::max<long>(-r, -static_cast<long>(x)), hi = std::min<long>(r, static_cast<long>(len - 1 - x));
    for (long j = lo; j <= hi; ++j) {
      const double kj = k[static_cast<std::size_t>(j + r)];
      const Lanes kk = {kj, kj, kj, kj};
      const double* at = &line[static_cast<std::size_t>(static_cast<long>(x) + j) * kStrip];
      s0 = s0 + kk * load(at);
      s1 = s1 + kk * load(at + 4);
    }
    store(out + x * kStrip, s0);
    store(out + x * kStrip + 4, s1);
  }
}


[[gnu::always_inline]] inline void strip_to_floats_body(const double* __restrict column, std::size_t len,
                                                        std::size_t sw, float* __restrict into, std::size_t stride) {
  if (sw == kStrip) {
#pragma GCC unroll 8
    for (std::size_t y = 0; y < len; ++y) {
      *reinterpret_cast<Lanes4fAt*>(&into[y * stride]) = __builtin_convertvector(load(&column[y * kStrip]), Lanes4f);
      *reinterpret_cast<Lanes4fAt*>(&into[y * stride + 4]) =
          __builtin_convertvector(load(&column[y * kStrip + 4]), Lanes4f);
    }
    return;
  }
  strip_to_floats_base(column, len, sw, into, stride);
}

SHADOW_AVX2 void box_passes_avx2(const double* from, double* line, std::size_t len, const Boxes& boxes,
                                 double* prefix) {
  box_passes_body(from, line, len, boxes, prefix);
}
SHADOW_AVX2 void gauss_lines_avx2(const double* line, std::size_t len, const double* k, long r, double* out,
                                  const std::uint32_t* marks) {
  gauss_lines_body(line, len, k, r, out, marks);
}
SHADOW_AVX2 void strip_to_floats_avx2(const double* column, std::size_t len, std::size_t sw, float* into,
                                      std::size_t stride) {
  strip_to_floats_body(column, len, sw, into, stride);
}

// Rows a..d of four lanes as columns: lane q of result q' is lane q' of row q.
SHADOW_AVX2 inline void turn4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
  const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
  const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(t0, t2, 0x20), b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31), d = _mm256_permute2f128_pd(t1, t3, 0x31);
}
SHADOW_AVX2 void band_in_avx2(const float* from, const std::size_t* offsets, std::size_t sh, std::size_t cw,
                              double* line) {
  if (sh < kStrip) return band_in_base(from, offsets, sh, cw, line);
  std::size_t x = 0;
  for (; x + 4 <= cw; x += 4)
    for (std::size_t h = 0; h < kStrip; h += 4) {
      __m256d v[4];
      for (std::size_t q = 0; q < 4; ++q) v[q] = _mm256_cvtps_pd(_mm_loadu_ps(from + offsets[h + q] + x));
      turn4(v[0], v[1], v[2], v[3]);
      for (std::size_t q = 0; q < 4; ++q) _mm256_storeu_pd(line + (x + q) * kStrip + h, v[q]);
    }
  for (; x < cw; ++x)
    for (std::size_t c = 0; c < kStrip; ++c) line[x * kStrip + c] = from[offsets[c] + x];
}
SHADOW_AVX2 void band_out_avx2(const double* done, const std::size_t* ys, std::size_t sh, std::size_t cw,
                               std::size_t ch, double* rows) {
  if (sh < kStrip) return band_out_base(done, ys, sh, cw, ch, 0, rows);
  const std::size_t full = cw / kStrip;
  for (std::size_t strip = 0; strip < full; ++strip)
    for (std::size_t kh = 0; kh < kStrip; kh += 4)
      for (std::size_t ch4 = 0; ch4 < kStrip; ch4 += 4) {
        __m256d v[4];
        for (std::size_t q = 0; q < 4; ++q) v[q] = _mm256_loadu_pd(done + (strip * kStrip + kh + q) * kStrip + ch4);
        turn4(v[0], v[1], v[2], v[3]);
        for (std::size_t q = 0; q < 4; ++q) _mm256_storeu_pd(rows + (strip * ch + ys[ch4 + q]) * kStrip + kh, v[q]);
      }
  band_out_base(done, ys, sh, cw, ch, full, rows);
}
#endif

}  // namespace scrivet_trace::alpha::shadow_kernels
