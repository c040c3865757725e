// Displacement effects: ocean ripple, glass and spatter.
#include "engine/effects/raster/effects.hpp"
#include "engine/effects/raster/noise.hpp"

namespace tindrel_effects::pixel {

namespace {

// For every pixel of whole rows: its displacement (document units) from `field`, limited to `max_len`,
// and the source read there.
template <class Field>
void displace(Buffer px, std::size_t count, const PixelFrame& frame, double max_len, Field&& field) {
  // The field is evaluated at pixel centres. Pixels are read from a full copy, because a displaced
  // read can land on a pixel that this band or another has already written.
  const std::size_t w = frame.width, h = frame.height;
  const std::vector<std::uint8_t> src(px.begin(), px.end());
  const std::size_t n = std::min(count, px.size() / 4);
  for_rows(whole_rows(n, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t row = y0; row < y1; ++row)
      for (std::size_t col = 0; col < w; ++col) {
        const auto L = frame.local(col + 0.5, row + 0.5);
        auto D = field(L[0], L[1]);
        // A displacement that is not finite leaves the source pixel in place.
        if (!std::isfinite(D[0]) || !std::isfinite(D[1])) continue;
        const double len = std::sqrt(D[1] * D[1] + D[0] * D[0]);
        // Scaling both parts keeps the direction: with max_len 3, (3, 4) of length 5 becomes (1.8,
        // 2.4). raster_effect_clip_margin repeats the three callers' limits, so both must change
        // together.
        if (len > max_len) {
          D[0] *= max_len / len;
          D[1] *= max_len / len;
        }
        const auto p = frame.to_pixel(L[0] + D[0], L[1] + D[1]);
        // Taking off 0.5 turns centre coordinates into sample indices, so a zero displacement
        // reads exactly the pixel itself.
        const auto s = bilinear_sample(src, n, w, h, p[0] - 0.5, p[1] - 0.5);
        std::copy(s.begin(), s.end(), &px[4 * (row * w + col)]);
      }
  });
}

// Height of the glass surface at a point in texture units; glass uses only its differences, so a
// constant offset would change nothing.
double glass_height(std::uint8_t kind, double x, double y) {
  switch (kind) {
    case 0: {
      auto wrap = [](double t) {
        double m = std::fmod(t, 10.0);
        if (m < 0) m += 10.0;
        return std::min(m, 10.0 - m);
      };
      // Distance to the nearest line of a 10-unit grid, cut off at 2.5, which makes flat blocks
      // with sloping rims. At (12, 5) it is min(2, 5, 2.5) = 2. The correction after fmod keeps
      // the pattern continuous through negative coordinates.
      return std::min({wrap(x), wrap(y), 2.5});
    }
    case 1: return pattern_value(2, x, y);
    case 3: {
      auto wrap = [](double t) {
        double m = std::fmod(t, 4.0);
        if (m < 0) m += 4.0;
        return m - 2.0;
      };
      const double a = wrap(x), b = wrap(y);
      // One round lens per 4-unit square: 1 at its centre, 0.5 at offset (1, 1), and 0 from radius
      // 2 outwards.
      return std::max(0.0, 1.0 - 0.25 * (a * a + b * b));
    }
    default: return 0.8 * value_noise_2d(128, x / 1.2, y / 1.2) + 0.2 * value_noise_2d(129, 2 * x, 2 * y);
  }
}

}  // namespace

void ocean_ripple(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double ripple_size, double ripple_magnitude) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  const double size = clampv(ripple_size, 1.0, 15.0), mag = clampv(ripple_magnitude, 0.0, 20.0);
  // Size 3 and magnitude 10 give P = 5 and A = 1.5. The amplitude grows with the wave size, so
  // larger ripples also push further.
  const double P = 2.0 + size, A = 0.03 * mag * P;
  if (!(std::isfinite(A) && A > 0.0)) return;
  displace(px, count, frame, A, [&](double x, double y) {
    // Noise is recentred around zero and mixed from a coarse and a half-size layer with weights
    // adding up to 1. Each axis has its own seeds; shared ones would push every pixel along one
    // diagonal.
    const double dx = ((2 * value_noise_2d(136, x / P, y / P) - 1) * 0.7 +
                       (2 * value_noise_2d(138, x / (0.5 * P), y / (0.5 * P)) - 1) * 0.3) * A;
    const double dy = ((2 * value_noise_2d(137, x / P, y / P) - 1) * 0.7 +
                       (2 * value_noise_2d(139, x / (0.5 * P), y / (0.5 * P)) - 1) * 0.3) * A;
    return std::array<double, 2>{dx, dy};
  });
}

void glass(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx, double distortion,
           double smoothness, std::uint8_t texture, double scaling, bool invert) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  if (!std::isfinite(smoothness) || !(std::isfinite(scaling) && scaling > 0.0)) return;
  const double dist = clampv(distortion, 0.0, 20.0), sm = clampv(smoothness, 1.0, 15.0);
  double k = 0.25 * dist;
  // Only the gradient factor changes sign; the length limit M is taken from dist and stays
  // positive.
  if (invert) k = -k;
  const double M = 0.5 * dist;
  if (!(std::isfinite(M) && M > 0.0)) return;
  const double a = 0.25 * sm, b = 0.5 * frame.pixel_size / scaling;
  // The sampling step grows with smoothness but is at least half a pixel in texture units, so
  // finer detail than the pixels can show is not picked up.
  const double eps = std::isnan(b) ? a : std::max(a, b);
  // Central difference factor: distortion 10 gives k = 2.5, and with eps = 1 the height difference
  // is multiplied by 1.25.
  const double kp = k / (2.0 * eps);
  displace(px, count, frame, M, [&](double x, double y) {
    const double tx = x / scaling, ty = y / scaling;
    const double gx = glass_height(texture, tx + eps, ty) - glass_height(texture, tx - eps, ty);
    const double gy = glass_height(texture, tx, ty + eps) - glass_height(texture, tx, ty - eps);
    return std::array<double, 2>{gx * kp, gy * kp};
  });
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void spatter_rows(const PixelFrame& frame, Buffer px, std::size_t count, double D, double K) {
  displace(px, count, frame, D, [&](double x, double y) {
    auto term = [](std::uint64_t seed, double a, double b, double weight) {
      // Only the layer that falls off the noise lattice drops out; the other one still moves the
      // pixel.
      if (!lattice_ok(std::floor(a)) || !lattice_ok(std::floor(b))) return 0.0;
      return (value_noise_2d(seed, a, b) * 2.0 - 1.0) * weight;
    };
    const double cx = term(176, x / K, y / K, 0.6), fx = term(178, x / (0.4 * K), y / (0.4 * K), 0.4);
    const double cy = term(177, x / K, y / K, 0.6), fy = term(179, x / (0.4 * K), y / (0.4 * K), 0.4);
    // The factor 1.8 deliberately overshoots D, so strong noise values are cut back to length D by
    // displace.
    return std::array<double, 2>{(cx + fx) * 1.8 * D, (cy + fy) * 1.8 * D};
  });
}

}  // namespace

void spatter(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
             double spray_radius, double smoothness) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  const double D = clampv(spray_radius, 0.0, 25.0) * 0.4;
  // K runs from 0.45 to 2.55 over the smoothness range, so the divisions by K and 0.4 * K have a
  // positive divisor.
  const double K = clampv(smoothness, 1.0, 15.0) * 0.15 + 0.3;
  if (!(std::isfinite(D) && D > 0.0)) return;
  spatter_rows(frame, px, count, D, K);
}

}  // namespace tindrel_effects::pixel
