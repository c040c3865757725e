// The raster effect driver: buffer checks, dispatch by kind, and the radial and smart blurs.
#include <cmath>

#include "engine/effects/raster/effects.hpp"

namespace tindrel_effects::pixel {

namespace {

// Each pass averages two reads turned or scaled by plus and minus theta, and theta halves from
// pass to pass. After k passes a pixel holds 2^k evenly spaced reads for the cost of 2k. An amount
// of 40 degrees with two passes uses 10 and then 5, which gives reads at -15, -5, 5 and 15
// degrees.
void radial_blur(Buffer px, std::size_t w, std::size_t h, const RasterContext& ctx, double amount, bool zoom,
                 std::uint32_t passes) {
  const auto& t = ctx.to_document;
  const double det = t[0] * t[3] - t[1] * t[2];
  const double X = ctx.origin[0] - t[4], Y = ctx.origin[1] - t[5];
  // Solves the document transform for the pixel position of the blur centre; the 0.5 moves from
  // centre coordinates to indices. A singular transform divides by zero, and the finite test below
  // then leaves the image unchanged.
  const double cx = (t[3] * X - t[2] * Y) / det - 0.5;
  const double cy = (t[0] * Y - t[1] * X) / det - 0.5;
  if (!std::isfinite(cx) || !std::isfinite(cy)) return;
  // Zoom works on the logarithm of the scale, so factors multiply over the passes just as angles
  // add up.
  const double theta0 = zoom ? std::log(1.0 + amount / 100.0) : amount * 0.017453292519943295;
  Image16 src = widen_to_16bit(px);
  Image16 dst(src.size());
  const std::size_t count = src.size();
  // Past 12 passes further halving is dropped. With 0 passes the image is only widened and
  // narrowed again.
  const std::uint32_t k_max = std::min<std::uint32_t>(passes, 12);
  for (std::uint32_t k = 1; k <= k_max; ++k) {
    const double theta = theta0 / std::ldexp(1.0, static_cast<int>(k) + 1);
    double m00p, m01p, m10p, m11p, m00n, m01n, m10n, m11n;
    if (zoom) {
      const double sp = std::exp(theta), sn = std::exp(-theta);
      m00p = m11p = sp;
      m00n = m11n = sn;
      m01p = m10p = m01n = m10n = 0.0;
    } else {
      const double c = std::cos(theta), s = std::sin(theta);
      m00p = c, m01p = -s, m10p = s, m11p = c;
      m00n = c, m01n = s, m10n = -s, m11n = c;
    }
    for_rows(h, [&](std::size_t y0, std::size_t y1) {
      for (std::size_t j = y0; j < y1; ++j)
        for (std::size_t i = 0; i < w; ++i) {
          const double dx = static_cast<double>(i) - cx, dy = static_cast<double>(j) - cy;
          const Rgba32 sp = sample_bilinear16(src, count, w, h, cx + m00p * dx + m01p * dy, cy + m10p * dx + m11p * dy);
          const Rgba32 sn = sample_bilinear16(src, count, w, h, cx + m00n * dx + m01n * dy, cy + m10n * dx + m11n * dy);
          Px16& o = dst[j * w + i];
          for (int ch = 0; ch < 4; ++ch)
            o[ch] = static_cast<std::uint16_t>(clampv(std::round((sp[ch] + sn[ch]) * 0.5f), 0.0f, 65535.0f));
        }
    });
    // The output becomes the next pass's input, so after the loop the result is in src, whatever
    // the number of passes.
    std::swap(src, dst);
  }
  narrow_into(src, px);
}

// Averages only those neighbours that are similar to the centre pixel, so flat areas smooth out
// while edges stay. All reads come from 16-bit copies, so writing px in place does not feed back
// into later pixels.
void smart_blur(Buffer px, std::size_t w, std::size_t h, const RasterContext& ctx, double radius, double threshold,
                std::uint32_t samples) {
  double r = radius / std::fmax(ctx.pixel_size, 1e-9);
  // A radius under half a pixel reaches no neighbour, so the image stays as it is.
  if (std::isnan(r) || r < 0.5) return;
  r = std::min(r, 4096.0);
  const std::size_t n = std::clamp<std::uint32_t>(samples, 3, 15);
  const double R = std::round(r);
  std::vector<std::array<double, 2>> candidates;
  std::size_t half = 0;
  // With enough samples per side every integer offset in the square is used. Otherwise an n by n
  // grid is spread over it, and half, the reach of the pre-blur, lets each sample stand for the
  // gap around it. r = 20 with 5 samples gives step 10 and half 5.
  if (static_cast<double>(n) > 2.0 * R) {
    candidates = square_offsets(static_cast<std::int64_t>(R));
  } else {
    const double step = 2.0 * r / static_cast<double>(n - 1);
    candidates = grid_offsets(n, r);
    half = static_cast<std::size_t>(std::floor(step / 2.0));
  }
  const auto offsets = disc_offsets(candidates, r);
  // Thresholds are given on the 8-bit scale; 257 maps 255 to 65535, so a threshold of 10 becomes
  // 2570.
  const std::uint32_t T =
      std::isnan(threshold) ? 0 : static_cast<std::uint32_t>(clampv(threshold, 0.0, 255.0) * 257.0);
  const Image16 orig = widen_to_16bit(px);
  Image16 pre_store;
  if (half > 0) {
    Image16 tmp(orig.size());
    pre_store.resize(orig.size());
    box_blur_rows(orig, tmp, w, half);
    box_blur_columns(tmp, pre_store, w, half);
  }
  const Image16& pre = half > 0 ? pre_store : orig;
  // All four channels must agree, so a jump in alpha stops the blur as well as a jump in colour.
  auto near = [T](const Px16& a, const Px16& b) {
    for (int ch = 0; ch < 4; ++ch)
      if (static_cast<std::uint32_t>(a[ch] > b[ch] ? a[ch] - b[ch] : b[ch] - a[ch]) > T) return false;
    return true;
  };
  const auto W = static_cast<std::int64_t>(w), H = static_cast<std::int64_t>(h);
  for_rows(h, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t j = y0; j < y1; ++j)
      for (std::size_t i = 0; i < w; ++i) {
        const Px16& c = orig[j * w + i];
        // The centre pixel is counted first, so the divisor is at least 1 even when every
        // neighbour is refused.
        std::array<std::uint64_t, 4> sum{c[0], c[1], c[2], c[3]};
        std::uint64_t used = 1;
        for (const auto& o : offsets) {
          const std::int64_t tx = static_cast<std::int64_t>(i) + o[0], ty = static_cast<std::int64_t>(j) + o[1];
          if (tx < 0 || tx >= W || ty < 0 || ty >= H) continue;
          const std::size_t t = static_cast<std::size_t>(ty) * w + static_cast<std::size_t>(tx);
          // The raw test refuses a pixel across an edge; the pre-blurred test refuses one whose
          // box average has mixed in colours from there.
          if (!near(orig[t], c) || !near(pre[t], c)) continue;
          for (int ch = 0; ch < 4; ++ch) sum[ch] += pre[t][ch];
          ++used;
        }
        std::uint8_t* out = &px[4 * (j * w + i)];
        // Adding half the divisor rounds to nearest instead of down.
        for (int ch = 0; ch < 4; ++ch)
          out[ch] = narrow16(static_cast<std::uint32_t>(std::min<std::uint64_t>((sum[ch] + used / 2) / used, 65535)));
      }
  });
}

}  // namespace

void apply_raster_effect(const RasterParams& p, std::span<std::uint8_t> px, std::uint32_t width,
                         std::uint32_t height, const RasterContext& ctx) {
  // The budget is checked before any working image exists.
  if (!raster_buffer_usable(px.size(), width, height)) return;
  const std::size_t w = width, h = height, n = w * h;
  // Floor for the pixel size, so that the divisions below cannot be by zero.
  const double ps = std::fmax(ctx.pixel_size, 1e-9);
  switch (p.kind) {
    case 0: film_grain(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 1: radial_blur(px, w, h, ctx, p.value1, p.option1 == 1, p.count); break;
    case 2: smart_blur(px, w, h, ctx, p.value1, p.value2, p.count); break;
    case 3: accented_edges(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 4: angled_strokes(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 5: crosshatch(px, n, w, h, ctx, p.value1, p.value2, p.count); break;
    case 6: dark_strokes(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 7: ink_outlines(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 8: spatter(px, n, w, h, ctx, p.value1, p.value2); break;
    case 9: sprayed_strokes(px, n, w, h, ctx, p.value1, p.value2, p.option1); break;
    case 10: sumi_e(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 11: diffuse_glow(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 12: glass(px, n, w, h, ctx, p.value1, p.value2, p.option1, p.value3, p.option2 != 0); break;
    case 13: ocean_ripple(px, n, w, h, ctx, p.value1, p.value2); break;
    // Kinds 14 and 15 get no context, so their document-unit radii are turned into pixels here
    // rather than inside the effect.
    case 14: unsharp_mask(px, n, w, h, p.value1, p.value2 / ps, p.value3); break;
    case 15: glowing_edges(px, n, w, h, p.value1 / ps, p.value2, p.value3 / ps); break;
    case 16: color_halftone(px, n, w, h, ctx, p.value1, {p.value2, p.value3, p.value4, p.value5}); break;
    case 17: crystallize(px, n, w, h, ctx, p.value1); break;
    case 18: mezzotint(px, n, w, h, ctx, p.option1, p.option2, p.option3); break;
    case 19: pointillize(px, n, w, h, ctx, p.value1); break;
    case 20: craquelure(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 21: texture_grain(px, n, w, h, ctx, p.value1, p.value2, p.option1); break;
    case 22: mosaic_tiles(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 23: patchwork(px, n, w, h, ctx, p.value1, p.value2); break;
    case 24: stained_glass(px, n, w, h, ctx, p.value1, p.value2, p.value3); break;
    case 25: texturizer(px, n, w, h, ctx, p.option2, p.value1, p.value2, p.option1, p.option3 != 0); break;
    case 26: deinterlace(px, n, w, h, ctx, p.option1 != 0, p.option2 != 0); break;
    case 27: ntsc_colors(px, n); break;
    // An unknown kind leaves the buffer as it came.
    default: break;
  }
}

// Tells how far, in document units, an effect of this kind may reach past its input. The kind
// numbers and value slots must match the dispatch in apply_raster_effect, and limits repeated from
// the effects have to follow any change there.
std::optional<double> raster_effect_clip_margin(const RasterParams& p) {
  auto fin = [](double x) { return std::isfinite(x); };
  // Margin from a stroke length: 85 percent of it plus 1, but at least floor. A length of 10 gives
  // 9.5; a length that is not finite gives floor alone.
  auto stroke = [&](double len, double floor) { return fin(len) ? std::max(0.85 * std::max(len, 0.0) + 1.0, floor) : floor; };
  switch (p.kind) {
    case 0: case 18: case 21: case 22: case 25: case 27: return 0.0;
    // Nothing, as opposed to 0, means no fixed margin: the reach of a radial blur grows with the
    // distance from its centre.
    case 1: return std::nullopt;
    case 2: return p.value1;
    // For example, value1 = 4 and value3 = 5 give 3 * (1.4 + 0.5) + 1 = 6.7.
    case 3: return 3.0 * (0.35 * clampv(p.value1, 1.0, 14.0) + 0.1 * clampv(p.value3, 1.0, 15.0)) + 1.0;
    case 4: return stroke(p.value2, 4.0);
    case 5: return fin(p.value1) ? std::max(0.95 * std::max(p.value1, 0.0) + 1.0, 4.0) : 4.0;
    case 6: return 0.85 * 9.0 + 1.0;
    case 7: return stroke(p.value1, 2.8);
    case 8: return 0.4 * clampv(p.value1, 0.0, 25.0);
    case 9: return (fin(p.value1) ? 0.85 * std::max(p.value1, 0.0) + 1.0 : 1.0) + 0.3 * clampv(p.value2, 0.0, 25.0);
    case 10: {
      const double first = fin(p.value1) ? 0.85 * std::max(p.value1, 0.0) + 1.0 : 1.0;
      const double second = 0.6 * p.value1 + 1.0;
      // The second estimate is NaN when value1 is, and then the first one, which has already
      // fallen back to 1, stands.
      return std::isnan(second) ? first : std::max(first, second);
    }
    case 11: return 6.0;
    case 12: return 0.5 * clampv(p.value1, 0.0, 20.0);
    case 13: return 0.03 * clampv(p.value2, 0.0, 20.0) * (clampv(p.value1, 1.0, 15.0) + 2.0);
    case 14: return 3.0 * p.value2;
    case 15: {
      const double m = std::max(p.value1, 3.0 * p.value3);
      return std::isnan(m) || std::isnan(3.0 * p.value3) ? p.value1 : m;
    }
    case 16: return p.value1 * 4.242640687119286;
    case 17: return 1.5 * p.value1;
    case 19: case 24: return 2.5 * p.value1;
    case 20: return 0.5 * p.value1;
    // Uses the same minimum size of 1 as patchwork, so tiny sizes still get the margin of the
    // square that is really drawn.
    case 23: return 2.0 * std::max(p.value1, 1.0);
    case 26: return 72.0;
    default: return 0.0;
  }
}

}  // namespace tindrel_effects::pixel
