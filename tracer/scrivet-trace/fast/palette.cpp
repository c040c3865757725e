#include "tracer/scrivet-trace/fast/palette.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/coverage/denoise.hpp"
#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/parallel.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"
#include "tracer/scrivet-trace/regularize/regularize.hpp"

namespace scrivet_trace::fast::palette {
namespace {

constexpr std::size_t kBins = 65536;
constexpr float kNear = 0.0016f;
// OKLab distance from the nearest ink past which a colour between two inks is a line of its own, no
// shade of either (as quality mode's palette has it).
constexpr float kHalfway = 0.3f;

using Sum4 = std::array<double, 4>;

std::uint32_t quant(float c, float steps) {
  const float v = std::clamp(c, 0.0f, 1.0f) * steps;
  // Rounding half away from zero without the library call (the base instruction set has no round):
  // v lies in [0, steps], so its whole part is exact and so is the fraction left.
  if (!(v >= 0.0f)) return static_cast<std::uint32_t>(std::round(v));
  const auto whole = static_cast<std::uint32_t>(v);
  return whole + (v - static_cast<float>(whole) >= 0.5f ? 1u : 0u);
}

std::uint16_t bin_of(const Rgba& s, bool with_alpha) {
  if (!with_alpha) return static_cast<std::uint16_t>(quant(s[0], 31) * 1024 + quant(s[1], 31) * 32 + quant(s[2], 31));
  return static_cast<std::uint16_t>(((quant(s[0], 15) * 256 + quant(s[1], 15) * 16 + quant(s[2], 15)) * 16) +
                                    quant(s[3], 15));
}

std::array<int, 4> unpack(std::uint32_t bin, bool with_alpha) {
  if (!with_alpha) return {static_cast<int>(bin / 1024), static_cast<int>((bin / 32) % 32), static_cast<int>(bin % 32), 0};
  const std::uint32_t c = bin / 16;
  return {static_cast<int>(c / 256), static_cast<int>((c / 16) % 16), static_cast<int>(c % 16), static_cast<int>(bin % 16)};
}

// Each bin of the opaque grid within one step of `bin` in every channel, itself included.
template <typename F>
void for_grid_neighbours(std::uint32_t bin, F&& f) {
  const auto q = unpack(bin, false);
  for (int r = std::max(q[0] - 1, 0); r <= std::min(q[0] + 1, 31); ++r)
    for (int g = std::max(q[1] - 1, 0); g <= std::min(q[1] + 1, 31); ++g)
      for (int b = std::max(q[2] - 1, 0); b <= std::min(q[2] + 1, 31); ++b)
        f(static_cast<std::uint32_t>(r * 1024 + g * 32 + b));
}

bool grid_neighbours(std::uint32_t a, std::uint32_t b, bool with_alpha) {
  const auto qa = unpack(a, with_alpha), qb = unpack(b, with_alpha);
  for (std::size_t k = 0; k < 4; ++k)
    if (std::abs(qa[k] - qb[k]) > 1) return false;
  return true;
}

Rgba mean_of(const Sum4& s, double w) {
  return {static_cast<float>(s[0] / w), static_cast<float>(s[1] / w), static_cast<float>(s[2] / w),
          static_cast<float>(s[3] / w)};
}

float dist2(const Rgba& a, const Rgba& b) {
  float s = 0;
  for (std::size_t k = 0; k < 4; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return s;
}

// Squared distance of p to the segment a -> b, with the clamped parameter; none for a short segment.
std::optional<std::pair<float, float>> seg_dist2(const Rgba& p, const Rgba& a, const Rgba& b) {
  float l = 0, dot = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    l += (b[k] - a[k]) * (b[k] - a[k]);
    dot += (p[k] - a[k]) * (b[k] - a[k]);
  }
  if (!(l >= 1e-9f)) return std::nullopt;
  const float t = std::clamp(dot / l, 0.0f, 1.0f);
  Rgba q{};
  for (std::size_t k = 0; k < 4; ++k) q[k] = a[k] + t * (b[k] - a[k]);
  return std::pair{t, dist2(p, q)};
}

// Whether c lies within the squared distance `reach` of the mix of two of `colours`.
bool on_a_mix(const Rgba& c, std::span<const Rgba> colours, float reach) {
  for (std::size_t i = 0; i < colours.size(); ++i)
    for (std::size_t j = i + 1; j < colours.size(); ++j)
      if (const auto sd = seg_dist2(c, colours[i], colours[j]); sd && sd->second <= reach) return true;
  return false;
}

// Whether c lies within the squared distance `reach` of a mix of line ink `a` of `colours` and two
// others (in all four channels). The line's ink, read from its farthest pixels, is itself part mix with
// the fill and the ground, so the mixes of the line's own colour reach past it: weights down to -0.25.
bool on_a_mix_with_line(const Rgba& c, std::size_t a, std::span<const Rgba> colours, float reach) {
  const Rgba& l = colours[a];
  for (std::size_t r = 0; r < colours.size(); ++r)
    for (std::size_t t = r + 1; t < colours.size(); ++t) {
      if (r == a || t == a) continue;
      // c - l = u (colours[r] - l) + v (colours[t] - l), least squares over the channels.
      double A00 = 0, A01 = 0, A11 = 0, B0 = 0, B1 = 0, dr[4], dt[4], dc[4];
      for (int q = 0; q < 4; ++q) {
        dr[q] = colours[r][q] - l[q];
        dt[q] = colours[t][q] - l[q];
        dc[q] = c[q] - l[q];
        A00 += dr[q] * dr[q];
        A01 += dr[q] * dt[q];
        A11 += dt[q] * dt[q];
        B0 += dr[q] * dc[q];
        B1 += dt[q] * dc[q];
      }
      const double det = A00 * A11 - A01 * A01;
      if (!(std::fabs(det) > 1e-9)) continue;
      const double u = (B0 * A11 - B1 * A01) / det, v = (A00 * B1 - A01 * B0) / det;
      if (u < -0.25 || v < -0.25 || 1 - u - v < -0.25) continue;
      double e = 0;
      for (int q = 0; q < 4; ++q) e += (dc[q] - u * dr[q] - v * dt[q]) * (dc[q] - u * dr[q] - v * dt[q]);
      if (e <= reach) return true;
    }
  return false;
}

float euclid(const Rgb& a, const Rgb& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// The inks quality mode reads out of a block-coded copy: through the compression's noise guard, inks
// that are blends of later ones dropped, and read again through the smoothing at the noise the labels
// leave (the blocks' squares read as clean to the noise measure). Opaque; `smoothed` gets the smoothed
// picture when there is one and `smoothed_lab` it in OKLab, `raised` the noise the labels leave.
std::vector<Rgba> shared_inks(std::span<const Rgb> pixels, std::size_t width, std::size_t height, float merge,
                              std::uint64_t colors, std::vector<Rgb>& smoothed, std::vector<Rgb>& smoothed_lab,
                              double& raised) {
  const std::vector<float> luma = coverage::luma_plane(pixels);
  const double sigma = coverage::sigma_noise(luma, luma.size(), width, height);
  const double log_scale = color::log_scale_for(width, height);
  auto read = [&](std::span<const Rgb> lab, double s) {
    return color::palette_from_oklab(lab, width, height, merge, colors,
                                     color::NoiseParams{s, log_scale, coverage::palette_noise_guard(true, s), 5.0f, true});
  };
  std::vector<Rgb> lab = color::oklab_plane(pixels);
  color::Palette p = read(lab, sigma);
  const double residual = regularize::residual_sigma(pixels, coverage::label_oklab(lab, p), width, height, p);
  const coverage::RaisedNoise r =
      coverage::raise_noise(pixels, width, height, sigma, coverage::block_coded_residual(residual, p.size()), false);
  raised = r.sigma;
  if (r.smoothed) {
    smoothed = std::move(*r.smoothed);
    smoothed_lab = color::oklab_plane(smoothed);
    p = read(smoothed_lab, r.sigma);
  }
  std::vector<Rgba> out;
  for (const Rgb& c : p.srgb) out.push_back({c[0], c[1], c[2], 1.0f});
  return out;
}

}  // namespace

ColorKey color_key(const Rgba& c, double mean_alpha) {
  ColorKey k;
  k.plain = color::srgb_to_oklab({c[0], c[1], c[2]});
  if (mean_alpha >= static_cast<double>(0.999f)) {
    k.shaded = k.plain;
  } else {
    const float d = (1.0f - std::max(c[3], 0.0f)) * 0.5f;
    k.shaded = color::srgb_to_oklab({std::max(c[0] - d, 0.0f), std::max(c[1] - d, 0.0f), std::max(c[2] - d, 0.0f)});
  }
  return k;
}

float key_distance(const ColorKey& a, const ColorKey& b) {
  const float p = euclid(a.plain, b.plain), s = euclid(a.shaded, b.shaded);
  const float m = std::max(p, s);
  return std::isnan(m) || std::isnan(s) ? p : m;
}

std::vector<PixelFeature> par_pixel_features(std::span<const Rgb> composited,
                                             std::optional<std::span<const float>> native_alpha, std::size_t begin,
                                             std::size_t end) {
  std::vector<PixelFeature> out;
  scrivet_core::reserve_big(out, end > begin ? end - begin : 0);
  out.resize(end > begin ? end - begin : 0);
  par_for(out.size(), 4096, [&](std::size_t k) {
    const std::size_t i = begin + k;
    const auto& c = composited[i];
    out[k] = {c[0], c[1], c[2], native_alpha ? (*native_alpha)[i] : 1.0f};
  });
  return out;
}

std::vector<std::uint32_t> populated_bins(std::span<const std::uint32_t> counts, std::size_t begin, std::size_t end) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = begin; i < end && i < counts.size(); ++i)
    if (counts[i] > 2) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

void sort_bins_by_count(std::vector<std::uint32_t>& bins, std::span<const std::uint32_t> counts) {
  std::sort(bins.begin(), bins.end(), [&](std::uint32_t a, std::uint32_t b) {
    return counts[a] != counts[b] ? counts[a] > counts[b] : a < b;
  });
}

std::vector<std::uint32_t> free_bins_over(std::span<const std::uint32_t> counts, std::span<const std::uint8_t> taken,
                                          std::uint32_t threshold, std::size_t begin, std::size_t end) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = begin; i < end && i < counts.size(); ++i)
    if (!taken[i] && counts[i] >= threshold) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

void sort_bins_by_second_count(std::vector<std::uint32_t>& bins, std::span<const std::uint32_t> counts) {
  sort_bins_by_count(bins, counts);
}

std::vector<Rgba> join_kept_entries(std::span<const Rgba> a, std::span<const Rgba> b, std::span<const std::uint8_t> keep,
                                    std::size_t skip) {
  std::vector<Rgba> out(a.begin(), a.end());
  for (std::size_t k = 0; k < b.size(); ++k)
    if (k != skip && keep[k]) out.push_back(b[k]);
  return out;
}

std::vector<ColorKey> oklab_pairs(std::span<const Rgba> entries) {
  std::vector<ColorKey> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(color_key(e, e[3]));
  return out;
}

// In grain a pixel between a line and the two inks beside it lies on no mix of two of them (the outlined
// logo's dark outline, 1.2 pixels wide, went to the ground where the only ink within a pixel was the
// ground's). It takes the heaviest ink of the mix of ink `a` and two others it lies nearest, within
// kNear and with no weight under -0.1, where that ink holds at least 0.6 of it: nearer an even mix,
// the grain decides. So does a clean picture's: a 1 px outline's pixels round a rounded rectangle's
// corner, each part outline, part fill and part ground, went to the fill or the ground, and the
// outline's own pixels between them fell as specks.
std::optional<std::uint16_t> three_way(const Rgba& s, std::uint16_t a, std::span<const Rgba> P) {
  constexpr double kHeaviest = 0.6;
  std::optional<std::uint16_t> out;
  double best = kNear;
  const Rgba& c = P[a];
  for (std::size_t r = 0; r < P.size(); ++r)
    for (std::size_t t = r + 1; t < P.size(); ++t) {
      if (r == a || t == a) continue;
      // s - c = u (P[r] - c) + v (P[t] - c), least squares over the channels.
      double A00 = 0, A01 = 0, A11 = 0, B0 = 0, B1 = 0, dr[3], dt[3], ds[3];
      for (int q = 0; q < 3; ++q) {
        dr[q] = P[r][q] - c[q];
        dt[q] = P[t][q] - c[q];
        ds[q] = s[q] - c[q];
        A00 += dr[q] * dr[q];
        A01 += dr[q] * dt[q];
        A11 += dt[q] * dt[q];
        B0 += dr[q] * ds[q];
        B1 += dt[q] * ds[q];
      }
      const double det = A00 * A11 - A01 * A01;
      if (!(std::fabs(det) > 1e-9)) continue;
      const double u = (B0 * A11 - B1 * A01) / det, v = (A00 * B1 - A01 * B0) / det, w = 1 - u - v;
      if (u < -0.1 || v < -0.1 || w < -0.1) continue;
      double e = 0;
      for (int q = 0; q < 3; ++q) e += (ds[q] - u * dr[q] - v * dt[q]) * (ds[q] - u * dr[q] - v * dt[q]);
      if (e > best) continue;
      best = e;
      out = std::nullopt;
      if (std::max({u, v, w}) >= kHeaviest) out = static_cast<std::uint16_t>(u >= v && u >= w ? r : v >= w ? t : a);
    }
  return out;
}

void label_row(std::size_t y, std::span<std::uint16_t> row, const LabelContext& ctx) {
  const std::size_t w = ctx.width, h = ctx.height;
  for (std::size_t x = 0; x < w; ++x) {
    const std::size_t i = y * w + x;
    const std::uint16_t bin = ctx.bins[i];
    const std::uint16_t e = ctx.lookup[bin].entry;
    if (ctx.lookup[bin].near) {
      row[x] = e;
      continue;
    }
    std::vector<std::uint16_t> cand;
    for (std::size_t j = 1; j <= 4 && cand.empty(); ++j) {
      const std::size_t x0 = x >= j ? x - j : 0, x1 = std::min(w - 1, x + j);
      const std::size_t y0 = y >= j ? y - j : 0, y1 = std::min(h - 1, y + j);
      for (std::size_t yy = y0; yy <= y1; ++yy)
        for (std::size_t xx = x0; xx <= x1; ++xx) {
          const std::uint16_t b = ctx.bins[yy * w + xx];
          if (!ctx.lookup[b].near) continue;
          const std::uint16_t c = ctx.lookup[b].entry;
          if (std::find(cand.begin(), cand.end(), c) == cand.end()) cand.push_back(c);
        }
    }
    if (cand.empty()) {
      row[x] = e;
      continue;
    }
    const ColorKey& key = ctx.bin_keys[bin];
    float wbest = std::numeric_limits<float>::infinity();
    std::uint16_t v = cand[0];
    for (const auto c : cand) {
      const float d = key_distance(key, ctx.keys[c]);
      if (d < wbest) {
        wbest = d;
        v = c;
      }
    }
    const float am = key_distance(key, ctx.keys[e]);
    const std::uint16_t dsel = wbest > am ? e : v;
    const Rgba& s = ctx.samples[i];
    const auto& P = ctx.colours;
    if (dist2(s, P[dsel]) <= kNear) {
      row[x] = dsel;
      continue;
    }
    bool done = false;
    for (const auto c : cand) {
      if (c == dsel || !(dist2(P[c], P[dsel]) >= 1e-9f)) continue;
      const auto sd = seg_dist2(s, P[dsel], P[c]);
      if (sd && sd->second <= kNear) {
        row[x] = dsel;
        done = true;
        break;
      }
    }
    if (done) continue;
    std::optional<std::uint16_t> choice;
    float best = 0;
    for (const auto c : cand) {
      const float dc = dist2(s, P[c]);
      if (dc <= kNear && (!choice || dc < best)) {
        choice = c;
        best = dc;
      }
      for (std::size_t r = 0; r < P.size(); ++r) {
        if (r == c || !(dist2(P[r], P[c]) >= 1e-9f)) continue;
        const auto sd = seg_dist2(s, P[c], P[r]);
        if (sd && sd->second <= kNear && (!choice || sd->second < best)) {
          choice = sd->first < 0.5f ? c : static_cast<std::uint16_t>(r);
          best = sd->second;
        }
      }
    }
    // Else, where the pixel's own bin's ink lies at under half the distance of its neighbours' nearest,
    // that ink is read as a mix's end too: a 1 px dark grey outline between a yellow fill and a lighter
    // ground, far from the black ink and with no black beside it, was drawn yellow.
    const bool own_nearer = 2 * am <= wbest && std::find(cand.begin(), cand.end(), e) == cand.end();
    for (std::size_t r = 0; r < P.size() && !choice && own_nearer; ++r) {
      if (r == e || !(dist2(P[r], P[e]) >= 1e-9f)) continue;
      const auto sd = seg_dist2(s, P[e], P[r]);
      if (sd && sd->second <= kNear && sd->first < 0.5f) choice = e;
    }
    if (choice) {
      row[x] = *choice;
    } else if (const auto w = three_way(s, v, P)) {
      row[x] = *w;
    } else {
      row[x] = am < ctx.far ? e : v;
    }
  }
}

FastPalette build_palette(std::span<const Rgb> pixels, std::optional<std::span<const float>> alpha,
                          std::size_t width, std::size_t height, float merge, std::uint64_t colors) {
  const std::size_t n = width * height;
  const std::vector<PixelFeature> features = par_pixel_features(pixels, alpha, 0, n);
  return build_palette(pixels, features, alpha.has_value(), width, height, merge, colors);
}

double flat_ink_noise(std::span<const Rgb> pixels, std::span<const std::uint16_t> labels, std::span<const Rgb> inks,
                      std::size_t width, std::size_t height) {
  // Past the noise of the corpus's strongest copies (+-24 levels).
  constexpr float kClipMargin = 32.0f / 255.0f;
  constexpr std::uint64_t kFewSamples = 256;
  if (width < 3 || height < 3 || labels.size() < width * height || pixels.size() < width * height) return 0;
  // A pixel inside its ink: its four neighbours hold it too (the border's pixels are never inside).
  auto inside = [&](std::size_t i) {
    const std::size_t x = i % width;
    const std::uint16_t l = labels[i];
    return x > 0 && x + 1 < width && l < inks.size() && labels[i - 1] == l && labels[i + 1] == l &&
           labels[i - width] == l && labels[i + width] == l;
  };
  double sum = 0;
  std::uint64_t count = 0;
  for (std::size_t i = width; i + width < width * height; ++i) {
    if (!inside(i)) continue;
    for (std::size_t c = 0; c < 3; ++c)
      if (const float v = inks[labels[i]][c]; v >= kClipMargin && v <= 1.0f - kClipMargin) {
        const double d = static_cast<double>(pixels[i][c]) - v;
        sum += d * d;
        ++count;
      }
  }
  return count < kFewSamples ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

FastPalette build_palette(std::span<const Rgb> pixels, std::span<const PixelFeature> features, bool with_alpha,
                          std::size_t width, std::size_t height, float merge, std::uint64_t colors) {
  const std::size_t n = width * height;
  FastPalette out;
  if (n == 0) {
    out.srgb.push_back({0, 0, 0});
    out.alpha.push_back(0);
    out.coverage.push_back(0);
    out.lab.push_back(color::srgb_to_oklab({0, 0, 0}));
    return out;
  }
  // 1. Samples and bins. The samples are the features unless noise has them smoothed.
  std::span<const Rgba> samples = features.subspan(0, n);
  std::vector<Rgba> smoothed;
  bool blocky = false;
  std::vector<std::uint16_t> bins;
  scrivet_core::reserve_big(bins, n);
  bins.resize(n);
  if (width >= 3 && height >= 3) {
    const std::vector<float> luma = coverage::luma_plane(pixels.subspan(0, n));
    const double sigma = coverage::sigma_noise(luma, luma.size(), width, height);
    out.noise = sigma;
    blocky = coverage::block_coded(pixels.subspan(0, n), luma, width, height);
    out.block_coded = blocky;
    if (const auto t = coverage::noise_window(sigma)) {
      smoothed = coverage::smooth_noise_twice<4>(samples, width, height, *t);
      samples = smoothed;
    }
  }
  par_for(n, 4096, [&](std::size_t i) { bins[i] = bin_of(samples[i], with_alpha); });
  // 2. Bin statistics.
  BinStats stats;
  auto& count = stats.count;
  auto& interior = stats.interior;
  auto& connected = stats.connected;
  auto& sum = stats.sum;
  auto& isum = stats.interior_sum;
  std::vector<std::uint32_t> flanked(kBins, 0);
  auto gather = [&] {
    std::fill(count.begin(), count.end(), 0u);
    std::fill(interior.begin(), interior.end(), 0u);
    std::fill(connected.begin(), connected.end(), 0u);
    std::fill(flanked.begin(), flanked.end(), 0u);
    std::fill(sum.begin(), sum.end(), Sum4{});
    std::fill(isum.begin(), isum.end(), Sum4{});
    for (std::size_t y = 0, i = 0; y < height; ++y)
      for (std::size_t x = 0; x < width; ++x, ++i) {
        const std::uint16_t b = bins[i];
        bool any = false, all = true;
        auto look = [&](std::size_t j) {
          if (bins[j] == b) {
            any = true;
          } else {
            all = false;
          }
        };
        if (x > 0) look(i - 1);
        if (x + 1 < width) look(i + 1);
        if (y > 0) look(i - width);
        if (y + 1 < height) look(i + width);
        ++count[b];
        for (std::size_t k = 0; k < 4; ++k) sum[b][k] += samples[i][k];
        if (any) ++connected[b];
        // One bin on both sides across it: a line a pixel wide (an edge's blend has two inks beside it).
        const bool across_x = x > 0 && x + 1 < width && bins[i - 1] == bins[i + 1] && bins[i - 1] != b;
        const bool across_y = y > 0 && y + 1 < height && bins[i - width] == bins[i + width] && bins[i - width] != b;
        if (any && (across_x || across_y)) ++flanked[b];
        if (all) {
          ++interior[b];
          for (std::size_t k = 0; k < 4; ++k) isum[b][k] += samples[i][k];
        }
      }
  };
  gather();
  // A block-coded copy has no solid bins for a line's ink, whose colour the blocks smear, and many for
  // the ringing beside it; the inks are read as quality mode reads them, through the compression's
  // guard, and the bins label the pixels with them as usual.
  std::vector<Rgba> line_inks;  // those the hairline step added
  // Minor colours whose pixels beside a band go to a fill once labelled (indices of the colours).
  struct Folded {
    std::size_t shade, fill, band;
  };
  std::vector<Folded> folded;
  auto own_inks = [&] {
    // 3. Solid bins.
    std::vector<std::uint32_t> solid = populated_bins(interior, 0, kBins);
    sort_bins_by_count(solid, interior);
    // 4. Leader clustering.
    const std::size_t cap = static_cast<std::size_t>(std::clamp<std::uint64_t>(colors, 1, 65535));
    std::vector<PaletteCluster> clusters;
    std::vector<std::uint8_t> claimed(kBins, 0);
    // A block-coded copy splits one ink into solid bins apart on the grid (the blocks shift a fill's
    // shade, and the halved colour planes a dark outline's hue): under the merge distance they are one.
    const bool split_by_blocks = blocky && !with_alpha;
    for (const std::uint32_t b : solid) {
      const double wgt = interior[b];
      const Rgba colour = mean_of(isum[b], wgt);
      const ColorKey key = color_key(colour, isum[b][3] / wgt);
      std::size_t nearest = 0;
      float nd = std::numeric_limits<float>::infinity();
      for (std::size_t c = 0; c < clusters.size(); ++c) {
        const float d = key_distance(key, clusters[c].key);
        if (d < nd) {
          nd = d;
          nearest = c;
        }
      }
      auto join = [&](PaletteCluster& c) {
        c.members.push_back(b);
        for (std::size_t k = 0; k < 4; ++k) c.sum[k] += isum[b][k];
        c.weight += wgt;
      };
      auto found = [&] {
        PaletteCluster c;
        c.key = key;
        join(c);
        clusters.push_back(std::move(c));
      };
      if (clusters.empty()) {
        found();
      } else if (nd < 0.012f) {
        join(clusters[nearest]);
      } else if (nd < merge && (split_by_blocks ||
                                std::any_of(clusters[nearest].members.begin(), clusters[nearest].members.end(),
                                            [&](std::uint32_t m) { return grid_neighbours(m, b, with_alpha); }))) {
        join(clusters[nearest]);
      } else if (clusters.size() < cap) {
        found();
      } else {
        join(clusters[nearest]);
      }
      claimed[b] = 1;
    }
    std::vector<Rgba> colours;
    for (const auto& c : clusters) colours.push_back(mean_of(c.sum, c.weight));
    // In grain small lettering on a band reads, smoothed, at a pale shade part of the way from the band
    // to a fill beside it, off their mix by more than the plain reach (the letters' ink is darker than the
    // fill). As an ink of its own it took the strokes' paler pixels and the fill their darker ones: each
    // letter split between the two (a flag's motto, 1.45 times its clean trace's shapes). Its pixels
    // beside the band go to that fill, the nearest ink with an inside (quality mode's palette drops such
    // a shade).
    const bool in_grain = out.noise > coverage::kNoisy && !blocky && !with_alpha;
    const std::size_t fills = colours.size();
    auto shade_of_fill = [&](const Rgba& c) -> std::optional<std::pair<std::size_t, std::size_t>> {
      if (!in_grain) return std::nullopt;
      const Rgb lab = color::srgb_to_oklab({c[0], c[1], c[2]});
      std::size_t fill = fills;
      float nearest = kHalfway;
      for (std::size_t i = 0; i < fills; ++i)
        if (const float d = euclid(lab, color::srgb_to_oklab({colours[i][0], colours[i][1], colours[i][2]})); d < nearest) {
          nearest = d;
          fill = i;
        }
      if (fill == fills) return std::nullopt;
      // The band: the other end of the nearest mix.
      std::size_t band = fills;
      float off = 2.5f * merge;
      for (std::size_t j = 0; j < fills; ++j)
        if (const float d = color::mix_distance(lab, {colours[fill][0], colours[fill][1], colours[fill][2]},
                                                {colours[j][0], colours[j][1], colours[j][2]});
            j != fill && d <= off) {
          off = d;
          band = j;
        }
      if (band == fills) return std::nullopt;
      return std::pair{fill, band};
    };
    // 5. Minor colours.
      if (colours.size() < colors) {
      const double f = static_cast<double>(0.0005f);
      const double prod = std::ceil(f * static_cast<double>(width) * static_cast<double>(height));
      const auto threshold = static_cast<std::uint32_t>(
          std::max(8.0, std::min(prod, static_cast<double>(std::numeric_limits<std::uint32_t>::max()))));
      std::vector<std::uint32_t> cands = free_bins_over(connected, claimed, threshold, 0, kBins);
      sort_bins_by_second_count(cands, connected);
      std::vector<ColorKey> keys;
      for (const auto& c : colours) keys.push_back(color_key(c, c[3]));
      std::vector<Rgba> accepted;
      // In clean art a colour far from every ink drawn as lines a pixel wide with one ink on both sides
      // is a line of its own even where it lies on a blend (a map's grey graticule, grey 128 half-way
      // between the black coasts and the white, came out as broken black lines).
      const bool clean = !blocky && !(out.noise > regions::kCleanNoise);
      std::vector<std::uint8_t> line_of_its_own;
      for (const std::uint32_t b : cands) {
        if (accepted.size() >= 48) break;
        const Rgba c = mean_of(sum[b], count[b]);
        const ColorKey k = color_key(c, sum[b][3] / count[b]);
        float nearest = std::numeric_limits<float>::infinity();
        for (const ColorKey& o : keys) nearest = std::min(nearest, key_distance(k, o));
        if (nearest >= merge) {
          accepted.push_back(c);
          keys.push_back(k);
          line_of_its_own.push_back(clean && nearest >= kHalfway && flanked[b] * 2 >= connected[b]);
        }
      }
      // In grain a thin line's ink spreads over so many bins that none reaches the count (the outlined
      // logo's dark outline at +-24: at most 25 pixels a bin against 52, and no ink for it at all). There
      // a bin also counts its neighbours on the grid, and their mean stands for an ink where it lies past
      // the grain's reach of every ink taken.
      if (in_grain) {
        const float reach = 3 * merge + 2 * static_cast<float>(out.noise);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pooled;  // support, bin
        for (std::uint32_t b = 0; b < kBins; ++b) {
          if (claimed[b] || connected[b] == 0) continue;
          std::uint32_t support = 0;
          for_grid_neighbours(b, [&](std::uint32_t o) { support += claimed[o] ? 0 : connected[o]; });
          if (support >= threshold) pooled.emplace_back(support, b);
        }
        std::sort(pooled.begin(), pooled.end(), [](const auto& a, const auto& b) {
          return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        for (const auto& [support, b] : pooled) {
          if (accepted.size() >= 48) break;
          Sum4 s{};
          double w = 0;
          for_grid_neighbours(b, [&](std::uint32_t o) {
            if (claimed[o]) return;
            for (std::size_t k = 0; k < 4; ++k) s[k] += sum[o][k];
            w += count[o];
          });
          const Rgba c = mean_of(s, w);
          const ColorKey k = color_key(c, 1.0);
          float nearest = std::numeric_limits<float>::infinity();
          for (const ColorKey& o : keys) nearest = std::min(nearest, key_distance(k, o));
          if (nearest >= reach) {
            accepted.push_back(c);
            keys.push_back(k);
            line_of_its_own.push_back(0);
          }
        }
      }
      std::vector<std::uint8_t> keep(accepted.size(), 1);
      for (std::size_t a = accepted.size(); a-- > 0;) {
        if (line_of_its_own[a]) continue;
        const std::vector<Rgba> set = join_kept_entries(colours, accepted, keep, a);
        bool blend = false;
        for (std::size_t i = 0; i < set.size() && !blend; ++i)
          for (std::size_t j = i + 1; j < set.size() && !blend; ++j) {
            if (!(dist2(set[i], set[j]) >= 1e-9f)) continue;
            const auto sd = seg_dist2(accepted[a], set[i], set[j]);
            if (sd && sd->second <= kNear) blend = true;
          }
        if (blend) keep[a] = 0;
      }
      for (std::size_t a = 0; a < accepted.size() && colours.size() < colors; ++a) {
        if (!keep[a]) continue;
        if (const auto ends = shade_of_fill(accepted[a])) folded.push_back({colours.size(), ends->first, ends->second});
        colours.push_back(accepted[a]);
      }
    }
    // 5b. Hairline ink. Lines a pixel or two wide have no solid bins, and their anti-aliased greys
    // spread over so many bins that none reaches the minor-colour count: an outline map would come out
    // as one flat colour. When a single colour is all that was found, or only shades of it (a JPEG
    // copy's ringing round the lines makes a pale grey that does count), pixels far from them and from
    // every blend of the inks taken so far add an ink: the mean of the farthest of them (a quarter of
    // the count that makes a minor colour), which lies at the line's own colour, not among its blends.
    const float far = 3 * merge;
    const ColorKey ground = color_key(colours.empty() ? Rgba{} : colours[0], colours.empty() ? 0.0 : colours[0][3]);
    const bool shades_of_one =
        !colours.empty() && std::all_of(colours.begin(), colours.end(), [&](const Rgba& c) {
          return key_distance(color_key(c, c[3]), ground) < far;
        });
    // Clean art of more colours hides such lines too: small lettering on a band, its strokes under a
    // pixel and no two of its pixels alike, came out as the band alone. In blocks the far pixels are
    // the ringing's, and the step keeps to a single colour's shades. In noise the smoothed grain still
    // strays from the inks and their blends by a few of its levels: the step looks past that reach
    // (at the plain reach it took a noisy outline logo's grain for an ink), and the lettering stays.
    const bool grainy = !shades_of_one && out.noise > regions::kCleanNoise;
    const float grain = grainy ? static_cast<float>(out.noise) : 0.0f;
    const float near = kNear + 16 * grain * grain, far_off = far + 4 * grain;
    // With no colour found at all the picture has no lines on a ground: its one ink is the mean of
    // all its pixels (step 6), not the mean of its first bins.
    if (!colours.empty() && (shades_of_one || !blocky) && colours.size() < colors) {
      const double prod = std::ceil(static_cast<double>(0.0005f) * static_cast<double>(width) * static_cast<double>(height));
      const auto threshold = static_cast<std::uint64_t>(std::max(8.0, prod));
      // A pixel between a fill, the ground and a line taken here lies on no mix of two of them, and its
      // colour counted as another line's: a letter's outline thinner than a pixel added its blend with
      // the letters' yellow as an ink, and the outline came out in dashes of the two.
      std::vector<std::size_t> line_at;  // the inks this step added
      while (colours.size() < std::min<std::uint64_t>(colors, 5)) {
        std::vector<ColorKey> keys;
        for (const auto& c : colours) keys.push_back(color_key(c, c[3]));
        std::vector<std::pair<float, std::uint32_t>> left;  // distance to the nearest ink, bin
        std::uint64_t total = 0;
        for (std::uint32_t b = 0; b < kBins; ++b) {
          if (count[b] == 0) continue;
          const Rgba c = mean_of(sum[b], count[b]);
          const ColorKey k = color_key(c, sum[b][3] / count[b]);
          float d = std::numeric_limits<float>::infinity();
          for (const auto& o : keys) d = std::min(d, key_distance(k, o));
          if (!(d >= far_off)) continue;
          if (on_a_mix(c, colours, near)) continue;
          if (std::any_of(line_at.begin(), line_at.end(), [&](std::size_t a) { return on_a_mix_with_line(c, a, colours, near); }))
            continue;
          left.emplace_back(d, b);
          total += count[b];
        }
        if (total < threshold) break;
        std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) {
          return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        Sum4 s{};
        std::uint64_t w = 0;
        for (const auto& [d, b] : left) {
          if (w * 4 >= threshold) break;
          for (std::size_t k = 0; k < 4; ++k) s[k] += sum[b][k];
          w += count[b];
        }
        line_at.push_back(colours.size());
        colours.push_back(mean_of(s, static_cast<double>(w)));
        line_inks.push_back(colours.back());
      }
    }
    return colours;
  };
  std::vector<Rgba> colours = own_inks();
  out.line_ink = !line_inks.empty();
  // Two inks (a ground and its lines) are kept unless the shared read (a palette search of quality
  // mode's) finds a third between them: a grey line that the bins read as a blend and cut into dashes.
  if (blocky && !with_alpha && colours.size() >= 2) {
    std::vector<Rgb> read, read_lab;
    std::vector<Rgba> shared =
        shared_inks(pixels.subspan(0, n), width, height, merge, colors, read, read_lab, out.smeared_sigma);
    out.smeared = colours.size() > 2;
    out.blocky_lines = colours.size() == 2 && shared.size() > 2;
    if (out.smeared ? !shared.empty() && shared.size() < colours.size() : out.blocky_lines) {
      // A line's ink read from its farthest pixels stays: the shared ink is the mean of its smeared ones.
      // So do the ground and the lines beside a grey line found between them, read from their solid bins
      // (the smoothed picture's means were a few levels off, and the ground is most of the picture).
      for (const Rgba& l : out.blocky_lines ? colours : line_inks) {
        std::size_t best = 0;
        float bd = std::numeric_limits<float>::infinity();
        for (std::size_t k = 0; k < shared.size(); ++k)
          if (const float d = key_distance(color_key(l, 1.0), color_key(shared[k], 1.0)); d < bd) {
            bd = d;
            best = k;
          }
        shared[best] = l;
      }
      colours = std::move(shared);
      if (!read.empty()) {
        smoothed.resize(n);
        for (std::size_t i = 0; i < n; ++i) smoothed[i] = {read[i][0], read[i][1], read[i][2], 1.0f};
        samples = smoothed;
        par_for(n, 4096, [&](std::size_t i) { bins[i] = bin_of(samples[i], with_alpha); });
        gather();
        out.read = std::move(read);
        out.read_lab = std::move(read_lab);
      }
    } else if (out.smeared) {
      // The bins' inks stay, and the shared read's inks of a colour of their own are kept as patches: far
      // from every ink of the bins', and no mix of two of them (a dark line's lighter shade towards a grey
      // beside it lies on their mix; taken, it repainted the cat's outline).
      for (const Rgba& s : shared) {
        const ColorKey k = color_key(s, 1.0);
        if (!std::all_of(colours.begin(), colours.end(),
                         [&](const Rgba& c) { return key_distance(k, color_key(c, c[3])) >= 2 * merge; }))
          continue;
        if (!on_a_mix(s, colours, kNear)) out.patches.push_back({s[0], s[1], s[2]});
      }
    }
  }
  // 6. Fallback and alpha snap.
  if (colours.empty()) {
    Sum4 all{};
    for (const auto& s : samples)
      for (std::size_t k = 0; k < 4; ++k) all[k] += s[k];
    colours.push_back(mean_of(all, static_cast<double>(n)));
  }
  for (auto& c : colours) {
    c[3] = std::clamp(c[3], 0.0f, 1.0f);
    if (c[3] > 0.995f) c[3] = 1.0f;
    if (c[3] < 0.005f) c[3] = 0.0f;
  }
  // 7. Keys and bin lookup.
  const std::vector<ColorKey> keys = oklab_pairs(colours);
  std::vector<ColorKey> bin_keys(kBins);
  std::vector<BinLookup> lookup(kBins);
  for (std::size_t b = 0; b < kBins; ++b) {
    if (count[b] == 0) continue;
    const Rgba c = mean_of(sum[b], count[b]);
    bin_keys[b] = color_key(c, sum[b][3] / count[b]);
    float best = std::numeric_limits<float>::infinity();
    std::uint16_t e = 0;
    for (std::size_t p = 0; p < keys.size(); ++p) {
      const float d = key_distance(bin_keys[b], keys[p]);
      if (d < best) {
        best = d;
        e = static_cast<std::uint16_t>(p);
      }
    }
    lookup[b] = {e, static_cast<std::uint8_t>(best < merge ? 1 : 0)};
  }
  // 8. Labels.
  scrivet_core::reserve_big(out.labels, n);
  out.labels.assign(n, 0);
  // Grain: the samples are the picture smoothed at its measured noise (not a block-coded copy's read).
  const bool grain = out.noise > coverage::kNoisy && !blocky && samples.data() == smoothed.data();
  const LabelContext ctx{samples, bins, lookup, bin_keys, colours, keys, width, height, 3 * merge, grain};
  par_for(height, 1, [&](std::size_t y) {
    label_row(y, std::span<std::uint16_t>(out.labels).subspan(y * width, width), ctx);
  });
  if (!folded.empty()) {
    // Each piece of the shade that meets the band (8-connected): elsewhere the shade is a colour of the
    // picture (a rendered picture's last row, its ground blended with white).
    std::vector<std::uint8_t> seen(n, 0);
    std::vector<std::size_t> piece;
    for (std::size_t start = 0; start < n; ++start) {
      const auto f = std::find_if(folded.begin(), folded.end(), [&](const Folded& e) { return e.shade == out.labels[start]; });
      if (f == folded.end() || seen[start]) continue;
      piece.assign(1, start);
      seen[start] = 1;
      bool band = false;
      for (std::size_t q = 0; q < piece.size(); ++q) {
        const std::size_t x = piece[q] % width, y = piece[q] / width;
        for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, height - 1); ++yy)
          for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, width - 1); ++xx) {
            const std::size_t j = yy * width + xx;
            band = band || out.labels[j] == f->band;
            if (out.labels[j] == f->shade && !seen[j]) {
              seen[j] = 1;
              piece.push_back(j);
            }
          }
      }
      if (band)
        for (const std::size_t i : piece) out.labels[i] = static_cast<std::uint16_t>(f->fill);
    }
    // A shade left without pixels is no ink.
    std::vector<std::uint8_t> used(colours.size(), 0);
    for (const auto l : out.labels) used[l] = 1;
    std::vector<std::uint16_t> to(colours.size());
    std::vector<Rgba> kept;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const bool gone = !used[i] && std::any_of(folded.begin(), folded.end(), [&](const Folded& e) { return e.shade == i; });
      to[i] = static_cast<std::uint16_t>(kept.size());
      if (!gone) kept.push_back(colours[i]);
    }
    if (kept.size() != colours.size()) {
      for (auto& l : out.labels) l = to[l];
      colours = std::move(kept);
    }
  }
  // 9. Results.
  std::vector<std::uint64_t> per(colours.size(), 0);
  for (const auto l : out.labels) ++per[l];
  const float total = static_cast<float>(std::max<std::size_t>(n, 1));
  for (std::size_t i = 0; i < colours.size(); ++i) {
    out.srgb.push_back({colours[i][0], colours[i][1], colours[i][2]});
    out.alpha.push_back(colours[i][3]);
    out.coverage.push_back(static_cast<float>(per[i]) / total);
    out.lab.push_back(color::srgb_to_oklab(out.srgb.back()));
  }
  return out;
}

}  // namespace scrivet_trace::fast::palette
