/*
 * Supplies the pixel arithmetic that raster effects build on: blurs, bilinear sampling, the
 * mapping between pixels and document space, and offset lists for neighbourhoods. Blurs
 * approximate a Gaussian with three box passes per axis, whose half-widths come from one shared
 * routine. Eight-bit pixels are widened to 16 bits before blurring and narrowed once at the end,
 * so rounding does not build up at 8-bit precision. Box passes and samplers treat positions
 * outside the image as zero, so results fade towards the borders. Box passes need separate source
 * and destination buffers, which is why the blurs alternate between two.
 */
#include "engine/effects/raster/pixels.hpp"

#include <limits>
#include <numbers>

namespace tindrel_effects::pixel {

// Multiplying by 257 maps the range exactly: 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
// Up to three trailing bytes that do not form a pixel are ignored.
Image16 widen_to_16bit(std::span<const std::uint8_t> pixels) {
  Image16 out(pixels.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i)
    for (int ch = 0; ch < 4; ++ch) out[i][ch] = static_cast<std::uint16_t>(pixels[4 * i + ch] * 257u);
  return out;
}

void narrow_into(const Image16& image, std::span<std::uint8_t> pixels) {
  const std::size_t n = std::min(image.size(), pixels.size() / 4);
  for (std::size_t i = 0; i < n; ++i)
    for (int ch = 0; ch < 4; ++ch) pixels[4 * i + ch] = narrow16(image[i][ch]);
}

// Picks three odd box widths whose combined spread is close to that of a Gaussian. For sigma 2 the
// ideal width is floor(sqrt(17)) = 4, so the candidates are 3 and 5; m rounds 1.5 to 2, giving
// widths 3, 3, 5 and half-widths 1, 1, 2.
std::array<std::size_t, 3> box_half_widths(double sigma) {
  // A non-finite sigma becomes 0, which yields three half-widths of 0 and so no blur.
  if (!std::isfinite(sigma)) sigma = 0.0;
  // Limits the window size, which keeps the box sums within the range Divider handles exactly.
  sigma = std::min(sigma, 65536.0);
  const double w = std::floor(std::sqrt(4.0 * sigma * sigma + 1.0));
  const double wl = std::fmod(w, 2.0) == 1.0 ? w : w - 1.0;
  const double wu = wl + 2.0;
  const double m = std::round((12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0));
  std::array<std::size_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const double width = i < m ? wl : wu;
    double r = std::floor((width - 1.0) / 2.0);
    if (!(r >= 1.0)) r = 0.0;
    out[i] = static_cast<std::size_t>(std::min(r, 131072.0));
  }
  return out;
}

namespace {

// Exact ⌊n / d⌋ for n < 2^36 by one wide multiply (the box sums stay far below that).
struct Divider {
  std::uint64_t m = 1;
  int k = 0;
  // Stores 2^k / d rounded up, with 2^l the first power of two not below d. For d = 5 this gives l
  // = 3 and k = 39; dividing 12 then multiplies by slightly more than 2^39 / 5 and shifts down to
  // 2.
  explicit Divider(std::uint64_t d) {
    int l = 0;
    while ((std::uint64_t{1} << l) < d) ++l;
    k = 36 + l;
    const unsigned __int128 one = static_cast<unsigned __int128>(1) << k;
    m = static_cast<std::uint64_t>((one + d - 1) / d);
  }
  std::uint64_t operator()(std::uint64_t n) const {
    // The product can exceed 64 bits, so it is formed in 128 before the shift.
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * m) >> k);
  }
};

// One running-sum box pass along a line of `n` 16-bit pixels read at `src[k * stride]`.
void box_line16(const Px16* src, Px16* dst, std::size_t n, std::size_t stride, std::size_t r) {
  if (r == 0) {
    for (std::size_t k = 0; k < n; ++k) dst[k * stride] = src[k * stride];
    return;
  }
  std::array<std::uint64_t, 4> sum{};
  // The window around pixel 0 covers indices 0 to r, as those to its left do not exist.
  const std::size_t first = std::min(n, r + 1);
  for (std::size_t k = 0; k < first; ++k)
    for (int ch = 0; ch < 4; ++ch) sum[ch] += src[k * stride][ch];
  // The divisor stays at the full width even where the window overhangs the line, so missing
  // pixels count as zero. With r = 1 and three pixels of 300, the first result is (600 + 1) / 3 =
  // 200 and the middle one 300. Adding r before dividing rounds to nearest.
  const Divider div(2 * r + 1);
  for (std::size_t k = 0; k < n; ++k) {
    for (int ch = 0; ch < 4; ++ch)
      dst[k * stride][ch] = static_cast<std::uint16_t>(std::min<std::uint64_t>(div(sum[ch] + r), 65535));
    if (k + r + 1 < n)
      for (int ch = 0; ch < 4; ++ch) sum[ch] += src[(k + r + 1) * stride][ch];
    if (k >= r)
      for (int ch = 0; ch < 4; ++ch) {
        // Reads the source at k - r after the destination there has been written, so working in
        // place would subtract blurred values.
        const std::uint64_t s = src[(k - r) * stride][ch];
        // The sums are unsigned; stopping at 0 prevents a wrap to a huge value.
        sum[ch] = sum[ch] >= s ? sum[ch] - s : 0;
      }
  }
}

void box_line_f32(const float* src, float* dst, std::size_t n, std::size_t r) {
  if (r == 0) {
    std::copy(src, src + n, dst);
    return;
  }
  float sum = 0.0f;
  const std::size_t first = std::min(n, r + 1);
  for (std::size_t k = 0; k < first; ++k) sum += src[k];
  // Fixed for the whole line, so here too the ends darken as the window overhangs.
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  for (std::size_t k = 0; k < n; ++k) {
    dst[k] = sum * inv;
    if (k + r + 1 < n) sum += src[k + r + 1];
    if (k >= r) sum -= src[k - r];
  }
}

}  // namespace

void box_blur_rows(const Image16& src, Image16& dst, std::size_t width, std::size_t r) {
  if (width == 0) return;
  // Counts whole rows present in both images; a partial last row is not written.
  const std::size_t rows = std::min(src.size(), dst.size()) / width;
  for_rows(rows, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) box_line16(&src[y * width], &dst[y * width], width, 1, r);
  });
}

void box_blur_columns(const Image16& src, Image16& dst, std::size_t width, std::size_t r) {
  if (width == 0) return;
  const std::size_t rows = std::min(src.size(), dst.size()) / width;
  if (r == 0) {
    std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(rows * width), dst.begin());
    return;
  }
  // Columns are handled in strips of up to 64, with one running sum per column, moving down row by
  // row. This reads memory mostly in sequence, unlike following each column alone, and threads
  // take separate strips so their writes do not overlap.
  constexpr std::size_t kBlock = 64;
  const std::size_t blocks = (width + kBlock - 1) / kBlock;
  const Divider div(2 * r + 1);
  for_rows(blocks, [&](std::size_t b0, std::size_t b1) {
    std::vector<std::array<std::uint64_t, 4>> sum(kBlock);
    for (std::size_t b = b0; b < b1; ++b) {
      const std::size_t x0 = b * kBlock, x1 = std::min(width, x0 + kBlock), bw = x1 - x0;
      // The sums are reused across strips and must be cleared before each one.
      std::fill(sum.begin(), sum.end(), std::array<std::uint64_t, 4>{});
      const std::size_t first = std::min(rows, r + 1);
      for (std::size_t k = 0; k < first; ++k)
        for (std::size_t x = 0; x < bw; ++x)
          for (int ch = 0; ch < 4; ++ch) sum[x][ch] += src[k * width + x0 + x][ch];
      for (std::size_t k = 0; k < rows; ++k) {
        Px16* out = &dst[k * width + x0];
        for (std::size_t x = 0; x < bw; ++x)
          for (int ch = 0; ch < 4; ++ch)
            out[x][ch] = static_cast<std::uint16_t>(std::min<std::uint64_t>(div(sum[x][ch] + r), 65535));
        if (k + r + 1 < rows) {
          const Px16* add = &src[(k + r + 1) * width + x0];
          for (std::size_t x = 0; x < bw; ++x)
            for (int ch = 0; ch < 4; ++ch) sum[x][ch] += add[x][ch];
        }
        if (k >= r) {
          const Px16* sub = &src[(k - r) * width + x0];
          for (std::size_t x = 0; x < bw; ++x)
            for (int ch = 0; ch < 4; ++ch) {
              const std::uint64_t v = sub[x][ch];
              sum[x][ch] = sum[x][ch] >= v ? sum[x][ch] - v : 0;
            }
        }
      }
    }
  });
}

// Blurs rows, then columns, by the same half-widths. A sigma under 0.2 leaves the image as it is.
void gaussian_blur_rgba16(Image16& image, std::size_t count, std::size_t width, double sigma) {
  if (width == 0 || sigma < 0.2) return;
  count = std::min(count, image.size());
  const auto half = box_half_widths(sigma);
  if (half[0] == 0 && half[1] == 0 && half[2] == 0) return;
  // Passes alternate between the image and a scratch copy; a pass of half-width 0 would copy.
  Image16 scratch = image;
  Image16* from = &image;
  Image16* to = &scratch;
  for (std::size_t r : half) {
    if (r == 0) continue;
    box_blur_rows(*from, *to, width, r);
    // After the swap, from refers to the newest result and to may be overwritten.
    std::swap(from, to);
  }
  // Repeating the same half-widths makes the number of swaps even, which brings the result back
  // into the caller's image.
  for (std::size_t r : half) {
    if (r == 0) continue;
    box_blur_columns(*from, *to, width, r);
    std::swap(from, to);
  }
  if (from != &image) image.swap(scratch);
}

bool raster_buffer_usable(std::size_t byte_length, std::uint64_t width, std::uint64_t height) {
  if (byte_length % 4 != 0 || width == 0 || height == 0) return false;
  // Dividing first detects an overflow that the product itself would hide; height is already known
  // to be nonzero.
  if (width > std::numeric_limits<std::uint64_t>::max() / height) return false;
  const std::uint64_t count = width * height;
  return count <= kMaxRasterEffectPixels && count == byte_length / 4;
}

void gaussian_blur_rgba8(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, double sigma) {
  // The negated comparison also turns away a NaN sigma.
  if (!raster_buffer_usable(pixels.size(), width, height) || !(sigma >= 0.2)) return;
  Image16 image = widen_to_16bit(pixels);
  gaussian_blur_rgba16(image, image.size(), width, sigma);
  narrow_into(image, pixels);
}

void gaussian_blur_plane(std::vector<float>& plane, std::size_t width, std::size_t height, double sigma) {
  if (width == 0 || height == 0) return;
  if (width > std::numeric_limits<std::size_t>::max() / height || width * height != plane.size()) return;
  if (sigma < 0.2) return;
  const auto half = box_half_widths(sigma);
  std::vector<float> scratch(plane.size(), 0.0f);
  // Blurs each line in three passes, then writes the plane transposed. The second call therefore
  // finds the former columns lying as lines, and its own transpose restores the original layout.
  auto axis = [&](std::size_t len, std::size_t lines) {
    float* a = plane.data();
    float* b = scratch.data();
    // Half-widths of 0 still run, as copies. The count must stay odd so that the result ends in
    // scratch; otherwise the transpose below would read and write the same plane.
    for (std::size_t r : half) {
      for_rows(lines, [&](std::size_t l0, std::size_t l1) {
        for (std::size_t l = l0; l < l1; ++l) box_line_f32(a + l * len, b + l * len, len, r);
      });
      std::swap(a, b);
    }
    // Three passes leave the result in the scratch plane; it goes back transposed.
    const float* res = a;
    float* out = plane.data();
    for_rows(lines, [&](std::size_t l0, std::size_t l1) {
      for (std::size_t l = l0; l < l1; ++l)
        for (std::size_t k = 0; k < len; ++k) out[k * lines + l] = res[l * len + k];
    });
  };
  // The second call swaps the two lengths because the plane is transposed in between.
  axis(width, height);
  axis(height, width);
}

Rgba32 sample_bilinear16(const Image16& image, std::size_t count, std::size_t width, std::size_t height, double x,
                         double y) {
  Rgba32 out{};
  // Beyond these limits no tap could hit the image, and returning early keeps the integer casts in
  // range.
  if (std::isnan(x) || std::isnan(y) || x <= -1.0 || y <= -1.0 || x >= static_cast<double>(width) ||
      y >= static_cast<double>(height))
    return out;
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  const float fx = static_cast<float>(x - fx0), fy = static_cast<float>(y - fy0);
  const std::int64_t x0 = static_cast<std::int64_t>(fx0), y0 = static_cast<std::int64_t>(fy0);
  count = std::min(count, image.size());
  auto tap = [&](std::int64_t tx, std::int64_t ty, float w) {
    // A tap outside the image adds nothing, and the other weights are not rescaled. At x = -0.25,
    // y = 0 only pixel 0 counts, with weight 0.75.
    if (w == 0.0f || tx < 0 || ty < 0 || tx >= static_cast<std::int64_t>(width) ||
        ty >= static_cast<std::int64_t>(height))
      return;
    const std::size_t idx = static_cast<std::size_t>(ty) * width + static_cast<std::size_t>(tx);
    if (idx >= count) return;
    for (int ch = 0; ch < 4; ++ch) out[ch] += w * static_cast<float>(image[idx][ch]);
  };
  tap(x0, y0, (1.0f - fx) * (1.0f - fy));
  tap(x0 + 1, y0, fx * (1.0f - fy));
  tap(x0, y0 + 1, (1.0f - fx) * fy);
  tap(x0 + 1, y0 + 1, fx * fy);
  return out;
}

std::array<std::uint8_t, 4> bilinear_sample(std::span<const std::uint8_t> src, std::size_t count, std::size_t width,
                                            std::size_t height, double x, double y) {
  std::array<std::uint8_t, 4> out{};
  if (!std::isfinite(x) || !std::isfinite(y)) return out;
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  const double fx = x - fx0, fy = y - fy0;
  count = std::min(count, src.size() / 4);
  // Bounds are tested on doubles before the casts; a missing corner reads as transparent black and
  // still takes part in the blend.
  auto corner = [&](double cx, double cy) -> std::array<double, 4> {
    if (cx < 0 || cy < 0 || cx >= static_cast<double>(width) || cy >= static_cast<double>(height)) return {};
    const std::size_t idx = static_cast<std::size_t>(cy) * width + static_cast<std::size_t>(cx);
    if (idx >= count) return {};
    return {double(src[4 * idx]), double(src[4 * idx + 1]), double(src[4 * idx + 2]), double(src[4 * idx + 3])};
  };
  const auto c00 = corner(fx0, fy0), c10 = corner(fx0 + 1, fy0), c01 = corner(fx0, fy0 + 1),
             c11 = corner(fx0 + 1, fy0 + 1);
  for (int ch = 0; ch < 4; ++ch) {
    const double top = c00[ch] + (c10[ch] - c00[ch]) * fx;
    const double bottom = c01[ch] + (c11[ch] - c01[ch]) * fx;
    // Rounds once, after both interpolations: 100 and 200 at fx = 0.25 with equal rows give 125.
    const double v = std::round(top + (bottom - top) * fy);
    out[ch] = static_cast<std::uint8_t>(clampv(v, 0.0, 255.0));
  }
  return out;
}

PixelFrame pixel_frame(const RasterContext& ctx, std::size_t width, std::size_t height) {
  PixelFrame f;
  const auto& t = ctx.to_document;
  f.a = t[0];
  f.b = t[1];
  f.c = t[2];
  f.d = t[3];
  // The origin is subtracted here, so document points are relative to it from now on.
  f.e = t[4] - ctx.origin[0];
  f.f = t[5] - ctx.origin[1];
  const double det = f.a * f.d - f.b * f.c;
  f.i0 = f.d / det;
  f.i1 = -f.b / det;
  f.i2 = -f.c / det;
  f.i3 = f.a / det;
  // Translation of the inverse mapping. With scale 2 and e = 6, u = -2 * 6 / 4 = -3, and pixel -3
  // indeed maps to -3 * 2 + 6 = 0.
  f.u = (f.c * f.f - f.d * f.e) / det;
  f.v = (f.b * f.e - f.a * f.f) / det;
  f.pixel_size = ctx.pixel_size;
  f.width = width;
  f.height = height;
  // A zero determinant is not tested separately: it makes the divisions above infinite or NaN,
  // which this check turns into an invalid frame.
  const double all[] = {f.a, f.b, f.c, f.d, f.e, f.f, f.i0, f.i1, f.i2, f.i3, f.u, f.v};
  f.valid = std::all_of(std::begin(all), std::end(all), [](double x) { return std::isfinite(x); }) &&
            std::isfinite(ctx.pixel_size) && ctx.pixel_size > 0.0;
  return f;
}

// Inverts dot coverage: entry i is the radius, in cell sides, at which a centred dot fills i / 256
// of its cell. Entry 128 is about 0.399. The table is built once, on first use, and static
// initialisation is thread-safe.
const std::array<double, 257>& halftone_radius_table() {
  static const std::array<double, 257> table = [] {
    std::array<double, 257> t{};
    constexpr double kHalfRoot2 = 0.7071067811865476;
    // Up to radius 0.5 the dot is a whole circle. Beyond that, the four segments outside the cell
    // are subtracted, until the corners are reached and coverage is 1.
    auto coverage = [](double rho) {
      if (rho <= 0.5) return std::numbers::pi * (rho * rho);
      if (rho < kHalfRoot2)
        return std::numbers::pi * (rho * rho) - 4.0 * (rho * rho * std::acos(0.5 / rho) - 0.5 * std::sqrt(rho * rho - 0.25));
      return 1.0;
    };
    for (int i = 0; i <= 256; ++i) {
      const double target = i / 256.0;
      double lo = 0.0, hi = kHalfRoot2;
      // Coverage grows with the radius, so bisection applies; 48 halvings narrow the interval to
      // about 2.5e-15.
      for (int s = 0; s < 48; ++s) {
        const double mid = (lo + hi) * 0.5;
        if (target > coverage(mid)) lo = mid;
        else hi = mid;
      }
      t[static_cast<std::size_t>(i)] = hi;
    }
    return t;
  }();
  return table;
}

// Lists offsets row by row, centre included: r = 1 gives 9 entries, and a negative r gives none.
std::vector<std::array<double, 2>> square_offsets(std::int64_t r) {
  std::vector<std::array<double, 2>> out;
  for (std::int64_t dy = -r; dy <= r; ++dy)
    for (std::int64_t dx = -r; dx <= r; ++dx) out.push_back({double(dx), double(dy)});
  return out;
}

// Spreads n points per axis evenly from -r to r and rounds them to whole pixels. Needs n of at
// least 2, because the spacing divides by n - 1. With n = 3 and r = 2.5 the positions are -3, 0
// and 3; a small r can produce duplicates, which are kept.
std::vector<std::array<double, 2>> grid_offsets(std::size_t n, double r) {
  std::vector<std::array<double, 2>> out;
  const double step = 2.0 * r / static_cast<double>(n - 1);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i)
      out.push_back({std::round(double(i) * step - r), std::round(double(j) * step - r)});
  return out;
}

}  // namespace tindrel_effects::pixel

namespace tindrel_effects {

// Leaves out the centre and keeps offsets within r + 0.5, in input order. For r = 1 the diagonal
// (1, 1) stays, as 1.41 is below 1.5; for r = 2 the corner (2, 2) at 2.83 is dropped.
std::vector<std::array<std::int64_t, 2>> disc_offsets(const std::vector<std::array<double, 2>>& offsets, double r) {
  auto to_int = [](double v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    // Saturates before the cast, since converting an out-of-range double to an integer is
    // undefined.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
  };
  std::vector<std::array<std::int64_t, 2>> out;
  for (const auto& o : offsets) {
    if (o[0] == 0.0 && o[1] == 0.0) continue;
    if (std::sqrt(o[0] * o[0] + o[1] * o[1]) <= r + 0.5) out.push_back({to_int(o[0]), to_int(o[1])});
  }
  return out;
}

}  // namespace tindrel_effects
