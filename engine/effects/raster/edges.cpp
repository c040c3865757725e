// Edge operators, glowing edges, accented edges and ink outlines.
#include <limits>

#include "engine/effects/raster/effects.hpp"
#include "engine/effects/raster/noise.hpp"

namespace tindrel_effects::pixel {

namespace {

// The bound w <= max / h is tested before w * h is formed, so the product cannot wrap, and the
// zero tests before it keep the division defined. For 4 × 3 only n = 12 passes.
bool size_matches(std::size_t w, std::size_t h, std::size_t n) {
  return w != 0 && h != 0 && w <= std::numeric_limits<std::size_t>::max() / h && w * h == n;
}

}  // namespace

// Weighs the unpremultiplied channels, then multiplies by alpha again, so a half-transparent white
// gives about 0.5 rather than 1. Zero alpha gives 0 without dividing. The result is cut to the
// shorter of the buffer and w * h, and sobel_magnitude refuses a plane that is short.
std::vector<float> edge_luminance(std::span<const std::uint8_t> px, std::size_t w, std::size_t h) {
  const std::size_t n = std::min(px.size() / 4, w * h);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &px[4 * i];
    const float a = p[3] / 255.0f;
    out[i] = a > 0.0f ? (0.2126f * (p[0] / 255.0f / a) + 0.7152f * (p[1] / 255.0f / a) + 0.0722f * (p[2] / 255.0f / a)) * a
                      : 0.0f;
  }
  return out;
}

// Returns an empty vector when the plane does not hold exactly w * h values, so callers must check
// the size before indexing. Samples outside the plane count as 0, which makes an image that
// reaches its border respond there: a plane of all ones gives gx = 4 and gy = 0 midway down the
// left side. The magnitude is not normalised.
std::vector<float> sobel_magnitude(const std::vector<float>& plane, std::size_t w, std::size_t h) {
  if (!size_matches(w, h, plane.size())) return {};
  std::vector<float> out(plane.size());
  const auto W = static_cast<std::int64_t>(w), H = static_cast<std::int64_t>(h);
  // Signed coordinates let x - 1 and y - 1 reach -1 and be caught here; unsigned ones would wrap.
  auto P = [&](std::int64_t x, std::int64_t y) {
    return x < 0 || y < 0 || x >= W || y >= H ? 0.0f : plane[static_cast<std::size_t>(y * W + x)];
  };
  for_rows(h, [&](std::size_t y0, std::size_t y1) {
    for (std::int64_t y = static_cast<std::int64_t>(y0); y < static_cast<std::int64_t>(y1); ++y)
      for (std::int64_t x = 0; x < W; ++x) {
        const float gx = (P(x + 1, y - 1) + 2 * P(x + 1, y) + P(x + 1, y + 1)) - (P(x - 1, y - 1) + 2 * P(x - 1, y) + P(x - 1, y + 1));
        const float gy = (P(x - 1, y + 1) + 2 * P(x, y + 1) + P(x + 1, y + 1)) - (P(x - 1, y - 1) + 2 * P(x, y - 1) + P(x + 1, y - 1));
        out[static_cast<std::size_t>(y * W + x)] = std::hypot(gx, gy);
      }
  });
  return out;
}

void glowing_edges(Buffer px, std::size_t count, std::size_t w, std::size_t h, double edge_width,
                   double edge_brightness, double smoothness) {
  if (!size_matches(w, h, count) || px.size() / 4 < count) return;
  const std::vector<std::uint8_t> src(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(4 * count));
  const auto L = edge_luminance(src, w, h);
  std::vector<float> alpha(count);
  for (std::size_t i = 0; i < count; ++i) alpha[i] = src[4 * i + 3] / 255.0f;
  // The alpha gradient finds outlines that luminance misses: black on transparency has luminance 0
  // on both sides, yet its alpha jumps from 1 to 0.
  const auto sl = sobel_magnitude(L, w, h), sa = sobel_magnitude(alpha, w, h);
  std::vector<float> E(count);
  for (std::size_t i = 0; i < count; ++i) E[i] = clampv(std::max(sl[i], sa[i]), 0.0f, 1.0f);
  std::array<std::vector<float>, 3> C;
  for (int ch = 0; ch < 3; ++ch) {
    C[ch].resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const float a = alpha[i];
      // Colour is weighted by edge strength before the blur, so the spread colour comes from the
      // edges and not from flat areas nearby.
      C[ch][i] = a > 0.0f ? a * (src[4 * i + ch] / 255.0f / a) * E[i] : 0.0f;
    }
  }
  const double s1 = std::max(smoothness, 0.0);
  // E and the colour planes must go through the same two blurs, or the glow and its colour would
  // spread by different amounts. The second blur is left out for widths of 0.5 or less.
  auto blur = [&](std::vector<float>& plane) {
    gaussian_blur_plane(plane, w, h, s1);
    if (edge_width > 0.5) gaussian_blur_plane(plane, w, h, edge_width * 0.5);
  };
  blur(E);
  float M = 0.0f;
  // The peak is taken after the blur, as it scales the blurred values. With a peak of 0 there is
  // no glow: the division by M is avoided and each pixel becomes black with its own alpha.
  for (float v : E)
    if (!std::isnan(v) && v > M) M = v;
  const bool glow = M > 0.0f;
  if (glow)
    for (auto& plane : C) blur(plane);
  const float eb = static_cast<float>(edge_brightness);
  for_rows(h, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0 * w; i < y1 * w; ++i) {
      // Brightness 6 brings the peak exactly to 1, 3 brings it to 0.5, and 12 saturates everything
      // from half the peak upwards.
      const float g = glow ? clampv(E[i] / M * eb / 6.0f, 0.0f, 1.0f) : 0.0f;
      const float m = std::max({C[0][i], C[1][i], C[2][i]});
      std::uint8_t* o = &px[4 * i];
      // Dividing by the largest channel keeps the hue but drops its strength, so g alone sets the
      // brightness. Alpha is then raised to at least g, which keeps the colour within its
      // premultiplied range and lets the glow extend over transparent pixels.
      for (int ch = 0; ch < 3; ++ch) o[ch] = unit_byte((m > 1e-6f ? C[ch][i] / m : 0.0f) * g);
      o[3] = unit_byte(std::max(alpha[i], g));
    }
  });
}

// The radius is in the unit of pixel_size and becomes a blur width in pixels by division. Callers
// treat indices past the end of the result as strength 0, since mismatched dimensions give an
// empty map.
std::vector<float> edge_strength_map(std::span<const std::uint8_t> px, std::size_t count, std::size_t w,
                                     std::size_t h, double pixel_size, double radius) {
  count = std::min(count, px.size() / 4);
  std::vector<float> Y(count), A(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &px[4 * i];
    A[i] = p[3] / 255.0f;
    // These luma weights differ from those of edge_luminance, so the two planes are not
    // interchangeable.
    Y[i] = p[3] > 0 ? (0.299f * unpremul(p[0], p[3]) + 0.587f * unpremul(p[1], p[3]) + 0.114f * unpremul(p[2], p[3])) *
                          p[3] / 255.0f
                    : 0.0f;
  }
  const double s = radius / pixel_size;
  gaussian_blur_plane(Y, w, h, s);
  gaussian_blur_plane(A, w, h, s);
  // A wider blur flattens gradients, so k grows with s to offset it: s = 2 gives about 0.63. Below
  // s = 0.8 it stays near 0.25. A width that is not finite sets k to 0.
  float k = static_cast<float>(std::max(s, 0.8) * 2.5066282746310002 * 0.125);
  if (!std::isfinite(k)) k = 0.0f;
  const auto sy = sobel_magnitude(Y, w, h), sa = sobel_magnitude(A, w, h);
  std::vector<float> out(std::min(sy.size(), sa.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::max(sy[i], sa[i]) * k;
  return out;
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void accented_edges_rows(const PixelFrame& frame, Buffer px, std::size_t count, const std::vector<float>& E, float t,
                         float o) {
  const std::size_t w = frame.width, h = frame.height;
  const std::size_t rows = whole_rows(count, w, h);
  for_rows(rows, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0 * w; i < y1 * w; ++i) {
      std::uint8_t* p = &px[4 * i];
      if (p[3] == 0) continue;
      const float e = i < E.size() ? E[i] : 0.0f;
      // The weight rises from 0 at e = t to 1 at t + 0.4 * (1 - t); with t = 0.3 that is 0.58. The
      // caller keeps t at 0.3 or less, so the divisor cannot reach 0.
      const float wgt = clampv((e - t) * 2.5f / (1.0f - t), 0.0f, 1.0f);
      const float T = std::round(std::min(p[3] / 255.0f, 1.0f) * 255.0f);
      for (int ch = 0; ch < 3; ++ch) {
        const float c = unpremul(p[ch], p[3]);
        // At full weight a tenth of the old colour remains: c = 0.5 with o = 1 becomes 0.95. Alpha
        // is not written.
        const float c2 = c + wgt * (0.9f * o + 0.1f * c - c);
        p[ch] = byte_of(std::min(std::max(c2, 0.0f), 1.0f), T);
      }
    }
  });
}

}  // namespace

// The clamps hold the radius between 0.45 and 6.4 and the threshold t between 0.02 and 0.3.
// Brightness sets the target tone, from black at 0 to white at 50. The edge map must be finished
// before the row pass, which overwrites px.
void accented_edges(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                    double edge_width, double edge_brightness, double smoothness) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  edge_width = clampv(edge_width, 1.0, 14.0);
  smoothness = clampv(smoothness, 1.0, 15.0);
  const double r = 0.35 * edge_width + 0.1 * smoothness;
  const auto E = edge_strength_map(px, count, w, h, frame.pixel_size, r);
  const float t = static_cast<float>(smoothness * 0.02);
  const float o = clampv(static_cast<float>(edge_brightness / 50.0), 0.0f, 1.0f);
  accented_edges_rows(frame, px, count, E, t, o);
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void ink_outlines_rows(const PixelFrame& frame, Buffer px, std::size_t count, const StrokeSource& S,
                       const std::vector<float>& E, const std::vector<std::uint8_t>& src, float d, float l, double q,
                       double cell) {
  const std::size_t w = frame.width, h = frame.height;
  const std::size_t rows = whole_rows(count, w, h);
  for_rows(rows, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        const std::size_t idx = i * w + j;
        const auto P = frame.local(j + 0.5, i + 0.5);
        const Rgba32 st = stroke_average(S, 168, P[0], P[1], kSqrtHalf, kSqrtHalf, q);
        const std::uint8_t* s = &src[4 * idx];
        std::uint8_t* o = &px[4 * idx];
        const float a = s[3] / 255.0f;
        // Alpha lands halfway between the pixel and its stroke average, so 1 and 0.5 give 0.75,
        // and strokes can reach into transparent pixels.
        const float A = clampv(a + (st[3] - a) * 0.5f, 0.0f, 1.0f);
        if (A <= 1e-6f) {
          o[0] = o[1] = o[2] = o[3] = 0;
          continue;
        }
        float m[3];
        for (int ch = 0; ch < 3; ++ch) {
          const float sb = s[ch] / 255.0f;
          // The mix is made on premultiplied values and divided by the mixed alpha afterwards; the
          // early exit above keeps A from being near 0 here.
          m[ch] = clampv((sb + (st[ch] - sb) * 0.5f) / A, 0.0f, 1.0f);
        }
        const float y = 0.299f * m[0] + 0.587f * m[1] + 0.114f * m[2];
        const float hl = clampv((y - 0.45f) / 0.55f, 0.0f, 1.0f);
        const float sh = clampv((0.75f - y) / 0.75f, 0.0f, 1.0f);
        const double u = P[0] * kSqrtHalf, v = P[1] * kSqrtHalf;
        // nx runs along the stroke diagonal and ny across it. A noise cell is `cell` long but only
        // 0.5 wide, which stretches the ink flecks along the strokes.
        const double nx = (u + v) / cell, ny = (v - u) * 2.0;
        double f = 0.2;
        // With noise n this is 4n - 1.8, so after the clamp ink is absent up to n = 0.45 and full
        // from n = 0.7.
        if (lattice_ok(std::floor(nx)) && lattice_ok(std::floor(ny))) f = (value_noise_2d(169, nx, ny) * 2.0 - 1.0) * 2.0 + 0.2;
        const float e = std::isfinite(f) ? clampv(static_cast<float>(f), 0.0f, 1.0f) : 0.0f;
        const float k = 1.0f - d * 0.7f * sh;
        const float edge_ink = clampv((idx < E.size() ? E[idx] * 1.5f : 0.0f) - 0.15f, 0.0f, 1.0f) * 0.9f;
        const float shadow_ink = (d * 1.2f + 0.4f) * (3.0f - 2.0f * e) * (e * e) * sh * 0.8f;  // e² one factor
        // The stronger of the two inks counts, not their sum, so an outline inside a shadow is not
        // darkened twice.
        const float W = 1.0f - std::min(std::max(edge_ink, shadow_ink), 1.0f);
        const float T = std::round(A * 255.0f);
        for (int ch = 0; ch < 3; ++ch) {
          const float c = m[ch] * k;
          const float x = std::min(std::max(0.0f, W * (hl * l * 0.7f * (1.0f - c) + c)), 1.0f);
          o[ch] = byte_of(x, T);
        }
        o[3] = static_cast<std::uint8_t>(T);
      }
  });
}

}  // namespace

// The stroke source, edge map and src copy are all made before the row pass, because that pass
// writes px while still needing neighbouring original pixels. S keeps a pointer to the local
// frame, which lives until the pass returns. L comes from S.length, already 0 for unusable input;
// L = 4 gives q = 1 and cell = 6.
void ink_outlines(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double stroke_length, double dark_intensity, double light_intensity) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  const StrokeSource S = stroke_source(px, count, w, h, frame, stroke_length);
  const double L = S.length;
  const auto E = edge_strength_map(px, count, w, h, frame.pixel_size, 0.6);
  const float d = clampv(static_cast<float>(dark_intensity / 50.0), 0.0f, 1.0f);
  const float l = clampv(static_cast<float>(light_intensity / 50.0), 0.0f, 1.0f);
  const double q = std::max(L * 0.25, 0.75);
  const std::vector<std::uint8_t> src(px.begin(), px.end());
  const double cell = std::max(1.5 * std::max(L, 1.0), 0.001);
  ink_outlines_rows(frame, px, count, S, E, src, d, l, q, cell);
}

}  // namespace tindrel_effects::pixel
