// Brush-stroke effects built on the stroke average: crosshatch, angled, dark and sprayed strokes, sumi-e.
#include "engine/effects/raster/effects.hpp"
#include "engine/effects/raster/noise.hpp"

namespace tindrel_effects::pixel {

namespace {

// Repaints a pixel buffer in place in five brush-stroke styles. Each entry point first asks for
// the pixel frame and leaves the buffer unchanged when that is not valid, then clamps its
// parameters and builds the stroke sources and blurred planes while the pixels are still
// untouched. A row pass then works in parallel, writing just the pixel it is at. Strokes and noise
// are placed by document position relative to the object's centre, not by buffer index, so lengths
// are in document units. Colours are averaged premultiplied, divided by alpha for the tone changes
// and multiplied again on writing.
constexpr double kS = kSqrtHalf;

// Positions past the right or bottom edge read the edge value, and a plane shorter than the
// picture reads as 0. Both sizes must be at least 1, which holds inside a row pass.
float luma_at(const std::vector<float>& plane, std::size_t j, std::size_t i, std::size_t w, std::size_t h) {
  const std::size_t idx = std::min(i, h - 1) * w + std::min(j, w - 1);
  return idx < plane.size() ? plane[idx] : 0.0f;
}

// Writes an unpremultiplied colour at alpha A (0..1): T = round(A × 255), channels limited to 0..T.
void write_rgba(std::uint8_t* o, const float c[3], float A) {
  // Nearly transparent pixels become all zero, so no colour is left behind under zero alpha.
  if (A <= 1e-6f) {
    o[0] = o[1] = o[2] = o[3] = 0;
    return;
  }
  const float T = std::round(A * 255.0f);
  // Scaling by the rounded alpha, not by A, keeps each channel at or below the stored alpha: A =
  // 0.5 gives T = 128, and a channel of 0.5 gives 64.
  for (int ch = 0; ch < 3; ++ch) o[ch] = byte_of(clampv(c[ch], 0.0f, 1.0f), T);
  o[3] = static_cast<std::uint8_t>(std::min(T, 255.0f));
}

// Gives a pass the pixels as they were while it overwrites `px`.
std::vector<std::uint8_t> copy_of(Buffer px) { return {px.begin(), px.end()}; }

}  // namespace

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void crosshatch_rows(const PixelFrame& frame, Buffer px, std::size_t count, const StrokeSource& S,
                     const std::vector<float>& luma, const std::vector<std::uint8_t>& src, float gt, float gn, double q,
                     double D, double Lp, std::uint32_t passes) {
  const std::size_t w = frame.width, h = frame.height;
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        const std::size_t idx = i * w + j;
        const auto P = frame.local(j + 0.5, i + 0.5);
        const double x = P[0], y = P[1];
        double n[3];
        // Three streak patterns, stretched by Lp along a diagonal and narrow across it (0.7, 1.0
        // and 1.3). The middle one follows the other diagonal, which makes the hatching cross. The
        // last step maps noise of 0..1 to -1..1.
        for (int k = 0; k < 3; ++k) {
          const double sg = k == 1 ? kS : -kS, wk = 0.7 + 0.3 * k;
          n[k] = 2.0 * value_noise_2d(152 + k, (x * kS + sg * y) / Lp, (y * kS - sg * x) / wk) - 1.0;
        }
        // The first streak pattern also shifts the sampling point, by up to 0.1 of the length in
        // total, so stroke edges look uneven. Both stroke directions share the shifted point.
        const double delta = D * n[0] * kS;
        const Rgba32 s1 = stroke_average(S, 156, x + delta, y - delta, kS, -kS, q);
        const Rgba32 s2 = stroke_average(S, 157, x + delta, y - delta, kS, kS, q);
        const std::uint8_t* s = &src[4 * idx];
        const float a0 = s[3] / 255.0f;
        // Half the original alpha plus half the mean of the two strokes: 1, 1 and 0 give 0.5 +
        // 0.25 = 0.75.
        const float A = clampv(0.5f * a0 + 0.5f * (s1[3] + s2[3]) / 2.0f, 0.0f, 1.0f);
        std::uint8_t* o = &px[4 * idx];
        if (A <= 1e-6f) {
          o[0] = o[1] = o[2] = o[3] = 0;
          continue;
        }
        float c[3];
        // The same mix as for alpha, made on premultiplied values; dividing by A then gives the
        // plain colour the tone steps need. The test above keeps this division away from zero.
        for (int ch = 0; ch < 3; ++ch)
          c[ch] = std::min(std::max(0.0f, (0.5f * s[ch] / 255.0f + 0.5f * (s1[ch] + s2[ch]) / 2.0f) / A), 1.0f);
        const float Y = luma_at(luma, j, i, w, h);
        // Each pass uses its own streak pattern, so `passes` must not exceed the three entries of
        // `n`.
        for (std::uint32_t k = 0; k < passes; ++k) {
          // The gain hardens the streaks: at sharpness 6 it is 2.8, so noise beyond about 0.36
          // either way is already at full strength.
          const float a = clampv(static_cast<float>(n[k]) * gn, -1.0f, 1.0f);
          // Positive noise darkens, since Y - 1.3 is negative for Y in 0..1, and does so most in
          // dark areas: the factor is -1.3 at Y = 0 and -0.3 at Y = 1. Negative noise lightens by
          // the same amount at every brightness.
          float m = a > 0.0f ? gt * a * (Y - 1.3f) : -0.6f * gt * a;
          m = clampv(m, -1.0f, 1.0f);
          // Negative m scales towards black and positive m moves towards white; with m in -1..1
          // the channel cannot leave 0..1.
          for (float& v : c) v = m < 0.0f ? v * (1.0f + m) : v + m * (1.0f - v);
        }
        write_rgba(o, c, A);
      }
  });
}

}  // namespace

void crosshatch(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                double stroke_length, double sharpness, std::uint32_t strength) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  const StrokeSource S = stroke_source(px, count, w, h, frame, stroke_length);
  // The blur size is one document unit expressed in pixels: 2 at half a unit per pixel.
  const auto luma = blurred_luma(px, count, w, h, 1.0 / frame.pixel_size);
  const double L = S.length;
  const double hs = clampv(sharpness, 0.0, 20.0);
  const float gt = static_cast<float>(0.01 * hs + 0.05), gn = static_cast<float>(0.3 * hs + 1.0);
  // A length that is not finite switches the shift off, so it cannot spread into the sampling
  // positions.
  const double q = std::max(0.2 * L, 1.0), D = std::isfinite(L) ? 0.1 * L : 0.0;
  const auto src = copy_of(px);
  // A strength of 0 still gives one pass, and the upper limit matches the three streak patterns.
  const std::uint32_t passes = std::min<std::uint32_t>(std::max<std::uint32_t>(strength, 1), 3);
  const double Lp = std::max(L, 1.0);
  crosshatch_rows(frame, px, count, S, luma, src, gt, gn, q, D, Lp, passes);
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void angled_strokes_rows(const PixelFrame& frame, Buffer px, std::size_t count, const StrokeSource& S,
                         const std::vector<float>& luma, const std::vector<std::uint8_t>& src, double tau, float f, float g,
                         double q, double qp, double m) {
  const std::size_t w = frame.width, h = frame.height;
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        const std::size_t idx = i * w + j;
        const float Y = luma_at(luma, j, i, w, h);
        const auto P = frame.local(j + 0.5, i + 0.5);
        const double x = P[0], y = P[1];
        // Moves the brightness threshold by up to 0.06 either way, so the border between the two
        // stroke directions wanders instead of following a contour exactly.
        const double e = (2.0 * value_noise_2d(147, (x - y) * kS / qp, (x + y) * kS / qp) - 1.0) * 0.06;
        const bool right = Y > tau + e;
        // Brighter pixels are stroked along one diagonal and darker ones along the other. The same
        // `dy` steers the streak noise below, so the grain runs with the chosen stroke.
        const double dy = right ? -kS : kS;
        const Rgba32 T = stroke_average(S, right ? 144 : 145, x, y, kS, dy, q);
        const std::uint8_t* s = &src[4 * idx];
        const float a0 = s[3] / 255.0f;
        // Blends from the stroke average back towards the original pixel; `f` runs from 0 to 0.5,
        // and sharpness 3 gives 0.15.
        const float A = clampv(T[3] + (a0 - T[3]) * f, 0.0f, 1.0f);
        std::uint8_t* o = &px[4 * idx];
        if (A <= 1e-6f) {
          o[0] = o[1] = o[2] = o[3] = 0;
          continue;
        }
        const float t = static_cast<float>(2.0 * value_noise_2d(146, (x * kS + y * dy) / m, (y * kS - x * dy) / 0.6) - 1.0);
        float c[3];
        for (int ch = 0; ch < 3; ++ch) {
          // Both inputs are premultiplied, so the blend comes before the division by A.
          c[ch] = clampv((T[ch] + (s[ch] / 255.0f - T[ch]) * f) / A, 0.0f, 1.0f);
          c[ch] = clampv(c[ch] + g * t, 0.0f, 1.0f);
        }
        write_rgba(o, c, A);
      }
  });
}

}  // namespace

void angled_strokes(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                    double direction_balance, double stroke_length, double sharpness) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  const StrokeSource S = stroke_source(px, count, w, h, frame, stroke_length);
  const auto luma = blurred_luma(px, count, w, h, 1.0 / frame.pixel_size);
  const double L = S.length;
  const double b = clampv(direction_balance / 100.0, 0.0, 1.0);
  // Runs from 1.07 at balance 0 to -0.07 at 100. Even after the 0.06 wobble both ends lie outside
  // 0..1, so the extremes put every pixel of that brightness range in a single direction.
  const double tau = 1.07 - 1.14 * b;
  const double hs = clampv(sharpness, 0.0, 10.0);
  const float f = static_cast<float>(0.05 * hs);
  const float g = static_cast<float>(0.012 * hs + 0.03);
  const double q = std::max(0.2 * L, 1.0), qp = std::max(q, 0.001);
  const double m = std::max(std::max(L, 1.0) * 0.5, 0.001);
  const auto src = copy_of(px);
  angled_strokes_rows(frame, px, count, S, luma, src, tau, f, g, q, qp, m);
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void dark_strokes_rows(const PixelFrame& frame, Buffer px, std::size_t count, const StrokeSource& Sd, const StrokeSource& Sl,
                       const std::vector<float>& luma, double tau, double kb, double kw) {
  const std::size_t w = frame.width, h = frame.height;
  // Splits a premultiplied average into alpha and plain colour. Below the threshold both become
  // zero and nothing is divided.
  auto colour = [](const Rgba32& t, float& a, float c[3]) {
    a = clampv(t[3], 0.0f, 1.0f);
    if (a > 1e-6f) {
      for (int ch = 0; ch < 3; ++ch) c[ch] = clampv(t[ch] / a, 0.0f, 1.0f);
    } else {
      a = 0.0f;
      c[0] = c[1] = c[2] = 0.0f;
    }
  };
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        const double Y = luma_at(luma, j, i, w, h);
        // A ramp 0.12 wide centred on tau: 0 at tau - 0.06, 0.5 at tau, 1 at tau + 0.06.
        const double wt = (Y - tau) / 0.12 + 0.5;
        const double hh = std::isfinite(wt) ? clampv(wt, 0.0, 1.0) : 0.0;
        // The share of the dark stroke, eased at both ends: hh = 0.25 gives 1 - 2.5 × 0.0625,
        // about 0.84. A ramp value that is not finite counts as fully dark.
        const double D = 1.0 - (3.0 - 2.0 * hh) * hh * hh;
        const auto P = frame.local(j + 0.5, i + 0.5);
        const double u = P[0] * kS, v = P[1] * kS;
        float dark[4] = {0, 0, 0, 0}, light[4] = {0, 0, 0, 0};
        // Each stroke average is computed only where it has a share, so pixels away from the
        // threshold pay for one and not two.
        if (D > 0.0) {
          float a, c[3];
          colour(stroke_average(Sd, 161, P[0], P[1], kS, kS, 1.0), a, c);
          // Streaks along the dark stroke's diagonal, half its length of 3 long, giving a strength
          // between 0.4 and 1.0. The light side does the same on the other diagonal with its
          // length of 9.
          const double nd = (2.0 * value_noise_2d(163, (u + v) / std::max(0.5 * 3.0, 0.001), 2.0 * (v - u)) - 1.0) * 0.3 + 0.7;
          const float kd = static_cast<float>(clampv(nd * kb, 0.0, 1.0));
          dark[3] = a;
          for (int ch = 0; ch < 3; ++ch) dark[ch] = a * c[ch] * (1.0f - kd);
        }
        if (D < 1.0) {
          float a, c[3];
          colour(stroke_average(Sl, 160, P[0], P[1], kS, -kS, 1.0), a, c);
          const double nl = (2.0 * value_noise_2d(162, (u - v) / std::max(0.5 * 9.0, 0.001), 2.0 * (u + v)) - 1.0) * 0.3 + 0.7;
          const float kl = static_cast<float>(clampv(nl * kw, 0.0, 1.0));
          light[3] = a;
          for (int ch = 0; ch < 3; ++ch) light[ch] = a * (c[ch] + kl * (1.0f - c[ch]));
        }
        float res[4];
        // At either end one side is taken as it is, because the other array was never filled. In
        // between, premultiplied values are mixed, so a transparent side adds no colour.
        for (int ch = 0; ch < 4; ++ch)
          res[ch] = D >= 1.0 ? dark[ch] : D <= 0.0 ? light[ch] : light[ch] + static_cast<float>(D) * (dark[ch] - light[ch]);
        const float A = clampv(res[3], 0.0f, 1.0f);
        float c[3];
        for (int ch = 0; ch < 3; ++ch) c[ch] = A > 1e-6f ? res[ch] / A : 0.0f;
        write_rgba(&px[4 * (i * w + j)], c, A);
      }
  });
}

}  // namespace

void dark_strokes(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double balance, double black_intensity, double white_intensity) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  // Dark areas get short strokes and light areas long ones. The 3 and 9 are repeated in the noise
  // scales of the row pass, and the 9 in the outset of kind 6.
  const StrokeSource Sd = stroke_source(px, count, w, h, frame, 3.0);
  const StrokeSource Sl = stroke_source(px, count, w, h, frame, 9.0);
  const auto luma = blurred_luma(px, count, w, h, 1.0 / frame.pixel_size);
  // Balance 0 to 10 puts the threshold between 0.15 and 0.85; 5 gives 0.5.
  const double tau = clampv(balance, 0.0, 10.0) * 0.07 + 0.15;
  const double kb = 0.085 * clampv(black_intensity, 0.0, 10.0), kw = 0.085 * clampv(white_intensity, 0.0, 10.0);
  dark_strokes_rows(frame, px, count, Sd, Sl, luma, tau, kb, kw);
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void sprayed_strokes_rows(const PixelFrame& frame, Buffer px, std::size_t count, const StrokeSource& S, double dx, double dy,
                          double r, double m, double q) {
  const std::size_t w = frame.width, h = frame.height;
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        const auto P = frame.local(j + 0.5, i + 0.5);
        const double a = (dx * P[0] + dy * P[1]) / std::max(m, 0.001);
        const double b = 2.0 * (P[1] * dx - P[0] * dy);
        double ox = 0.0, oy = 0.0;
        // Where the lattice test rejects a position the offset stays zero and the stroke is
        // sampled at the pixel itself.
        if (lattice_ok(std::floor(a)) && lattice_ok(std::floor(b))) {
          // The noise may overshoot the radius by 1.6 on each axis; the limit below pulls it back,
          // so more points land at the full radius than plain noise would give.
          ox = 1.6 * r * (2.0 * value_noise_2d(184, a, b) - 1.0);
          oy = 1.6 * r * (2.0 * value_noise_2d(185, a, b) - 1.0);
        }
        const double len = std::hypot(ox, oy);
        // Keeps the direction and cuts the length to r. As r is not negative, a length that passes
        // this test is above zero and can be divided by.
        if (std::isfinite(len) && len > r) {
          ox *= r / len;
          oy *= r / len;
        }
        const Rgba32 T = stroke_average(S, 186, P[0] + ox, P[1] + oy, dx, dy, q);
        const float A = clampv(T[3], 0.0f, 1.0f);
        float c[3];
        for (int ch = 0; ch < 3; ++ch) c[ch] = A > 1e-6f ? T[ch] / A : 0.0f;
        write_rgba(&px[4 * (i * w + j)], c, A);
      }
  });
}

}  // namespace

void sprayed_strokes(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                     double stroke_length, double spray_radius, std::uint8_t direction) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  const StrokeSource S = stroke_source(px, count, w, h, frame, stroke_length);
  // Indexed by the stroke direction number; anything above 3 is read as 3, vertical.
  static constexpr double kDirs[4][2] = {{kS, -kS}, {1, 0}, {kS, kS}, {0, 1}};
  const double dx = kDirs[std::min<std::uint8_t>(direction, 3)][0], dy = kDirs[std::min<std::uint8_t>(direction, 3)][1];
  const double L = S.length;
  // A spray radius of 7 becomes an offset of at most 2.1 document units, the value the outset of
  // kind 9 allows for.
  const double r = clampv(spray_radius, 0.0, 25.0) * 0.3;
  const double m = std::max(0.5 * L, 0.5), q = std::max(0.2 * L, 1.0);
  sprayed_strokes_rows(frame, px, count, S, dx, dy, r, m, q);
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void sumi_e_rows(const PixelFrame& frame, Buffer px, std::size_t count, const StrokeSource& S, const std::vector<float>& ink,
                 float k, float C, double q) {
  const std::size_t w = frame.width, h = frame.height;
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        const std::size_t idx = i * w + j;
        std::uint8_t* o = &px[4 * idx];
        // Transparent pixels are skipped and the alpha of the others is never rewritten, so the
        // object keeps its outline; this agrees with the zero outset of kind 10.
        if (o[3] == 0) continue;
        const auto P = frame.local(j + 0.5, i + 0.5);
        const Rgba32 T = stroke_average(S, 192, P[0], P[1], kS, kS, q);
        const float a = clampv(T[3], 0.0f, 1.0f);
        float c[3];
        // Where the stroke average is empty the pixel's own colour is used instead.
        for (int ch = 0; ch < 3; ++ch) c[ch] = a > 1e-6f ? clampv(T[ch] / a, 0.0f, 1.0f) : unpremul(o[ch], o[3]);
        const float e = 0.85f * (idx < ink.size() ? ink[idx] : 0.0f);
        const float d = static_cast<float>((2.0 * value_noise_2d(193, P[0] * 0.5, P[1] / 0.35) - 1.0) * 0.1 + 1.0);
        const float l = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
        // Darkness is the stronger of the stroke's own and the blurred ink around it, so dark
        // shapes bleed into lighter neighbours. Pressure and a paper noise of 0.9 to 1.1 then
        // scale it.
        float v = std::max(1.0f - l, e);
        v = clampv(v * k * d, 0.0f, 1.0f);
        // Applies the contrast curve once for each whole unit of C and partly for the remainder:
        // contrast 16 gives C = 0.8, one step at 0.8 strength; 40 gives two full steps.
        for (float F = C; F > 0.0f; F -= 1.0f) {
          const float t = std::isfinite(v) ? clampv(v, 0.0f, 1.0f) : 0.0f;
          // The curve pushes values away from 0.5: 0.25 goes to about 0.16 and 0.75 to about 0.84,
          // while 0.5 stays.
          v = v + std::min(F, 1.0f) * ((3.0f - 2.0f * t) * (t * t) - v);  // the square as one factor
        }
        const float f = clampv(1.0f - v, 0.0f, 1.0f);
        // `f` is the wanted brightness. Darkening scales the channels together, which keeps their
        // proportions; a brightness near zero goes to black instead of being divided by.
        if (l >= f) {
          const float s = l <= 0.001f ? 0.0f : f / l;
          for (float& x : c) x *= s;
        } else {
          // Lightening mixes in white just far enough to reach `f`: from 0.4 to 0.7 the share is
          // 0.3 / 0.6 = 0.5.
          const float g = clampv((f - l) / std::max(1.0f - l, 0.001f), 0.0f, 1.0f);
          for (float& x : c) x = x + g * (1.0f - x);
        }
        const float Ta = o[3];
        for (int ch = 0; ch < 3; ++ch) o[ch] = byte_of(clampv(c[ch], 0.0f, 1.0f), Ta);
      }
  });
}

}  // namespace

void sumi_e(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
            double stroke_width, double stroke_pressure, double contrast) {
  const PixelFrame frame = pixel_frame(ctx, w, h);
  if (!frame.valid) return;
  const StrokeSource S = stroke_source(px, count, w, h, frame, stroke_width);
  const double L = S.length;
  // Bounded by the buffer as well as by `count`, so the loop stays inside `px`.
  const std::size_t n = std::min(count, px.size() / 4);
  std::vector<float> ink(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &px[4 * i];
    if (p[3] == 0) continue;
    const float y = 0.299f * unpremul(p[0], p[3]) + 0.587f * unpremul(p[1], p[3]) + 0.114f * unpremul(p[2], p[3]);
    // Darkness weighted by alpha: opaque black gives 1, white gives 0 and half-transparent black
    // about 0.5. Transparent pixels keep the 0 the vector starts with.
    ink[i] = (1.0f - y) * p[3] / 255.0f;
  }
  // Spreads the ink by a fifth of the length, converted from document units to pixels.
  gaussian_blur_plane(ink, w, h, 0.2 * L / frame.pixel_size);
  const float k = static_cast<float>(1.0 + 0.06 * clampv(stroke_pressure, 0.0, 15.0));
  const float C = static_cast<float>(clampv(contrast, 0.0, 40.0) / 20.0);
  const double q = std::max(0.3 * L, 1.0);
  sumi_e_rows(frame, px, count, S, ink, k, C, q);
}

}  // namespace tindrel_effects::pixel
