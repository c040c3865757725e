// Effects that recolour pixels in place: film grain, unsharp mask, diffuse glow, grain and texturizer.
#include "engine/effects/raster/effects.hpp"
#include "engine/effects/raster/noise.hpp"

namespace tindrel_effects::pixel {

namespace {

// Sums two noise layers turned by different angles (0.6 and -0.35 radians), so their lattice axes
// do not line up and no grid direction shows. The second runs at twice the frequency and is
// shifted by 0.37. The clamp bounds the result to -1..1, which film_grain relies on when it skips
// faint pixels.
double grain_at(NoiseCache& ca, NoiseCache& cb, double x, double y) {
  const double u = 0.8253356149096783 * x - 0.5646424733950354 * y;
  const double v = 0.5646424733950354 * x + 0.8253356149096783 * y;
  const double na = signed_value_noise(ca, 256, u, v);
  const double u2 = 0.9393727128473789 * x + 0.34289780745545134 * y;
  const double v2 = -0.34289780745545134 * x + 0.9393727128473789 * y;
  const double nb = signed_value_noise(cb, 257, 2.0 * u2 + 0.37, 2.0 * v2 - 0.37);
  return clampv((0.65 * na + 0.35 * nb) * 0.8, -1.0, 1.0);
}

// The shade rule of the relief effects: darken towards black or lighten towards white.
inline float shade(float c, float s) { return s < 0.0f ? c * (1.0f + s) : c + s * (1.0f - c); }

// The cell random number of salt s at a lattice point, under the key of `seed`.
double grain_cell(std::uint64_t seed, std::uint64_t salt, double i, double j) {
  return unit_value(lattice_hash(noise_key(seed) ^ salt, static_cast<std::int64_t>(i), static_cast<std::int64_t>(j)));
}

}  // namespace

// Adds hard-edged grain: all pixels within one unit square of the document share a draw per
// channel, with the channel number as salt. A draw of 0.75 at amount 0.5 adds 0.25. The result is
// not clamped here; the caller does that before storing bytes.
void grain_regular(float c[3], std::uint64_t seed, double x, double y, double amount) {
  const double fx = std::floor(x), fy = std::floor(y);
  if (!lattice_ok(fx) || !lattice_ok(fy)) return;
  for (int s = 0; s < 3; ++s) c[s] += static_cast<float>(amount * (2.0 * grain_cell(seed, s, fx, fy) - 1.0));
}

// Mixes 65% smooth noise spread over three units, which forms the clumps, with 35% per-cell grain.
// Past the lattice range the cell part is dropped and the smooth part remains.
void grain_clumped(float c[3], std::uint64_t seed, double x, double y, double amount) {
  const double fx = std::floor(x), fy = std::floor(y);
  const bool in = lattice_ok(fx) && lattice_ok(fy);
  for (int s = 0; s < 3; ++s) {
    double add = 0.65 * (2.0 * value_noise_2d(seed + s, x / 3.0, y / 3.0) - 1.0);
    if (in) add += 0.35 * (2.0 * grain_cell(seed, s, fx, fy) - 1.0);
    c[s] += static_cast<float>(amount * add);
  }
}

// Works on cells two units wide. The smooth and the per-cell terms are each centred on zero, and
// the factor 0.5 averages them so that their sum keeps to the size of amount.
void grain_enlarged(float c[3], std::uint64_t seed, double x, double y, double amount) {
  const double ex = std::floor(x / 2.0), ey = std::floor(y / 2.0);
  const bool in = lattice_ok(ex) && lattice_ok(ey);
  for (int s = 0; s < 3; ++s) {
    double add = 2.0 * value_noise_2d(seed + s, x / 2.0, y / 2.0) - 1.0;
    if (in) add += 2.0 * grain_cell(seed, s, ex, ey) - 1.0;
    c[s] += static_cast<float>(amount * 0.5 * add);
  }
}

void film_grain(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx, double grain,
                double highlight_area, double intensity) {
  if (!std::isfinite(grain) || !std::isfinite(highlight_area) || !std::isfinite(intensity)) return;
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid || h == 0) return;
  const float gs = clampv(static_cast<float>(grain / 20.0), 0.0f, 1.0f);
  const float hA = clampv(static_cast<float>(highlight_area / 20.0), 0.0f, 1.0f);
  const float iN = clampv(static_cast<float>(intensity / 10.0), 0.0f, 1.0f);
  // Without grain, a highlight lift needs both its area and its intensity, so the image is left
  // untouched when either is zero.
  if (gs == 0.0f && (hA == 0.0f || iN == 0.0f)) return;
  // The highlight threshold falls from 0.85 to 0.25 as the area grows, so the divisor 1 - theta
  // below is at least 0.15.
  const float theta = 0.85f - 0.6f * hA;
  const double ps = frame.pixel_size;
  const std::size_t n = std::min(count, px.size() / 4);
  // The row count is rounded up to take in a partial last row, and the inner bound stops at n.
  // With n = 10 and w = 4 there are 3 rows, the last ending at pixel 10.
  for_rows((n + w - 1) / w, [&](std::size_t y0, std::size_t y1) {
    // The caches are written while sampling, so each row range owns a pair instead of sharing one.
    NoiseCache ca, cb;
    auto g = [&](double px_, double py_) {
      const auto p = frame.local(px_, py_);
      return grain_at(ca, cb, p[0], p[1]);
    };
    for (std::size_t idx = y0 * w; idx < std::min(n, y1 * w); ++idx) {
      std::uint8_t* o = &px[4 * idx];
      const std::uint8_t A = o[3];
      if (A == 0) continue;
      const float r = unpremul(o[0], A), gg = unpremul(o[1], A), bl = unpremul(o[2], A);
      const float Y = (0.299f * r + 0.587f * gg) + 0.114f * bl;
      const float q = clampv((Y - theta) / (1.0f - theta), 0.0f, 1.0f);
      // Each smoothstep takes its square as one factor, as the noise's smoothstep does.
      const float H = (3.0f - 2.0f * q) * (q * q) * hA * iN * 0.65f;
      // Grain is strongest up to mid grey, where t is 0 and m is 0.4. Above that m shrinks, faster
      // at high intensity, but not below 0.1. The 1 - Y limit in amp then fades grain out near
      // white: at Y = 0.95 it is at most 0.05.
      const float t = clampv((Y - 0.5f) * 2.0f, 0.0f, 1.0f);
      const float m = std::max((1.0f - (3.0f - 2.0f * t) * (t * t) * (iN * 0.5f + 0.5f)) * 0.4f, 0.1f);
      const float amp = (1.0f - H) * (std::min(1.0f - Y, m) * gs);
      // X lies in -1..1, so grain can shift a premultiplied byte by at most A * amp steps. Under
      // 0.45 of a step, and with no highlight lift, the noise sampling is not worth doing.
      if (H == 0.0f && A * amp < 0.45f) continue;
      float U = 0.0f;
      if (amp > 0.0f) {
        const double i = static_cast<double>(idx % w), j = static_cast<double>(idx / w);
        double X;
        // The sample count follows the pixel size, and neighbouring branches meet without a jump.
        // Up to 0.5 the centre is enough; from there to 0.75 it blends into a diagonal pair, so ps
        // = 0.6 gives F = 0.4.
        if (ps <= 0.5) {
          X = g(i + 0.5, j + 0.5);
        } else {
          const float X2 = (static_cast<float>(g(i + 0.25, j + 0.25)) + static_cast<float>(g(i + 0.75, j + 0.75))) * 0.5f;
          if (ps < 0.75) {
            const double F = (ps - 0.5) * 4.0;
            X = X2 * F + g(i + 0.5, j + 0.5) * (1.0 - F);
          } else if (ps <= 1.0) {
            X = X2;
          } else {
            const float X4 = (static_cast<float>(g(i + 0.75, j + 0.25)) + static_cast<float>(g(i + 0.25, j + 0.75))) * 0.5f;
            // Above 1 the other diagonal pair joins in, reaching equal weight at ps = 1.5, which
            // makes a four-sample mean. Past ps = 2 the divisor also weakens the grain: ps = 3
            // divides by 1.5.
            const double E = std::min((ps - 1.0) * 2.0, 1.0) * 0.5;
            X = (X4 * E + X2 * (1.0 - E)) / std::max(ps * 0.5, 1.0);
          }
        }
        U = amp * static_cast<float>(X);
      }
      const float Af = A;
      const float cs[3] = {r, gg, bl};
      for (int ch = 0; ch < 3; ++ch) {
        // The lift moves the channel towards white by H, so 0.4 at H = 0.25 becomes 0.55. The same
        // U is then added to all three channels, which makes the grain a change of brightness, not
        // of hue.
        const float c2 = std::max((H * (1.0f - cs[ch]) + cs[ch]) + U, 0.0f);
        o[ch] = byte_of(std::min(c2, 1.0f), Af);
      }
    }
  });
}

void unsharp_mask(Buffer px, std::size_t count, std::size_t w, std::size_t h, double amount, double radius,
                  double threshold) {
  // Writing the test as !(amount > 0.0) also turns away a NaN amount.
  if (h == 0 || !(amount > 0.0) || std::isnan(radius) || radius < 0.2) return;
  // The blur works on a widened copy, so the loop can overwrite px in place while its reference
  // values stay fixed.
  Image16 blurred = widen_to_16bit(px);
  gaussian_blur_rgba16(blurred, blurred.size(), w, radius);
  const float amt = static_cast<float>(amount), thr = static_cast<float>(threshold);
  const std::size_t n = std::min(count, blurred.size());
  for_rows((n + w - 1) / w, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0 * w; i < std::min(n, y1 * w); ++i) {
      std::uint8_t* o = &px[4 * i];
      if (o[3] == 0) continue;
      const float a = o[3], Ab = blurred[i][3];
      for (int ch = 0; ch < 3; ++ch) {
        const float orig = o[ch] * 255.0f / a;
        // Dividing by the blurred alpha removes the premultiplication and the 16-bit scale
        // together, so b is on the same 0..255 scale as orig. Where the blurred alpha is zero, b
        // equals orig and the channel is left alone.
        const float b = Ab != 0.0f ? blurred[i][ch] * 255.0f / Ab : orig;
        const float d = orig - b;
        // The threshold compares unpremultiplied steps. With orig = 120, b = 100 and amt = 0.5, d
        // is 20 and the new value 130, but a threshold of 21 would skip it.
        if (d == 0.0f || thr > std::fabs(d)) continue;
        const float m = clampv(orig + d * amt, 0.0f, 255.0f);
        const float r = std::round(m * a / 255.0f);
        o[ch] = static_cast<std::uint8_t>(clampv(r, 0.0f, 255.0f));
      }
    }
  });
}

void diffuse_glow(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double graininess, double glow_amount, double clear_amount) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  const double gf = clampv(graininess / 10.0, 0.0, 1.0);
  const float g = static_cast<float>(clampv(glow_amount / 20.0, 0.0, 1.0));
  // The cap of 0.9 keeps the later divisor 1 - tau at 0.1 or more.
  const float tau = static_cast<float>(clampv(clear_amount * 0.9 / 20.0, 0.0, 0.9));
  const std::size_t n = std::min(count, px.size() / 4);
  // The luminance is weighted by alpha, and transparent pixels stay at zero, so they add no light
  // to the blur. The plane is filled and blurred before the second loop changes any colour.
  std::vector<float> L(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &px[4 * i];
    if (p[3] == 0) continue;
    L[i] = (0.299f * unpremul(p[0], p[3]) + 0.587f * unpremul(p[1], p[3]) + 0.114f * unpremul(p[2], p[3])) * p[3] / 255.0f;
  }
  // The blur is 2 document units wide, converted to pixels: a pixel size of 0.5 gives 4.
  gaussian_blur_plane(L, w, h, 2.0 / frame.pixel_size);
  const std::uint64_t key = noise_key(120);
  for_rows((n + w - 1) / w, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t idx = y0 * w; idx < std::min(n, y1 * w); ++idx) {
      std::uint8_t* o = &px[4 * idx];
      if (o[3] == 0) continue;
      const float v = idx < L.size() ? L[idx] : 0.0f;
      const double pxc = static_cast<double>(idx % w) + 0.5, pyc = static_cast<double>(idx / w) + 0.5;
      const auto P = frame.local(pxc, pyc);
      const double X = std::floor(P[0]), Y = std::floor(P[1]);
      // The fallback 0.5 lies above the largest speck threshold below, (0.32 + 0.08) * 1 = 0.4, so
      // a point outside the lattice range gets no speck.
      double nv = 0.5;
      if (lattice_ok(X) && lattice_ok(Y)) {
        const double u = unit_value(lattice_hash(key, static_cast<std::int64_t>(X), static_cast<std::int64_t>(Y)));
        nv = (2.0 * u - 1.0 + 1.0) * 0.5;
      }
      const float D = clampv((v - tau) / (1.0f - tau), 0.0f, 1.0f);
      // Specks grow denser with the glow: at full graininess the threshold is 0.08 where D is 0
      // and 0.4 where D is 1. A speck adds 0.55 to the mix towards white, and k is capped at 1 so
      // the mix cannot overshoot.
      const float E = nv < (D * 0.32 + 0.08) * gf ? 0.55f : 0.0f;
      const float k = std::min(D * g + E, 1.0f);
      const float A = o[3];
      for (int ch = 0; ch < 3; ++ch) {
        const float c = unpremul(o[ch], o[3]);
        o[ch] = byte_of(clampv(k * (1.0f - c) + c, 0.0f, 1.0f), A);
      }
    }
  });
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void texture_grain_rows(const PixelFrame& frame, Buffer px, std::size_t count, double a, float k, std::uint8_t type) {
  const std::size_t w = frame.width, h = frame.height;
  constexpr std::uint64_t kSeed = 72;
  auto u = [&](std::uint64_t salt, double i, double j) { return grain_cell(kSeed, salt, i, j); };
  auto nz = [](std::uint64_t salt, double x, double y) { return value_noise_2d(kSeed + salt, x, y); };
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t row = y0; row < y1; ++row)
      for (std::size_t col = 0; col < w; ++col) {
        std::uint8_t* o = &px[4 * (row * w + col)];
        if (o[3] == 0) continue;
        const auto P = frame.local(col + 0.5, row + 0.5);
        const double x = P[0], y = P[1], fx = std::floor(x), fy = std::floor(y);
        const bool in = lattice_ok(fx) && lattice_ok(fy);
        float c[3];
        // Contrast pivots on mid grey: 0.7 at k = 1.5 becomes 0.8. Values may leave 0..1 from here
        // on, since the clamp comes after the switch.
        for (int ch = 0; ch < 3; ++ch) c[ch] = k * (unpremul(o[ch], o[3]) - 0.5f) + 0.5f;
        // One draw per cell decides the outcome for types 2, 6 and 9. The fallback 0.5 is above
        // the top thresholds of types 2 and 9 (0.35 and 0.25), so neither marks a pixel outside
        // the lattice range.
        const double I = in ? u(3, fx, fy) : 0.5;
        switch (type) {
          case 0: grain_regular(c, kSeed, x, y, 0.5 * a); break;
          case 1:
            for (int s = 0; s < 3; ++s) c[s] += static_cast<float>(0.4 * a * (2.0 * nz(s, x, y) - 1.0));
            break;
          case 2:
            if (I < 0.35 * a)
              for (float& v : c) v = v + 0.9f * (1.0f - v);
            break;
          case 3: grain_clumped(c, kSeed, x, y, 0.6 * a); break;
          case 4: {
            // A single draw is shared by the three channels, so this grain is grey; the line below
            // also raises contrast by 1.4.
            const float d = in ? static_cast<float>(0.6 * a * (2.0 * u(4, fx, fy) - 1.0)) : 0.0f;
            for (float& v : c) v = (v - 0.5f) * 1.4f + 0.5f + d;
            break;
          }
          case 5: grain_enlarged(c, kSeed, x, y, 0.5 * a); break;
          case 6: {
            const float Y = std::max(0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2], 0.0f);
            // Darker pixels are likelier to keep a dimmed colour; the others turn white. With a =
            // 0.5 and Y = 0.4 the threshold is 0.675 * 0.6 = 0.405.
            if (I < (0.65 * a + 0.35) * (1.0f - std::min(Y, 1.0f)))
              for (float& v : c) v *= 0.6f;
            else
              c[0] = c[1] = c[2] = 1.0f;
            break;
          }
          case 9:
            if (I < 0.25 * a) {
              for (float& v : c) v *= 0.25f;
            } else {
              // Salt 5 differs from the salt 3 used for I, so the offset does not depend on the
              // draw that picked this branch.
              const float d = in ? static_cast<float>(0.1 * a * (2.0 * u(5, fx, fy) - 1.0)) : 0.0f;
              for (float& v : c) v += d;
            }
            break;
          default: {  // 7 horizontal, 8 and anything else vertical
            // Streaks come from noise that varies slowly along the line, over 12 units, plus a
            // constant for the whole line j. An out-of-range line falls back to 0, which keeps the
            // integer cast in grain_cell valid.
            const bool horizontal = type == 7;
            const double along = horizontal ? x : y, across = horizontal ? fy : fx;
            const double j = lattice_ok(across) ? across : 0.0;
            const float d = static_cast<float>(0.5 * a * (0.4 * (2.0 * nz(7, along / 12.0, j) - 1.0) +
                                                          0.6 * (2.0 * u(6, 0.0, j) - 1.0)));
            for (float& v : c) v += d;
          }
        }
        const float A = o[3];
        for (int ch = 0; ch < 3; ++ch) o[ch] = byte_of(clampv(c[ch], 0.0f, 1.0f), A);
      }
  });
}

}  // namespace

void texture_grain(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                   double intensity, double contrast, std::uint8_t type) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  const double a = clampv(intensity / 100.0, 0.0, 1.0);
  // A contrast of 50 is neutral (k = 1), 0 halves the contrast and 100 gives 1.5. It applies even
  // when the intensity is zero.
  const float k = clampv(static_cast<float>(contrast / 100.0 + 0.5), 0.5f, 1.5f);
  texture_grain_rows(frame, px, count, a, k, type);
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void texturizer_rows(const PixelFrame& frame, Buffer px, std::size_t count, double scaling, double delta, double g, double Lx,
                     double Ly, std::uint8_t kind) {
  const std::size_t w = frame.width, h = frame.height;
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t row = y0; row < y1; ++row)
      for (std::size_t col = 0; col < w; ++col) {
        std::uint8_t* o = &px[4 * (row * w + col)];
        if (o[3] == 0) continue;
        const auto P = frame.local(col + 0.5, row + 0.5);
        const double tx = P[0] / scaling, ty = P[1] / scaling;
        if (!std::isfinite(tx) || !std::isfinite(ty)) continue;
        const double h0 = pattern_value(kind, tx, ty);
        // Four neighbours at distance delta give both the slope and the curvature of the height
        // pattern at this point.
        const double hxm = pattern_value(kind, tx - delta, ty), hxp = pattern_value(kind, tx + delta, ty);
        const double hym = pattern_value(kind, tx, ty - delta), hyp = pattern_value(kind, tx, ty + delta);
        // The first term brightens points higher than the mean of their neighbours. The second
        // darkens slopes that rise along (Lx, Ly) and brightens those that fall: a plain slope of
        // 1 in x with Lx = 1 gives sigma = -g.
        const double sigma =
            g * ((h0 - 0.25 * (hxm + hxp + hym + hyp)) / delta - (Ly * (hyp - hym) + Lx * (hxp - hxm)) / (2.0 * delta));
        const float A = o[3];
        for (int ch = 0; ch < 3; ++ch) {
          float c = unpremul(o[ch], o[3]);
          if (std::isfinite(sigma)) c = shade(c, static_cast<float>(clampv(sigma, -1.0, 1.0)));
          o[ch] = byte_of(clampv(c, 0.0f, 1.0f), A);
        }
      }
  });
}

}  // namespace

void texturizer(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                std::uint8_t texture, double scaling, double relief, std::uint8_t light, bool invert) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid || !(std::isfinite(scaling) && scaling > 0.0)) return;
  // The step is half a pixel in pattern units, but at least 0.25 so the differences are not
  // divided by a tiny delta. Pixel size 1 at scaling 4 would give 0.125 and is raised to 0.25.
  const double delta = std::max(frame.pixel_size * 0.5 / scaling, 0.25);
  double g = clampv(relief, 0.0, 50.0) * 0.1;
  // Negating g flips both terms of sigma, so raised parts look sunken.
  if (invert) g = -g;
  static constexpr double kL[8][2] = {{0, 1},  {-kSqrtHalf, kSqrtHalf}, {-1, 0}, {-kSqrtHalf, -kSqrtHalf},
                                      {0, -1}, {kSqrtHalf, -kSqrtHalf}, {1, 0},  {kSqrtHalf, kSqrtHalf}};
  // The mask wraps the direction into the table of eight unit vectors, so 9 reads the same entry
  // as 1.
  const double Lx = kL[light & 7][0], Ly = kL[light & 7][1];
  const std::uint8_t kind = std::min<std::uint8_t>(texture, 3);
  texturizer_rows(frame, px, count, scaling, delta, g, Lx, Ly, kind);
}

}  // namespace tindrel_effects::pixel
