// The PNG row filters' writing side: the filter libpng's default writer picks for a row and the
// filtered bytes, on SSE2 lanes where the processor has them (the same bytes either way).
#include "common/image.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tl::image {

namespace {

// The bytes weighed as libpng does: a byte of 128 or more counts as negative.
inline std::uint8_t weight(std::uint8_t v) {
  // The negation wraps modulo 256, so the smaller value is the distance from zero: 250 gives
  // min(250, 6) = 6.
  return std::min(v, std::uint8_t(-v));
}

// Paeth's predictor, written without branches so that the row loops run on vector lanes.
inline std::uint8_t paeth(std::uint8_t a8, std::uint8_t b8, std::uint8_t c8) {
  const std::int16_t a = a8, b = b8, c = c8;
  // The prediction is a + b - c, and p, q and r are its signed distances from a, b and c. With a =
  // 10, b = 20, c = 12 it is 18, the distances are 8, -2 and 6, and b wins.
  const std::int16_t p = std::int16_t(b - c), q = std::int16_t(a - c), r = std::int16_t(p + q);
  const std::int16_t pa = std::max<std::int16_t>(p, std::int16_t(-p)), pb = std::max<std::int16_t>(q, std::int16_t(-q)),
                     pc = std::max<std::int16_t>(r, std::int16_t(-r));
  // Exactly one of the three masks is all ones. Ties go to a, then b, as the PNG format requires.
  const std::int16_t take_a = std::int16_t(-std::int16_t((pa <= pb) & (pa <= pc)));
  const std::int16_t take_b = std::int16_t(~take_a & -std::int16_t(pb <= pc));
  const std::int16_t take_c = std::int16_t(~(take_a | take_b));
  return std::uint8_t((a & take_a) | (b & take_b) | (c & take_c));
}

#if defined(__SSE2__)
inline __m128i weight16(__m128i v) {
  return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}

// (a + b) >> 1 per byte: pavgb rounds up, so the odd sums lose their one.
inline __m128i average16(__m128i a, __m128i b) {
  // For 3 and 4, pavgb gives 4, the lowest bit of the xor is 1, and the result is 3.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The same choice as paeth on eight 16-bit lanes. SSE2 has no less-or-equal compare for words, so
// the masks mark where a or b loses; equal distances leave them clear and keep the tie order.
inline __m128i paeth_words(__m128i a, __m128i b, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  const __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c), r = _mm_add_epi16(p, q);
  const __m128i pa = _mm_max_epi16(p, _mm_sub_epi16(z, p)), pb = _mm_max_epi16(q, _mm_sub_epi16(z, q)),
                pc = _mm_max_epi16(r, _mm_sub_epi16(z, r));
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
  const __m128i bc = _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
  return _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, bc));
}

// Differences of bytes need more than 8 bits, so each half is widened to words. Every result is
// one of the input bytes, so the saturating pack alters nothing.
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  return _mm_packus_epi16(
      paeth_words(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z)),
      paeth_words(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z)));
}

// An unaligned load, because the left neighbours start bpp bytes before the row.
inline __m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline std::uint64_t lanes_total(__m128i v) {
  alignas(16) std::uint64_t lane[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
  return lane[0] + lane[1];
}
#endif

}  // namespace

// Returns the filter number, 0 to 4, whose output has the smallest sum of weights. x is the row
// and b the row above; n counts bytes, not pixels. Both rows need bpp readable bytes before their
// start, which serve as the first pixel's left neighbours and which PNG takes as zero.
int choose_png_filter(const std::uint8_t* x, const std::uint8_t* b, std::size_t n, std::size_t bpp) {
  const std::uint8_t* a = x - bpp;
  const std::uint8_t* c = b - bpp;
  std::uint64_t s[5] = {0, 0, 0, 0, 0};
  std::size_t i = 0;
#if defined(__SSE2__)
  {
    const __m128i z = _mm_setzero_si128();
    __m128i t[5] = {z, z, z, z, z};
    for (; i + 16 <= n; i += 16) {
      const __m128i vx = load16(x + i), va = load16(a + i), vb = load16(b + i), vc = load16(c + i);
      // Against zero, psadbw adds up eight bytes into each 64-bit half, so the running sums don't
      // wrap at byte width.
      t[0] = _mm_add_epi64(t[0], _mm_sad_epu8(weight16(vx), z));
      t[1] = _mm_add_epi64(t[1], _mm_sad_epu8(weight16(_mm_sub_epi8(vx, va)), z));
      t[2] = _mm_add_epi64(t[2], _mm_sad_epu8(weight16(_mm_sub_epi8(vx, vb)), z));
      t[3] = _mm_add_epi64(t[3], _mm_sad_epu8(weight16(_mm_sub_epi8(vx, average16(va, vb))), z));
      t[4] = _mm_add_epi64(t[4], _mm_sad_epu8(weight16(_mm_sub_epi8(vx, paeth16(va, vb, vc))), z));
    }
    for (int f = 0; f < 5; ++f) s[f] = lanes_total(t[f]);
  }
#endif
  // Takes the bytes left after the last full sixteen, or the whole row without SSE2.
  for (; i < n; ++i) {
    s[0] += weight(x[i]);
    s[1] += weight(std::uint8_t(x[i] - a[i]));
    s[2] += weight(std::uint8_t(x[i] - b[i]));
    s[3] += weight(std::uint8_t(x[i] - ((a[i] + b[i]) >> 1)));
    s[4] += weight(std::uint8_t(x[i] - paeth(a[i], b[i], c[i])));
  }
  int best = 0;
  // The strict comparison keeps the lowest filter number on a tie, so an all-zero row gets 0.
  for (int f = 1; f < 5; ++f)
    if (s[f] < s[best]) best = f;
  return best;
}

// Writes n + 1 bytes: the filter number, then each byte less its prediction, modulo 256. The rows
// need the same bpp bytes in front as in choose_png_filter. out must not overlap x, since later
// bytes are predicted from unfiltered earlier ones.
void filter_png_row(int f, const std::uint8_t* x, const std::uint8_t* b, std::size_t n, std::size_t bpp,
                    std::uint8_t* out) {
  const std::uint8_t* a = x - bpp;
  const std::uint8_t* c = b - bpp;
  out[0] = std::uint8_t(f);
  ++out;
  std::size_t i = 0;
  if (f == 0) {
    std::memcpy(out, x, n);
    return;
  }
#if defined(__SSE2__)
  // Predictions come from the input rows, never from out, so sixteen bytes can be done at once.
  for (; i + 16 <= n; i += 16) {
    const __m128i vx = load16(x + i), va = load16(a + i), vb = load16(b + i);
    const __m128i pred = f == 1 ? va : f == 2 ? vb : f == 3 ? average16(va, vb) : paeth16(va, vb, load16(c + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(vx, pred));
  }
#endif
  for (; i < n; ++i) {
    const std::uint8_t pred = f == 1 ? a[i] : f == 2 ? b[i] : f == 3 ? std::uint8_t((a[i] + b[i]) >> 1) : paeth(a[i], b[i], c[i]);
    out[i] = std::uint8_t(x[i] - pred);
  }
}

}  // namespace tl::image
