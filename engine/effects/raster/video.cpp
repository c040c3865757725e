// Video effects: de-interlace and NTSC colours.
#include <limits>

#include "engine/effects/raster/effects.hpp"

namespace tindrel_effects::pixel {

namespace {

// A line index past the 64-bit range takes the nearest end of it, never an undefined conversion.
std::int64_t saturating_i64(double v) {
  // The upper test uses >= because 2^63 itself does not fit, while -2^63 does and may be cast. NaN
  // would pass both tests, so the caller must filter it out first.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::array<std::uint8_t, 4> average_half_up(const std::uint8_t* p, const std::uint8_t* q) {
  std::array<std::uint8_t, 4> out{};
  for (int ch = 0; ch < 4; ++ch) {
    const unsigned s = p[ch] + q[ch];
    // Subtracting the halved sum rounds up: 3 and 4 give 7 - 3 = 4, and two 255s give 255.
    out[ch] = static_cast<std::uint8_t>(s - (s >> 1));
  }
  return out;
}

void deinterlace(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                 bool eliminate_even, bool interpolate) {
  const double lh = ctx.line_height;
  if (!std::isfinite(lh) || !(lh > 0.0)) return;
  const auto& t = ctx.to_document;
  const double a = t[0], b = t[1], c = t[2], d = t[3], e = t[4], f = t[5];
  // A transform that cannot be inverted makes r infinite, and the finite check below then returns
  // before any pixel changes.
  const double r = 1.0 / (a * d - b * c);
  const double i0 = d * r, i1 = -b * r, i2 = -c * r, i3 = a * r;
  const double u = -(i0 * e + i2 * f), v = -(i1 * e + i3 * f);
  for (double x : {a, b, c, d, e, f, i0, i1, i2, i3, u, v})
    if (!std::isfinite(x)) return;
  count = std::min(count, px.size() / 4);
  const std::size_t n = std::min(count, w * h);
  // Neighbours are read from this copy, so a replaced line is not used as the source for another,
  // whatever order the rows run in.
  const std::vector<std::uint8_t> src(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(4 * count));
  // Maps a document point back to the pixel holding it, or null when it is outside the image or
  // past the supplied pixels. The negated range test also rejects NaN before the casts.
  auto find = [&](double X, double Y) -> const std::uint8_t* {
    const double col = i0 * X + i2 * Y + u, row = i1 * X + i3 * Y + v;
    if (!(row >= 0.0 && row < static_cast<double>(h) && col >= 0.0 && col < static_cast<double>(w))) return nullptr;
    const std::size_t idx = w * static_cast<std::size_t>(row) + static_cast<std::size_t>(col);
    return idx < count ? &src[4 * idx] : nullptr;
  };
  for_rows((n + w - 1) / w, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t idx = y0 * w; idx < std::min(n, y1 * w); ++idx) {
      const double pxc = static_cast<double>(idx % w) + 0.5, pyc = static_cast<double>(idx / w) + 0.5;
      const double X = a * pxc + c * pyc + e, Y = b * pxc + d * pyc + f;
      const double U = std::floor(Y / lh);
      if (!std::isfinite(U)) continue;
      const std::int64_t V = saturating_i64(U);
      if (((V ^ static_cast<std::int64_t>(eliminate_even)) & 1) != 0) continue;
      const std::uint8_t* above = find(X, Y - lh);
      const std::uint8_t* below = find(X, Y + lh);
      std::uint8_t* o = &px[4 * idx];
      // At an edge the one neighbour found is copied, alpha included; with neither, the pixel
      // stays as it was.
      if (interpolate && above && below) {
        const auto mean = average_half_up(above, below);
        std::copy(mean.begin(), mean.end(), o);
      } else if (above) {
        std::copy(above, above + 4, o);
      } else if (below) {
        std::copy(below, below + 4, o);
      }
    }
  });
}

void ntsc_colors(Buffer px, std::size_t count) {
  count = std::min(count, px.size() / 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* o = &px[4 * i];
    const float a = o[3] / 255.0f;
    if (a <= 0.0f) continue;
    const float R = std::min(o[0] / 255.0f / a, 1.0f), G = std::min(o[1] / 255.0f / a, 1.0f),
                B = std::min(o[2] / 255.0f / a, 1.0f);
    const float Y = (0.299f * R + 0.587f * G) + 0.114f * B;
    float I = 0.596f * R - 0.274f * G - 0.322f * B;
    float Q = 0.211f * R - 0.523f * G + 0.312f * B;
    const float C = std::hypot(I, Q);
    // C is the swing of the colour signal around the luminance Y, and Y + C may not pass 1.1. Pure
    // yellow has Y = 0.886 and C of about 0.448, so its chroma is scaled by about 0.48.
    const float s1 = Y + C > 1.1f ? std::min((1.1f - Y) / C, 1.0f) : 1.0f;
    float s = s1;
    // The low end has its own limit of -0.2, and the stronger reduction wins. Pure blue, with Y =
    // 0.114, is scaled by about 0.70.
    if (Y - C < -0.2f) {
      const float alt = (Y + 0.2f) / C;
      s = std::isnan(alt) ? s1 : std::min(alt, s1);
    }
    // Colours already within the limits keep their exact bytes, with no rounding from the round
    // trip.
    if (s >= 1.0f || !std::isfinite(s)) continue;
    s = std::max(s, 0.0f);
    I *= s;
    Q *= s;
    // Y is not scaled, so saturation drops while brightness is kept, apart from the clamp and
    // rounding.
    const float out[3] = {(Y + 0.956f * I) + 0.621f * Q, (Y - 0.272f * I) - 0.647f * Q, (Y - 1.106f * I) + 1.703f * Q};
    for (int ch = 0; ch < 3; ++ch) o[ch] = unit_byte(clampv(out[ch], 0.0f, 1.0f) * a);
  }
}

}  // namespace tindrel_effects::pixel
