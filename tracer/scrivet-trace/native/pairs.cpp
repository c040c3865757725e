/*
 * Builds a palette of opaque and translucent inks by treating each pixel as a pair of OKLab
 * colours, its look over white and its look over mid grey, from which opacity can be recovered.
 * build_palette bins the pairs, walks the bins from the most common down, and accepts a bin's mean
 * as an ink if it claims enough pixels, lies far enough from the inks so far and passes
 * test_candidate. A pixel is claimed when the candidate is nearer than its nearest accepted ink,
 * so the nearest distances must be lowered after each acceptance and before the next candidate. A
 * last pass averages the pixels each ink owns.
 */
#include "tracer/scrivet-trace/native/pairs.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::native {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// The share of a thin translucent candidate's pixels that must run in lines for it to be an ink, and the
// noise under which a picture counts as clean (as the region stages judge it).
constexpr float kLineShare = 0.75f;
constexpr double kCleanSigma = 2.0 / 255.0;
// How near an ink (in merge distances) a thin opaque candidate lies to be taken for its shade.
constexpr float kShadeReach = 3.0f;

// fmax: an unknown (NaN) opacity reads as clear, as max(alpha, 0) = 0 reads it, rather than making the
// whole pair NaN.
Rgb shifted_colour(const Rgb& c, float alpha) {
  // Moves a colour over white to the same colour over mid grey: the ground's share 1 - alpha drops
  // from 1 to 0.5. Colour 0.8 at alpha 0.6 loses 0.2 and becomes 0.6.
  const float s = (1.0f - std::fmax(alpha, 0.0f)) * 0.5f;
  return {std::fmax(c[0] - s, 0.0f), std::fmax(c[1] - s, 0.0f), std::fmax(c[2] - s, 0.0f)};
}

float dot6(const Six& a, const Six& b) {
  float s = 0;
  for (int k = 0; k < 6; ++k) s += a[k] * b[k];
  return s;
}
Six sub6(const Six& a, const Six& b) {
  Six r{};
  for (int k = 0; k < 6; ++k) r[k] = a[k] - b[k];
  return r;
}

// The test is strict, so a pixel as near to an accepted ink as to the candidate stays with the
// ink. A NaN distance claims nothing.
bool claimed(const SampleData& s, std::size_t q, const ColourPair& c) { return s.nearest[q] > pair_distance(s.pairs[q], c); }

// The neighbour tests need a full picture behind the pixel list; without one they return fixed
// answers.
bool spatial(const SampleData& s) { return s.width != 0 && s.height != 0 && s.n >= s.width * s.height; }

void err(const std::string& t) { std::fwrite(t.data(), 1, t.size(), stderr); }

}  // namespace

ColourPair pixel_pair(const Rgb& colour, float alpha) {
  ColourPair p;
  p.base = color::srgb_to_oklab(colour);
  // From 0.999 up the two looks are the same bits, which saves a conversion; ink_pair uses the
  // same limit, so an opaque pixel and an opaque ink compare alike.
  p.shifted = alpha >= 0.999f ? p.base : color::srgb_to_oklab(shifted_colour(colour, alpha));
  return p;
}

bool same_pair(const ColourPair& a, const ColourPair& b) {
  return color::same_bits(a.base, b.base) && color::same_bits(a.shifted, b.shifted);
}

// Compares bits, not values, so a NaN alpha can repeat and a copied result is exact. It reads i -
// 1, so i must be at least 1.
bool same_pixel(std::span<const Rgb> colour, std::span<const float> alpha, std::size_t i) {
  return color::same_bits(colour[i], colour[i - 1]) &&
         std::bit_cast<std::uint32_t>(alpha[i]) == std::bit_cast<std::uint32_t>(alpha[i - 1]);
}

ColourPair ink_pair(const color::Palette& palette, std::size_t ink) {
  ColourPair p;
  p.base = palette.oklab.at(ink);
  // An ink beyond the opacity list counts as opaque, while one beyond the colour list throws from
  // at().
  if (ink >= palette.alpha.size() || palette.alpha[ink] >= 0.999f) {
    p.shifted = p.base;
    return p;
  }
  const float a = std::clamp(palette.alpha[ink], 0.0f, 1.0f);
  p.shifted = color::srgb_to_oklab(shifted_colour(palette.srgb.at(ink), a));
  return p;
}

float pair_distance(const ColourPair& p, const ColourPair& q) {
  const float b = color::oklab_distance(p.base, q.base), s = color::oklab_distance(p.shifted, q.shifted);
  // The larger of the two; a NaN one gives way to the other.
  const float m = std::fmax(b, s);
  return std::isnan(m) ? b : m;
}

float pair_alpha(const ColourPair& p) {
  const Rgb u = color::oklab_to_srgb(p.base), v = color::oklab_to_srgb(p.shifted);
  // The two looks differ by (1 - a) / 2 in each channel, so a is 1 minus twice the mean
  // difference. Differences of 0.2 in all three sum to 0.6 and give 1 - 1.2 / 3 = 0.6.
  float a = 1.0f + 2.0f * ((u[0] - v[0]) + (u[1] - v[1]) + (u[2] - v[2])) / -3.0f;
  a = std::clamp(a, 0.0f, 1.0f);
  // Snapping the ends absorbs conversion rounding, so that callers can test for exactly 0 or 1.
  if (a > 0.995f) a = 1.0f;
  if (a < 0.005f) a = 0.0f;
  return a;
}

// Packs the two bin numbers as digits in base kBinCount, so pairs share a key only when both looks
// fall in the same bins.
std::uint64_t pair_key(const ColourPair& p) {
  return std::uint64_t{color::oklab_bin(p.base)} * color::kBinCount + color::oklab_bin(p.shifted);
}

Six pair_rgb(const ColourPair& p, bool linear) {
  const Rgb u = color::oklab_to_srgb(p.base), v = color::oklab_to_srgb(p.shifted);
  Six r{u[0], u[1], u[2], v[0], v[1], v[2]};
  if (linear)
    for (float& x : r) x = color::srgb_to_linear(x);
  return r;
}

// The largest 32-bit value means no ink lies within merge. On equal distances the earlier ink
// wins, and a NaN distance is never nearest.
std::uint32_t nearest_ink(const ColourPair& sample, std::span<const ColourPair> inks, float merge) {
  float best = std::numeric_limits<float>::max();
  std::uint32_t bi = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t k = 0; k < inks.size(); ++k) {
    const float d = pair_distance(sample, inks[k]);
    if (d < best) {
      best = d;
      bi = static_cast<std::uint32_t>(k);
    }
  }
  return (bi != std::numeric_limits<std::uint32_t>::max() && best <= merge) ? bi : std::numeric_limits<std::uint32_t>::max();
}

// Looks for pairs of inks whose mix could explain the candidate, once in linear light and once in
// sRGB, since blending may have happened in either. Both looks are mixed by one share t, as a
// blend changes them together. It returns each chord that fits, not just the best, because the
// straddle test tries them in turn.
std::vector<color::BlendChord> blend_search(const ColourPair& c, std::span<const ColourPair> inks, float merge) {
  std::vector<color::BlendChord> out;
  if (inks.size() < 2) return out;
  for (int pass = 0; pass < 2; ++pass) {
    const bool linear = pass == 0;
    const Six X = pair_rgb(c, linear);
    for (std::size_t i = 0; i < inks.size(); ++i)
      for (std::size_t j = i + 1; j < inks.size(); ++j) {
        const Six P = pair_rgb(inks[i], linear), Q = pair_rgb(inks[j], linear);
        const Six D = sub6(Q, P);
        const float dd = dot6(D, D);
        // Two inks this close span no usable chord, and dividing by dd would blow up.
        if (dd < 1e-9f) continue;
        const float t = dot6(sub6(X, P), D) / dd;
        // Near the ends the candidate is hardly a mix but close to one ink; the negated form drops
        // a NaN share as well. With P all 0, Q all 1 and X all 0.3, dd is 6 and t is 1.8 / 6 =
        // 0.3.
        if (!(t >= 0.04f && t <= 0.96f)) continue;
        Six M{};
        for (int k = 0; k < 6; ++k) {
          M[k] = std::clamp(P[k] + t * D[k], 0.0f, 1.0f);
          if (linear) M[k] = color::linear_to_srgb(M[k]);
        }
        const ColourPair mix{color::srgb_to_oklab({M[0], M[1], M[2]}), color::srgb_to_oklab({M[3], M[4], M[5]})};
        const float chord = pair_distance(mix, c);
        // The projection is made in RGB, but the miss is measured as a pair distance in OKLab, the
        // measure that merge is given in.
        if (chord <= 1.6f * merge) out.push_back({i, j, linear, chord});
      }
  }
  return out;
}

// Lists sample numbers in ascending order, not pixel indexes; sample k is pixel k * stride. With
// 100 pixels and a stride of 3 there are 99 / 3 + 1 = 34 samples, the last at pixel 99.
std::vector<std::uint32_t> claimed_samples(const ColourPair& c, const SampleData& s) {
  std::vector<std::uint32_t> out;
  if (!spatial(s)) return out;
  const std::size_t wh = s.width * s.height, m = (wh - 1) / s.stride + 1;
  std::vector<std::uint8_t> mark(m, 0);
  for_each_repeat(
      m, 8192,
      [&](std::size_t k) {
        // The ready-made repeat flags are used only if their count matches the picture's samples;
        // otherwise the pairs themselves are compared.
        return s.sample_repeats.size() == m ? s.sample_repeats[k] != 0
                                            : same_pair(s.pairs[k * s.stride], s.pairs[(k - 1) * s.stride]);
      },
      [&](std::size_t k) { mark[k] = claimed(s, k * s.stride, c); }, [&](std::size_t k) { mark[k] = mark[k - 1]; });
  for (std::size_t k = 0; k < m; ++k)
    if (mark[k]) out.push_back(static_cast<std::uint32_t>(k));
  return out;
}

// The share of claimed samples whose four direct neighbours are claimed too. Neighbours are
// pixels, not samples, so nearest has to be current for the whole picture. Without a picture it
// answers 1, which keeps the thinness rules from firing; with nothing claimed it answers 0.
float interior_fraction(const ColourPair& c, const SampleData& s, std::span<const std::uint32_t> claimed_k) {
  if (!spatial(s)) return 1.0f;
  if (claimed_k.empty()) return 0.0f;
  std::vector<std::uint8_t> in(claimed_k.size(), 0);
  par_for(claimed_k.size(), 2048, [&](std::size_t q) {
    const std::size_t p = std::size_t{claimed_k[q]} * s.stride;
    const std::size_t x = p % s.width, y = p / s.width;
    bool inner = true;
    // A side beyond the picture's edge is skipped, so a region cut off by the border is not
    // counted as thin there.
    if (x > 0 && !claimed(s, p - 1, c)) inner = false;
    if (inner && x + 1 < s.width && !claimed(s, p + 1, c)) inner = false;
    if (inner && y > 0 && !claimed(s, p - s.width, c)) inner = false;
    if (inner && y + 1 < s.height && !claimed(s, p + s.width, c)) inner = false;
    in[q] = inner;
  });
  std::uint64_t inner = 0;
  for (const std::uint8_t f : in) inner += f;
  return static_cast<float>(inner) / static_cast<float>(claimed_k.size());
}

// The share of claimed samples with at least two claimed pixels among their eight neighbours. The
// middle of a one-pixel line has two, a lone speck none; counting stops at two.
float line_fraction(const ColourPair& c, const SampleData& s, std::span<const std::uint32_t> claimed_k) {
  if (!spatial(s) || claimed_k.empty()) return 0.0f;
  std::vector<std::uint8_t> on(claimed_k.size(), 0);
  par_for(claimed_k.size(), 2048, [&](std::size_t q) {
    const std::size_t p = std::size_t{claimed_k[q]} * s.stride;
    const std::size_t x = p % s.width, y = p / s.width;
    int around = 0;
    for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, s.height - 1) && around < 2; ++yy)
      for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, s.width - 1) && around < 2; ++xx) {
        const std::size_t r = yy * s.width + xx;
        if (r != p && claimed(s, r, c)) ++around;
      }
    on[q] = around >= 2;
  });
  std::uint64_t lines = 0;
  for (const std::uint8_t f : on) lines += f;
  return static_cast<float>(lines) / static_cast<float>(claimed_k.size());
}

// The share of claimed samples that sit between the chord's two inks, with a pixel clearly nearer
// the first and one clearly nearer the second in the 3 by 3 block round them. That is how an
// anti-aliased edge looks, where a real ink of the same colour fills an area.
float straddle_fraction(const ColourPair& c, std::span<const ColourPair> inks, const color::BlendChord& ch,
                        const SampleData& s, std::span<const std::uint32_t> claimed_k) {
  if (!spatial(s)) return 0.0f;
  const Six P = pair_rgb(inks[ch.first], ch.linear), Q = pair_rgb(inks[ch.second], ch.linear);
  const Six D = sub6(Q, P);
  const float dd = dot6(D, D);
  if (dd < 1e-9f) return 0.0f;
  if (claimed_k.empty()) return 1.0f;
  const float tc = dot6(sub6(pair_rgb(c, ch.linear), P), D) / dd;
  // Each margin is half the way from the candidate to that end, held between 0.02 and 0.12. At tc
  // = 0.1 they are 0.05 and 0.12, so the block needs one pixel below 0.05 and one above 0.22.
  const float lo = std::max(std::min(0.5f * tc, 0.12f), 0.02f);
  const float hi = std::max(std::min(0.5f * (1.0f - tc), 0.12f), 0.02f);
  // The pixels must be read in the space the chord was found in, or their shares would not compare
  // with tc.
  const std::span<const Six> X = ch.linear ? s.linear_pairs : s.srgb_pairs;
  std::vector<std::uint8_t> hit(claimed_k.size(), 0);
  par_for(claimed_k.size(), 2048, [&](std::size_t q) {
    const std::size_t p = std::size_t{claimed_k[q]} * s.stride;
    const std::size_t x = p % s.width, y = p / s.width;
    bool below = false, above = false;
    for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, s.height - 1); ++yy)
      for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, s.width - 1); ++xx) {
        const float t = dot6(sub6(X[yy * s.width + xx], P), D) / dd;
        if (t < tc - lo) below = true;
        if (t > tc + hi) above = true;
      }
    hit[q] = below && above;
  });
  std::uint64_t h = 0;
  for (const std::uint8_t f : hit) h += f;
  return static_cast<float>(h) / static_cast<float>(claimed_k.size());
}

// Decides whether a candidate is an ink or a by-product of blending. The claimed list, where
// given, must hold what claimed_samples would return against the current inks.
CandidateVerdict test_candidate(const ColourPair& c, std::span<const ColourPair> inks, const SampleData& s, float merge,
                                const std::vector<std::uint32_t>* claimed) {
  CandidateVerdict v;
  const std::vector<color::BlendChord> chords = blend_search(c, inks, merge);
  v.blend = !chords.empty();
  const float a = pair_alpha(c);
  const bool translucent = a > 0.0f && a < 1.0f;
  // An opaque or fully clear candidate that no chord explains skips the spatial tests and keeps
  // the default verdict.
  if (!v.blend && !translucent) return v;
  // The claimed samples are measured once for the interior and every chord's straddle.
  const std::vector<std::uint32_t> measured = claimed ? std::vector<std::uint32_t>{} : claimed_samples(c, s);
  const std::vector<std::uint32_t>& claimed_k = claimed ? *claimed : measured;
  v.interior = interior_fraction(c, s, claimed_k);
  // An outline drawn at partial opacity is thin everywhere, as an opaque one is (which is never tested
  // here): its pixels run in lines, where an artefact's scatter.
  if (v.interior < 0.25f && translucent && !v.blend) {
    v.line = s.clean && line_fraction(c, s, claimed_k) >= kLineShare;
    if (!v.line) {
      v.pass = false;
      // A silent refusal makes build_palette move on before its debug line.
      v.silent = true;
    }
    return v;
  }
  // A thin blend with such an outline's ink is the outline's own anti-aliasing.
  if (v.interior < 0.25f && v.blend)
    for (const auto& ch : chords)
      for (const std::size_t end : {ch.first, ch.second})
        if (end < s.line_inks.size() && s.line_inks[end]) {
          // Refused without measuring, so the straddle value is set by hand to read as a full
          // straddle.
          v.pass = false;
          v.straddle = 1.0f;
          return v;
        }
  if (v.interior < 0.25f && v.blend && spatial(s)) {
    for (const auto& ch : chords) {
      const float f = straddle_fraction(c, inks, ch, s, claimed_k);
      if (f > v.straddle) v.straddle = f;
    }
  }
  // Refusal takes all three signs together: a chord fits, the claim is thin, and at least half of
  // it straddles that chord. A blend colour with a broad area of its own remains an ink.
  v.pass = !(v.blend && v.interior < 0.25f && v.straddle >= 0.5f);
  return v;
}

// Undoes compositing over white and returns OKLab: 0.8 at alpha 0.5 gives (0.8 - 0.5) / 0.5 = 0.6.
// At alpha 0 there is nothing to divide by and at 1 nothing to undo, so the colour is kept.
Rgb own_colour(const Rgb& over_white, float alpha) {
  const float a = std::clamp(alpha, 0.0f, 1.0f);
  Rgb c = over_white;
  if (a > 0.0f && a < 1.0f)
    for (float& v : c) v = std::clamp((v - (1.0f - a)) / a, 0.0f, 1.0f);
  return color::srgb_to_oklab(c);
}

// Drops a translucent ink when its own colour lies within reach of an opaque ink's, as it is then
// that ink at partial coverage. Opaque and almost clear inks stay. Later inks move down, so
// indexes into the given palette do not fit the result.
color::Palette without_coverage_shades(const color::Palette& palette, float reach) {
  const std::size_t n = std::min(palette.oklab.size(), palette.srgb.size());
  auto opaque = [&](std::size_t k) { return palette.alpha_of(k) >= 0.999f; };
  auto translucent = [&](std::size_t k) { return palette.alpha_of(k) > 0.005f && !opaque(k); };
  auto own = [&](std::size_t k) {
    return translucent(k) ? own_colour(palette.srgb[k], palette.alpha_of(k)) : color::srgb_to_oklab(palette.srgb[k]);
  };
  color::Palette out;
  for (std::size_t k = 0; k < palette.oklab.size(); ++k) {
    bool shade = false;
    if (k < n && translucent(k))
      for (std::size_t j = 0; j < n && !shade; ++j)
        shade = j != k && opaque(j) && color::oklab_distance(own(k), own(j)) < reach;
    if (shade) continue;
    out.oklab.push_back(palette.oklab[k]);
    // The palette's lists may differ in length, so each is copied only where it has an entry.
    if (k < palette.srgb.size()) out.srgb.push_back(palette.srgb[k]);
    if (k < palette.share.size()) out.share.push_back(palette.share[k]);
    if (k < palette.alpha.size()) out.alpha.push_back(palette.alpha[k]);
  }
  return out;
}

// Candidates are taken greedily, so the order of the bins shapes the result. The inks come out in
// order of acceptance, and line_out, where given, holds one flag per ink in that same order.
color::Palette build_palette(std::span<const Rgb> colours, std::span<const float> alpha, std::size_t width,
                             std::size_t height, float merge, std::uint64_t max_colours, const color::NoiseParams& np,
                             std::vector<std::uint8_t>* line_out) {
  const bool dbg = scrivet_core::env_flag("SCRIVET_PALDBG");
  const std::size_t n = std::min(colours.size(), alpha.size());
  // Everything below measured per pixel or per sample depends on its pair alone (the nearest ink
  // distance too, as each ink lowers it by the pair's own distance): a repeated pair repeats it.
  std::vector<ColourPair> pairs(n);
  for_each_repeat(
      n, 4096,
      [&](std::size_t i) { return same_pixel(colours, alpha, i); },
      [&](std::size_t i) { pairs[i] = pixel_pair(colours[i], alpha[i]); },
      [&](std::size_t i) { pairs[i] = pairs[i - 1]; });
  const std::uint64_t stride = color::sampling_stride(n, width);
  const std::size_t samples = n == 0 ? 0 : (n - 1) / stride + 1;
  // Which pixels and which samples repeat the one before them, read by every pass below.
  std::vector<std::uint8_t> pixel_repeats(n, 0), sample_repeats(samples, 0);
  par_for(n, 8192, [&](std::size_t i) { pixel_repeats[i] = i > 0 && same_pair(pairs[i], pairs[i - 1]); });
  // Compares neighbouring samples, which lie a stride apart, so the pixel flags cannot stand in
  // for these.
  par_for(samples, 8192, [&](std::size_t k) {
    sample_repeats[k] = k > 0 && same_pair(pairs[k * stride], pairs[(k - 1) * stride]);
  });
  const auto same_as_last = [&](std::size_t i) { return pixel_repeats[i] != 0; };
  std::vector<Six> srgb_pairs(n), linear_pairs(n);
  std::vector<std::uint64_t> keys(n);
  for_each_repeat(
      n, 4096, same_as_last,
      [&](std::size_t i) {
        srgb_pairs[i] = pair_rgb(pairs[i], false);
        linear_pairs[i] = pair_rgb(pairs[i], true);
        keys[i] = pair_key(pairs[i]);
      },
      [&](std::size_t i) {
        srgb_pairs[i] = srgb_pairs[i - 1];
        linear_pairs[i] = linear_pairs[i - 1];
        keys[i] = keys[i - 1];
      });
  struct Acc {
    std::uint32_t count = 0;
    double s[6] = {0, 0, 0, 0, 0, 0};
  };
  std::unordered_map<std::uint64_t, Acc> hist;
  for (std::size_t i = 0; i < n; ++i) {
    // Sums are kept in double and divided later, so a candidate is the mean of its bin's pixels
    // and not the bin's centre.
    Acc& a = hist[keys[i]];
    ++a.count;
    for (int k = 0; k < 3; ++k) {
      a.s[k] += pairs[i].base[k];
      a.s[3 + k] += pairs[i].shifted[k];
    }
  }
  std::vector<PairCandidate> bins;
  bins.reserve(hist.size());
  for (const auto& [key, a] : hist) {
    PairCandidate c{key, a.count, {}};
    const double cnt = a.count;
    for (int k = 0; k < 3; ++k) {
      c.mean.base[k] = static_cast<float>(a.s[k] / cnt);
      c.mean.shifted[k] = static_cast<float>(a.s[3 + k] / cnt);
    }
    bins.push_back(c);
  }
  // The hash map has no fixed order; breaking equal counts by the unique key makes the candidate
  // order, and so the palette, repeatable.
  std::sort(bins.begin(), bins.end(), [](const PairCandidate& a, const PairCandidate& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  });
  // Infinity means no ink yet, so the first candidate claims each sample at a finite distance from
  // it.
  std::vector<float> nearest(n, kInf);
  const float nf = static_cast<float>(std::max<std::size_t>(n, 1));
  const double penalty = 3.0 * np.log_scale;
  std::vector<ColourPair> inks;
  // Thins the distances that go into the reach median: with 1,048,576 pixels only samples at
  // multiples of 128 are used.
  const std::size_t reach_mod = std::max<std::size_t>(n >> 13, 1);
  const bool clean = np.noise_guard == 0.0f && np.sigma <= kCleanSigma;
  std::vector<std::uint8_t> line_inks;
  SampleData sd{pairs, srgb_pairs, linear_pairs, nearest, n, width, height, stride, sample_repeats, clean, {}};
  std::vector<float> dist(samples);
  std::vector<std::uint32_t> claimed_k;
  // claimed_samples lists the samples of the picture's width times height, which these are unless
  // the picture is not spatial or the planes run longer.
  const bool claims_listed = spatial(sd) && (width * height - 1) / stride + 1 == samples;
  // An opaque candidate that is thin everywhere and a shade of an ink waits for the rest: it may be the
  // blend of that ink with an outline that a later bin brings (a fill's edge shaded towards its outline).
  std::vector<const PairCandidate*> queue;
  queue.reserve(bins.size());
  for (const PairCandidate& b : bins) queue.push_back(&b);
  // Marks where the deferred candidates begin. Only those before it may be put back, so each bin
  // is seen at most twice and the loop ends.
  const std::size_t first_pass = queue.size();
  for (std::size_t qi = 0; qi < queue.size(); ++qi) {
    // Refers to the entry in bins, not to the slot in queue, so it survives the push_back below
    // that may move the queue.
    const PairCandidate& bin = *queue[qi];
    const ColourPair& C = bin.mean;
    std::size_t visible = 0;
    bool any_clear = false;
    for (const auto& ink : inks) {
      if (pair_alpha(ink) > 0.02f) ++visible;
      else any_clear = true;
    }
    // Nearly clear inks do not count against the limit. Once it is reached the walk goes on only
    // to find a clear ink, and stops if there already is one.
    if (visible >= max_colours) {
      if (any_clear) break;
      if (pair_alpha(C) > 0.02f) continue;
    }
    // The distance of each sample C claims, infinity for the others (a claimed one is below its
    // nearest ink's, so finite). A sample whose colour distance alone reaches its nearest ink is not
    // claimed whatever its shifted one: the pair's distance is the larger.
    for_each_repeat(
        samples, 8192, [&](std::size_t k) { return sample_repeats[k] != 0; },
        [&](std::size_t k) {
          const ColourPair& p = pairs[k * stride];
          const float near_k = nearest[k * stride];
          if (near_k <= color::oklab_distance(p.base, C.base)) {
            dist[k] = kInf;
            return;
          }
          const float d = pair_distance(p, C);
          dist[k] = near_k > d ? d : kInf;
        },
        [&](std::size_t k) { dist[k] = dist[k - 1]; });
    // The samples C claims, in order: what claimed_samples would list, when the samples cover the
    // picture.
    claimed_k.clear();
    for (std::size_t k = 0; k < samples; ++k)
      if (dist[k] < kInf) claimed_k.push_back(static_cast<std::uint32_t>(k));
    const std::uint64_t kept = claimed_k.size();
    std::vector<float> reach_v;
    for (const std::uint32_t k : claimed_k)
      if (dist[k] < merge && std::size_t{k} * stride % reach_mod == 0) reach_v.push_back(dist[k]);
    // Estimates claimed pixels from claimed samples. With a stride of 4, 500 samples stand for
    // 2000 pixels, which in a million is a share of 0.002 and too little for any ink but the
    // first.
    const std::uint64_t claim = kept * stride;
    const float share = static_cast<float>(claim) / nf;
    std::sort(reach_v.begin(), reach_v.end());
    // The median distance of close claimed samples shows how far noise scatters this colour; the
    // noise guard scales it.
    const float reach = reach_v.empty() ? 0.0f : reach_v[reach_v.size() / 2];
    if (share < 0.004f && !inks.empty()) continue;
    float near = kInf;
    if (!inks.empty()) {
      std::size_t e = 0;
      for (std::size_t k = 0; k < inks.size(); ++k) {
        const float d = pair_distance(C, inks[k]);
        if (d < near) {
          near = d;
          e = k;
        }
      }
      const float d1 = color::delta_e2000(color::oklab_to_srgb(C.base), color::oklab_to_srgb(inks[e].base));
      const float d2 = color::delta_e2000(color::oklab_to_srgb(C.shifted), color::oklab_to_srgb(inks[e].shifted));
      const float de = std::isnan(std::fmax(d1, d2)) ? d1 : std::fmax(d1, d2);
      // A second test, in CIEDE2000 against the nearest ink alone, drops candidates that look the
      // same even if their pair distance is larger than merge.
      if (de < np.same_ink) continue;
    }
    const float guard = reach * np.noise_guard;
    const float spread = std::isnan(guard) ? merge : std::fmax(merge, guard);
    // A candidate within the spread can still enter if its distance is significant over so many
    // pixels. At near 0.02 and sigma 0.01 each claimed pixel adds 2, so a penalty of 30 needs more
    // than 15 of them. For the first ink near is infinite.
    if (!(near > spread)) {
      const double nd = near;
      if (!(near > guard && np.sigma > 0 && near > 0.012f &&
            (nd / np.sigma) * (nd / np.sigma) * static_cast<double>(claim) * 0.5 > penalty))
        continue;
    }
    // The pass above measured C's claim against the inks as they still are.
    const std::vector<std::uint32_t>* listed = claims_listed ? &claimed_k : nullptr;
    const CandidateVerdict v = test_candidate(C, inks, sd, merge, listed);
    if (v.silent) continue;
    // On its second visit qi is past first_pass, so the candidate is judged for good, with its
    // claim measured afresh against the inks accepted in between.
    if (clean && qi < first_pass && v.pass && !v.blend && pair_alpha(C) >= 1.0f && near <= kShadeReach * merge &&
        interior_fraction(C, sd,
                          listed ? std::span<const std::uint32_t>(claimed_k)
                                 : std::span<const std::uint32_t>(claimed_samples(C, sd))) < 0.25f) {
      queue.push_back(&bin);
      continue;
    }
    if (dbg)
      err("  native cand w=" + color::hex_string(color::oklab_to_srgb(C.base)) +
          " k=" + color::hex_string(color::oklab_to_srgb(C.shifted)) + " a=" + tl::num::fixed(pair_alpha(C), 3) +
          " bin=" + std::to_string(bin.count) + " claim=" + std::to_string(claim) +
          " near=" + (std::isinf(near) ? std::string("inf") : tl::num::fixed(near, 4)) +
          " blend=" + (v.blend ? "true" : "false") + " interior=" + tl::num::fixed(v.interior, 3) +
          " straddle=" + tl::num::fixed(v.straddle, 3) + "\n");
    if (!v.pass) continue;
    // Lowers the distance for each pixel, not just the samples, because the neighbour tests read
    // the pixels in between.
    for_each_repeat(
        n, 8192, same_as_last,
        [&](std::size_t i) {
          const float d = pair_distance(pairs[i], C);
          if (d < nearest[i]) nearest[i] = d;
        },
        [&](std::size_t i) { nearest[i] = nearest[i - 1]; });
    inks.push_back(C);
    line_inks.push_back(v.line ? 1 : 0);
    // The flags have grown with the inks, so sd is given them again; test_candidate looks them up
    // by ink index.
    sd.line_inks = line_inks;
  }
  // The palette is never empty: with no ink accepted it takes the most common bin, and for a
  // picture without pixels opaque white, which is (1, 0, 0) in OKLab.
  if (inks.empty()) inks.push_back(bins.empty() ? ColourPair{{1, 0, 0}, {1, 0, 0}} : bins[0].mean);
  // The fallback ink was added without a flag, so the list is filled up to the number of inks.
  line_inks.resize(inks.size(), 0);
  if (line_out) *line_out = line_inks;
  std::vector<std::uint32_t> owner(n);
  // Ownership is settled only now, as an ink accepted late may be nearer than an earlier one.
  // Pixels further than merge from every ink get no owner and sway no mean.
  for_each_repeat(
      n, 4096, same_as_last, [&](std::size_t i) { owner[i] = nearest_ink(pairs[i], inks, merge); },
      [&](std::size_t i) { owner[i] = owner[i - 1]; });
  std::vector<std::uint32_t> counts(inks.size(), 0);
  std::vector<std::array<double, 6>> sums(inks.size(), {0, 0, 0, 0, 0, 0});
  for (std::size_t i = 0; i < n; ++i) {
    if (owner[i] >= inks.size()) continue;
    ++counts[owner[i]];
    for (int k = 0; k < 3; ++k) {
      sums[owner[i]][k] += pairs[i].base[k];
      sums[owner[i]][3 + k] += pairs[i].shifted[k];
    }
  }
  color::Palette out;
  for (std::size_t j = 0; j < inks.size(); ++j) {
    ColourPair c = inks[j];
    // An ink that owns no pixel keeps its candidate colour and stays in the palette with share 0,
    // so the order still matches line_out.
    if (counts[j] > 0) {
      const double cnt = counts[j];
      for (int k = 0; k < 3; ++k) {
        c.base[k] = static_cast<float>(sums[j][k] / cnt);
        c.shifted[k] = static_cast<float>(sums[j][3 + k] / cnt);
      }
    }
    out.oklab.push_back(c.base);
    out.srgb.push_back(color::oklab_to_srgb(c.base));
    // Shares are of the whole picture, so they sum to less than 1 when some pixels have no owner.
    out.share.push_back(static_cast<float>(counts[j]) / nf);
    // Opacity is recovered from the averaged pair, not averaged from the pixels' alpha, so it
    // agrees with the two looks kept for the ink.
    out.alpha.push_back(pair_alpha(c));
  }
  if (dbg)
    for (std::size_t j = 0; j < out.size(); ++j)
      err("  native ink " + color::hex_string(out.srgb[j]) + " alpha " + tl::num::fixed(out.alpha[j], 3) + "\n");
  return out;
}

}  // namespace scrivet_trace::native
