/*
 * Brings byte and float rasters to the size wanted, then flattens them to opaque colours and to
 * one value a pixel. Both area resizes run through one routine that reads its source through a
 * callable, so bytes need no float copy of the whole raster first. The cubic resize instead works
 * out its source positions and weights per column and per row before it visits the pixels. The
 * functions share no state, and each returns a new image or vector.
 */
#include "tracer/scrivet-trace/coverage/image.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-trace/coverage/rgb_lanes.hpp"
#include "tracer/scrivet-trace/coverage/unit_rgba.hpp"

namespace scrivet_trace::coverage {
namespace {

// Rounds a side to the nearest whole number, halves upwards, and holds it to the 32-bit range. The
// negated test also catches NaN, whose conversion to an integer would be undefined.
std::size_t nearest_side(double v) {
  double r = std::round(v);
  if (!(r >= 0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::size_t>(r);
}

FloatImage bytes_to_float(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height) {
  FloatImage out;
  out.width = width;
  out.height = height;
  const std::size_t n = width * height * 4;
  out.data = unit_floats_from_bytes(rgba, n);
  // A short buffer leaves the missing channels 0.
  out.data.resize(n, 0.0f);
  return out;
}

// The shared arithmetic of both area resizes; `at(i)` reads value i of the source as f64.
template <class At>
FloatImage area_resize(At at, std::size_t w, std::size_t h, std::size_t nw, std::size_t nh) {
  FloatImage out;
  out.width = nw;
  out.height = nh;
  out.data.assign(nw * nh * 4, 0.0f);
  const double fw = static_cast<double>(w), fh = static_cast<double>(h);
  const double fnw = static_cast<double>(nw), fnh = static_cast<double>(nh);
  // Clamping would let a NaN through, so it is replaced first; an infinite mean becomes 0 here
  // too, not 1.
  auto finite_or_zero = [](double v) { return std::isfinite(v) ? v : 0.0; };
  for (std::size_t Y = 0; Y < nh; ++Y) {
    const double y0 = static_cast<double>(Y) * fh / fnh;
    // The last row ends at the height itself, so no rounding enters the edge of the raster.
    const double y1 = (Y + 1 == nh) ? fh : static_cast<double>(Y + 1) * fh / fnh;
    const std::size_t j0 = static_cast<std::size_t>(std::floor(y0));
    const std::size_t j1 = std::min(static_cast<std::size_t>(std::ceil(y1)), h);
    for (std::size_t X = 0; X < nw; ++X) {
      // An output pixel covers the source from x0 to x1, and partly covered source pixels count by
      // their share. From 3 columns to 2, output 0 covers 0 to 1.5: source column 0 has weight 1
      // and column 1 has 0.5.
      const double x0 = static_cast<double>(X) * fw / fnw;
      const double x1 = (X + 1 == nw) ? fw : static_cast<double>(X + 1) * fw / fnw;
      const std::size_t i0 = static_cast<std::size_t>(std::floor(x0));
      // Rounding up takes in a partly covered last column; the limit keeps the reads inside the
      // row.
      const std::size_t i1 = std::min(static_cast<std::size_t>(std::ceil(x1)), w);
      double sum_a = 0, sum_aa = 0, sc[3] = {0, 0, 0};
      for (std::size_t j = j0; j < j1; ++j) {
        const double oy = std::min(y1, static_cast<double>(j + 1)) - std::max(y0, static_cast<double>(j));
        if (!(oy > 0)) continue;
        for (std::size_t i = i0; i < i1; ++i) {
          const double ox = std::min(x1, static_cast<double>(i + 1)) - std::max(x0, static_cast<double>(i));
          if (!(ox > 0)) continue;
          const double a = ox * oy;
          const std::size_t p = (j * w + i) * 4;
          const double alpha = at(p + 3);
          sum_a += a;
          sum_aa += alpha * a;
          // Weighting by alpha keeps transparent pixels from tinting the result. An opaque red of
          // 1 beside an equal area of transparent black gives red 1 at alpha 0.5, not red 0.5.
          for (int c = 0; c < 3; ++c) sc[c] += at(p + c) * alpha * a;
        }
      }
      float* o = &out.data[(Y * nw + X) * 4];
      o[3] = sum_a > 0 ? static_cast<float>(std::clamp(finite_or_zero(sum_aa / sum_a), 0.0, 1.0)) : 0.0f;
      // With almost no alpha the colour quotient would mean nothing, so the colour stays at the 0
      // it was filled with.
      if (sum_aa > 1e-9) {
        for (int c = 0; c < 3; ++c) o[c] = static_cast<float>(std::clamp(finite_or_zero(sc[c] / sum_aa), 0.0, 1.0));
      }
    }
  }
  return out;
}

// Cubic convolution kernel reaching two pixels to each side: 1 at distance 0, 0 at distances 1 and
// 2, and slightly negative between those, such as -0.0625 at 1.5.
float keys(float t) {
  const float a = std::fabs(t);
  if (a <= 1.0f) return 1.5f * a * a * a - 2.5f * a * a + 1.0f;
  if (a < 2.0f) return -0.5f * a * a * a + 2.5f * a * a - 4.0f * a + 2.0f;
  return 0.0f;
}

}  // namespace

// Both sides are divided by the same ratio, so the longer one lands on max_dim: 4000 x 1000 with a
// limit of 1000 becomes 1000 x 250. A side that would round to 0 is kept at 1.
FloatImage float_image_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                 std::uint64_t max_dim) {
  const std::uint64_t m = std::max(width, height);
  if (max_dim != 0 && m > max_dim) {
    const double s = static_cast<double>(m) / static_cast<double>(max_dim);
    const std::size_t nw = std::max<std::size_t>(nearest_side(width / s), 1);
    const std::size_t nh = std::max<std::size_t>(nearest_side(height / s), 1);
    // The byte resize reads the whole declared raster; pad a short buffer rather than read past it.
    if (rgba.size() < std::size_t{width} * height * 4) {
      FloatImage full = bytes_to_float(rgba, width, height);
      return resample_area(full, nw, nh);
    }
    return resample_area_rgba8(rgba, width, height, nw, nh);
  }
  return bytes_to_float(rgba, width, height);
}

// A zero side, an unchanged size or a short buffer gives a plain conversion at the source's size,
// so the result's own width and height must be read rather than the requested ones.
FloatImage resample_area_rgba8(std::span<const std::uint8_t> rgba, std::size_t width, std::size_t height,
                               std::size_t new_width, std::size_t new_height) {
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0 ||
      (new_width == width && new_height == height) || rgba.size() < width * height * 4)
    return bytes_to_float(rgba, width, height);
  return area_resize([&](std::size_t i) { return static_cast<double>(static_cast<float>(rgba[i]) / 255.0f); },
                     width, height, new_width, new_height);
}

// Where there is nothing to resize or the data is short, the result is a copy at the old size, not
// the requested one.
FloatImage resample_area(const FloatImage& image, std::size_t new_width, std::size_t new_height) {
  const std::size_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || new_width == 0 || new_height == 0 || (new_width == w && new_height == h) ||
      image.data.size() < w * h * 4)
    return image;
  return area_resize([&](std::size_t i) { return static_cast<double>(image.data[i]); }, w, h, new_width,
                     new_height);
}

// Averages whole factor x factor blocks, each channel by itself with no alpha weighting. Columns
// and rows that do not fill a block are dropped: a width of 10 with factor 4 gives 2 columns and
// ignores the last two. A factor larger than a side gives an empty image.
FloatImage downscale_box(const FloatImage& image, std::size_t factor) {
  if (factor == 0) throw std::logic_error("factor must be positive");
  if (factor == 1) return image;
  FloatImage out;
  out.width = image.width / factor;
  out.height = image.height / factor;
  out.data.assign(out.width * out.height * 4, 0.0f);
  const float inv = 1.0f / static_cast<float>(factor * factor);
  for (std::size_t y = 0; y < out.height; ++y)
    for (std::size_t x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c) {
        float s = 0.0f;
        for (std::size_t dy = 0; dy < factor; ++dy)
          for (std::size_t dx = 0; dx < factor; ++dx)
            s += image.data.at(((y * factor + dy) * image.width + x * factor + dx) * 4 + c);
        out.data[(y * out.width + x) * 4 + c] = s * inv;
      }
  return out;
}

FloatImage resample_cubic(const FloatImage& image, std::size_t new_width, std::size_t new_height) {
  FloatImage out;
  out.width = new_width;
  out.height = new_height;
  out.data.assign(new_width * new_height * 4, 0.0f);
  const std::size_t w = image.width, h = image.height;
  // Unlike the area resize, an unusable source gives a transparent black image of the requested
  // size. Returning here also keeps src - 1 below from wrapping at 0.
  if (w == 0 || h == 0 || image.data.size() < w * h * 4) return out;
  struct Tap {
    std::size_t idx[4];
    float wt[4];
  };
  auto taps = [](std::size_t o, std::size_t src, std::size_t dst) {
    Tap t{};
    // Pixel centres are matched, hence the two halves. From 2 columns to 4, output 0 lies at 0.5 *
    // 0.5 - 0.5 = -0.25, so its taps are -2, -1, 0 and 1, which read columns 0, 0, 0 and 1.
    const float s = (static_cast<float>(o) + 0.5f) * (static_cast<float>(src) / static_cast<float>(dst)) - 0.5f;
    const float f = std::floor(s);
    for (int k = 0; k < 4; ++k) {
      const float tap = f - 1.0f + static_cast<float>(k);
      const float clamped = std::clamp(tap, 0.0f, static_cast<float>(src - 1));
      t.idx[k] = static_cast<std::size_t>(clamped);
      // The weight uses the tap's place before clamping, so an edge pixel read several times has
      // the weights of the places it stands in for.
      t.wt[k] = keys(s - tap);
    }
    return t;
  };
  std::vector<Tap> xt(new_width), yt(new_height);
  for (std::size_t X = 0; X < new_width; ++X) xt[X] = taps(X, w, new_width);
  for (std::size_t Y = 0; Y < new_height; ++Y) yt[Y] = taps(Y, h, new_height);
  for (std::size_t Y = 0; Y < new_height; ++Y)
    for (std::size_t X = 0; X < new_width; ++X) {
      float acc[4] = {0, 0, 0, 0};
      float wsum = 0.0f;
      for (int j = 0; j < 4; ++j) {
        // Zero weights are common when positions fall on source pixels: at an unchanged size only
        // one of the sixteen taps is read.
        if (yt[Y].wt[j] == 0.0f) continue;
        for (int i = 0; i < 4; ++i) {
          if (xt[X].wt[i] == 0.0f) continue;
          const float wt = yt[Y].wt[j] * xt[X].wt[i];
          const float* p = &image.data[(yt[Y].idx[j] * w + xt[X].idx[i]) * 4];
          for (int c = 0; c < 4; ++c) acc[c] += wt * p[c];
          wsum += wt;
        }
      }
      float* o = &out.data[(Y * new_width + X) * 4];
      // Dividing by the weights' sum makes up for their rounding, and the clamp removes the
      // overshoot that negative weights cause at sharp edges.
      for (int c = 0; c < 4; ++c) o[c] = std::fabs(wsum) <= 1e-8f ? 0.0f : std::clamp(acc[c] / wsum, 0.0f, 1.0f);
    }
  return out;
}

// Stops between a gradient's ends take no part in its mean. A fill neither flat nor linear is read
// as radial without a check, so it must be one of the three.
std::vector<Rgb> fill_colors(std::span<const gradient::RegionFill> fills) {
  std::vector<Rgb> out;
  out.reserve(fills.size());
  auto mean = [](const Rgb& a, const Rgb& b) { return Rgb{(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f}; };
  for (const auto& f : fills) {
    if (auto* fl = f.as_flat()) out.push_back(fl->colour);
    else if (auto* li = f.as_linear()) out.push_back(mean(li->c0, li->c1));
    else out.push_back(mean(f.as_radial()->c0, f.as_radial()->c1));
  }
  return out;
}

std::vector<Rgb> composite_over(const FloatImage& image, Rgb bg, std::size_t begin, std::size_t end) {
  // The pixel count is the smaller of what the sides and the data give, so a short buffer shortens
  // the result. A range wholly past it gives an empty vector, and element 0 of the result is pixel
  // `begin`.
  const std::size_t n = std::min(image.width * image.height, image.data.size() / 4);
  end = std::min(end, n);
  begin = std::min(begin, end);
  std::vector<Rgb> out;
  scrivet_core::reserve_big(out, end - begin);
  out.resize(end - begin);
#if defined(__SSE2__)
  // A pixel's four floats at once: the same product and sum per channel, the fourth lane dropped.
  const __m128 ground = _mm_setr_ps(bg[0], bg[1], bg[2], 0.0f), one = _mm_set1_ps(1.0f);
  const float* from = image.data.data() + begin * 4;
  float* to = out.data()->data();
  for (std::size_t k = 0; k < end - begin; ++k) {
    const __m128 p = _mm_loadu_ps(from + 4 * k);
    const __m128 a = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 v = _mm_add_ps(_mm_mul_ps(p, a), _mm_mul_ps(ground, _mm_sub_ps(one, a)));
    // Two floats and then one are stored, since a store of four would run into the next pixel and,
    // at the last one, past the end of the vector.
    _mm_storel_pi(reinterpret_cast<__m64*>(to + 3 * k), v);
    _mm_store_ss(to + 3 * k + 2, _mm_movehl_ps(v, v));
  }
#else
  for (std::size_t i = begin; i < end; ++i) {
    const float* p = &image.data[i * 4];
    const float a = p[3];
    for (int c = 0; c < 3; ++c) out[i - begin][c] = p[c] * a + bg[c] * (1.0f - a);
  }
#endif
  return out;
}

namespace {

// One value a pixel: four pixels at once where SSE2 is there, their channels apart, each lane making
// the one-pixel form's products and sums in its order; the rest a pixel at a time.
template <class Lanes, class One>
std::vector<float> plane_of(std::span<const Rgb> rgb, [[maybe_unused]] Lanes lanes, One one) {
  std::vector<float> out;
  scrivet_core::reserve_big(out, rgb.size());
  out.resize(rgb.size());
  std::size_t i = 0;
#if defined(__SSE2__)
  // Stops when fewer than four pixels remain; the loop after it takes those, or the whole span
  // where SSE2 is absent.
  for (; i + 4 <= rgb.size(); i += 4) {
    __m128 r, g, b;
    channels4(rgb[i].data(), r, g, b);
    _mm_storeu_ps(out.data() + i, lanes(r, g, b));
  }
#endif
  for (; i < rgb.size(); ++i) out[i] = one(rgb[i]);
  return out;
}

}  // namespace

std::vector<float> luma_plane(std::span<const Rgb> rgb) {
#if defined(__SSE2__)
  const __m128 kr = _mm_set1_ps(0.2126f), kg = _mm_set1_ps(0.7152f), kb = _mm_set1_ps(0.0722f);
  auto lanes = [&](__m128 r, __m128 g, __m128 b) {
    // Red and green are added before blue, as luma does, because another order could round
    // differently and make a pixel's value depend on which loop took it.
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, r), _mm_mul_ps(kg, g)), _mm_mul_ps(kb, b));
  };
#else
  // Only fills the parameter: without SSE2 nothing calls it.
  auto lanes = nullptr;
#endif
  return plane_of(rgb, lanes, [](const Rgb& p) { return luma(p); });
}

std::vector<float> grey_plane(std::span<const Rgb> rgb) {
#if defined(__SSE2__)
  const __m128 three = _mm_set1_ps(3.0f);
  // Divides by three as the one-pixel form does; multiplying by a third, which a float cannot hold
  // exactly, could change the last bit.
  auto lanes = [&](__m128 r, __m128 g, __m128 b) { return _mm_div_ps(_mm_add_ps(_mm_add_ps(r, g), b), three); };
#else
  auto lanes = nullptr;
#endif
  return plane_of(rgb, lanes, [](const Rgb& p) { return (p[0] + p[1] + p[2]) / 3.0f; });
}

}  // namespace scrivet_trace::coverage
