#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/coverage/colour_regions_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/cpu.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/coverage/denoise.hpp"
#include "tracer/scrivet-trace/diag.hpp"
#include "tracer/scrivet-trace/fast/unmix.hpp"
#include "tracer/scrivet-trace/gradient/bands.hpp"
#include "tracer/scrivet-trace/gradient/carve.hpp"
#include "tracer/scrivet-trace/native/dump.hpp"
#include "tracer/scrivet-trace/native/native.hpp"
#include "tracer/scrivet-trace/parallel.hpp"
#include "tracer/scrivet-trace/planar/aliased.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"
#include "tracer/scrivet-trace/regularize/regularize.hpp"

namespace scrivet_trace::coverage {
namespace {

// The palette's same-ink limit (dE00) in a clean picture; a lossy or noisy one's is 5.
constexpr float kCleanSameInk = 1.5f;
// The most ringing clean art reads (a screenshot's text: 0.006; flat art and line art: none).
constexpr double kCleanRinging = 0.02;
// Past this OKLab lightness from its ink a face's fill is its own, not the ink's smeared.
constexpr float kInkLightness = 0.1f;
// Within this luma of black or white the decoder's clipping took part of the pixels' chroma.
constexpr double kClipLuma = 16.0 / 255.0;

using tl::num::fixed;

void err(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }

FillFit from_scored(const gradient::ScoredFill& f) { return {f.fill, f.chi2, f.complexity, f.cost}; }

// The inks of the regions' pixels with the chroma the copy's blur hides (unmix::unmixed_inks); empty when
// the labels do not fit the palette.
std::vector<Rgb> unmixed_paint(std::span<const std::uint16_t> component_map, std::span<const std::uint64_t> bands,
                               std::span<const Rgb> colour, const color::Palette& palette, std::size_t w,
                               std::size_t h) {
  std::vector<std::uint16_t> inks(w * h);
  for (std::size_t i = 0; i < inks.size(); ++i) {
    const std::uint16_t c = component_map[i];
    if (c >= bands.size() || bands[c] >= palette.size()) return {};
    inks[i] = static_cast<std::uint16_t>(bands[c]);
  }
  return fast::unmix::unmixed_inks(inks, colour, palette.srgb, w, h);
}

// A flat face of an ink whose chroma was read back takes it, keeping its own luma: the luma is coded at
// full size, and the face's is its pixels' (an outline's ink, blended with its sides, read lighter). Not
// a face far from its ink's lightness (a fill of its own, as a patch of the blue disc left in the white
// band's ink), nor one near black or white, whose pixels' chroma the clipping took (a black outline's
// read back bluish, a white dot's pinkish).
void paint_unmixed(PlanarTrace& out, std::span<const Rgb> paint) {
  for (std::size_t f = 0; f < out.fits.size() && f < out.region_ink.size(); ++f) {
    const std::uint64_t k = out.region_ink[f];
    const gradient::FlatFill* flat = out.fits[f].fill.as_flat();
    if (!flat || k >= paint.size() || k >= out.palette.size() || paint[k] == out.palette.srgb[k]) continue;
    const Rgb& c = flat->colour;
    const double luma = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    if (luma < kClipLuma || luma > 1.0 - kClipLuma ||
        std::fabs(color::srgb_to_oklab(c)[0] - out.palette.oklab[k][0]) > kInkLightness)
      continue;
    const Rgb painted = fast::unmix::luma_with_chroma(c, paint[k]);
    out.fits[f].fill = gradient::RegionFill::flat(painted);
    if (f < out.face_colors.size()) out.face_colors[f] = painted;
  }
}

// A clean picture's pixel that no ink explains (farther than four merge distances from its nearest) but
// that lies on the chord of two inks, mixed in sRGB as anti-aliasing mixes them, is that blend: it takes
// the nearer end's label. Given the nearest ink it took a third colour: a black hairline on white came
// out in red and pink dashes, a letter's black outline in green where it passed a green fill.
void label_blend_pixels(std::span<std::uint16_t> labels, std::span<const Rgb> colour, std::span<const Rgb> oklab,
                        const color::Palette& palette, float merge) {
  const std::size_t n = std::min({labels.size(), colour.size(), oklab.size()});
  const std::size_t k = std::min(palette.oklab.size(), palette.srgb.size());
  if (k < 2) return;
  par_for(n, 4096, [&](std::size_t i) {
    const std::uint16_t own = labels[i];
    if (own >= k) return;
    const float d_own = color::oklab_distance(oklab[i], palette.oklab[own]);
    if (!(d_own > 4.0f * merge)) return;
    float best = 0.1f * merge;
    std::uint16_t to = own;
    for (std::size_t a = 0; a < k; ++a)
      for (std::size_t b = a + 1; b < k; ++b) {
        const Rgb& P = palette.srgb[a];
        const Rgb& Q = palette.srgb[b];
        const float dd = (Q[0] - P[0]) * (Q[0] - P[0]) + (Q[1] - P[1]) * (Q[1] - P[1]) + (Q[2] - P[2]) * (Q[2] - P[2]);
        if (dd < 1e-9f) continue;
        const float t = ((colour[i][0] - P[0]) * (Q[0] - P[0]) + (colour[i][1] - P[1]) * (Q[1] - P[1]) +
                         (colour[i][2] - P[2]) * (Q[2] - P[2])) / dd;
        if (!(t > 0.0f && t < 1.0f)) continue;
        const Rgb mix{P[0] + t * (Q[0] - P[0]), P[1] + t * (Q[1] - P[1]), P[2] + t * (Q[2] - P[2])};
        const float r = color::oklab_distance(oklab[i], color::srgb_to_oklab(mix));
        if (r < best) {
          best = r;
          to = static_cast<std::uint16_t>(t < 0.5f ? a : b);
        }
      }
    // Where a line thinner than a pixel passes between a fill and the ground, the pixel is a blend of
    // three inks: one that took a fourth takes the one of the three it holds most of (the L's outline
    // beside its yellow came out green).
    const bool on_chord = to != own;
    for (std::size_t a = 0; a < k && !on_chord; ++a)
      for (std::size_t b = a + 1; b < k; ++b)
        for (std::size_t c = b + 1; c < k; ++c) {
          const Rgb& P = palette.srgb[a];
          Rgb u{}, v{}, e{};
          for (int j = 0; j < 3; ++j)
            u[j] = palette.srgb[b][j] - P[j], v[j] = palette.srgb[c][j] - P[j], e[j] = colour[i][j] - P[j];
          const float uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2], vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
          const float uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
          const float eu = e[0] * u[0] + e[1] * u[1] + e[2] * u[2], ev = e[0] * v[0] + e[1] * v[1] + e[2] * v[2];
          const float det = uu * vv - uv * uv;
          if (!(det > 1e-6f)) continue;
          const float wb = (eu * vv - ev * uv) / det, wc = (ev * uu - eu * uv) / det, wa = 1.0f - wb - wc;
          if (!(wa > 0.0f && wb > 0.0f && wc > 0.0f)) continue;
          const Rgb mix{P[0] + wb * u[0] + wc * v[0], P[1] + wb * u[1] + wc * v[1], P[2] + wb * u[2] + wc * v[2]};
          const float r = color::oklab_distance(oklab[i], color::srgb_to_oklab(mix));
          if (r < best) {
            best = r;
            // A pixel whose nearest ink is one of the three keeps it.
            to = a == own || b == own || c == own ? own
                                                  : static_cast<std::uint16_t>(wa >= wb && wa >= wc ? a : wb >= wc ? b : c);
          }
        }
    labels[i] = to;
  });
}

}  // namespace

double smooth_between_inks(std::span<const Rgb> oklab, std::span<const std::uint16_t> labels, std::size_t w,
                           std::size_t h, std::span<const Rgb> inks, float merge) {
  if (w < 3 || h < 3 || oklab.size() < w * h || labels.size() < w * h || inks.empty()) return 0.0;
  const float half = 0.5f * merge;
  std::size_t smooth = 0;
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t i = y * w + x;
      if (labels[i] >= inks.size() || !(color::oklab_distance(oklab[i], inks[labels[i]]) > half)) continue;
      bool flat = true;
      for (std::size_t j : {i - 1, i + 1, i - w, i + w}) flat = flat && color::oklab_distance(oklab[i], oklab[j]) < half;
      smooth += flat ? 1 : 0;
    }
  return static_cast<double>(smooth) / static_cast<double>(w * h);
}

bool grad_regions() {
  static const bool value = scrivet_core::env_flag_or("SCRIVET_GRAD_REGIONS", true);
  return value;
}

void set_time_budget(ColourTraceSettings& s, double t, std::chrono::steady_clock::time_point start) {
  if (!(t > 0)) {
    s.budget_ms.reset();
    s.merge_deadline.reset();
    s.deadline.reset();
    return;
  }
  const double ms = std::max(0.25 * t * 1000.0, 50.0);
  s.budget_ms = ms >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(ms);
  // Capped: a deadline past any run.
  auto after = [start](double seconds) {
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(std::min(seconds, 1e9)));
  };
  s.merge_deadline = after(0.6 * t);
  s.deadline = after(t);
}

std::uint64_t min_region_of(double min_area) {
  const double v = std::max(min_area, 1.0);
  if (!(v < 18446744073709551615.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

bool native_alpha_applies(const FloatImage& image, const ColourTraceSettings& settings,
                          std::optional<std::span<const float>> alpha) {
  if (!settings.native_alpha || !alpha || alpha->size() != image.width * image.height) return false;
  return std::any_of(alpha->begin(), alpha->end(), [](float a) { return a < 0.999f; });
}

std::vector<std::uint16_t> label_pixels(std::span<const Rgb> colour, const color::Palette& palette) {
  return label_oklab(color::oklab_plane(colour), palette);
}

std::vector<std::uint16_t> label_oklab(std::span<const Rgb> oklab, const color::Palette& palette) {
  std::vector<std::uint16_t> labels = scrivet_core::big_vector<std::uint16_t>(oklab.size(), 0);
  if (palette.size() == 0) return labels;
#if defined(__x86_64__) || defined(__i386__)
  static_assert(sizeof(Rgb) == 3 * sizeof(float));
  if (scrivet_core::cpu::has_avx2() && palette.size() <= 0xFFFF) {
    const auto* lab = reinterpret_cast<const float*>(oklab.data());
    constexpr std::size_t kBlock = 4096;
    par_for((oklab.size() + kBlock - 1) / kBlock, 1, [&](std::size_t b) {
      nearest_inks_avx2(lab, b * kBlock, std::min(oklab.size(), (b + 1) * kBlock), palette.oklab, labels.data());
    });
    return labels;
  }
#endif
  color::for_each_run(
      oklab,
      [&](std::size_t i) {
        const Rgb& lab = oklab[i];
        float best = std::numeric_limits<float>::infinity();
        std::uint16_t bi = 0;
        for (std::size_t k = 0; k < palette.size(); ++k) {
          const float d = color::oklab_distance(lab, palette.oklab[k]);
          if (d < best) {
            best = d;
            bi = static_cast<std::uint16_t>(k);
          }
        }
        labels[i] = bi;
      },
      [&](std::size_t i) { labels[i] = labels[i - 1]; });
  return labels;
}

std::vector<std::uint64_t> region_bands(std::span<const std::uint64_t> component_labels,
                                        std::span<const std::uint64_t> remap) {
  std::vector<std::uint64_t> out;
  out.reserve(component_labels.size());
  for (std::uint64_t L : component_labels) out.push_back(L < remap.size() ? remap[L] : L);
  return out;
}

std::vector<FillFit> region_fills(std::span<const std::uint64_t> component_labels, std::span<const FillFit> fills,
                                  const color::Palette& palette) {
  std::vector<FillFit> out;
  out.reserve(component_labels.size());
  for (std::uint64_t L : component_labels) {
    if (L < fills.size()) out.push_back(fills[L]);
    else out.push_back(FillFit::flat(L < palette.srgb.size() ? palette.srgb[L] : Rgb{0, 0, 0}));
  }
  return out;
}

PlanarTrace trace_colour_regions(const FloatImage& image, const ColourTraceSettings& settings,
                                 std::optional<std::span<const float>> alpha, OverWhite* over_white) {
  const bool native = native_alpha_applies(image, settings, alpha);
  if (settings.fast) {
    if (native) return fast::trace_fast(image, settings, alpha, std::nullopt);
    return fast::trace_fast(image, settings, std::nullopt, alpha);
  }
  if (native) return native::trace_native_alpha(image, settings, *alpha, over_white);
  return trace_composited(image, settings, alpha, over_white);
}

PlanarTrace trace_composited(const FloatImage& image, const ColourTraceSettings& settings,
                             std::optional<std::span<const float>> alpha, OverWhite* over_white) {
  namespace progress = scrivet_core::progress;
  const std::size_t W = image.width, H = image.height, n = W * H;
  // 1. composited colour and luma
  const bool given = over_white && over_white->fit(std::min(n, image.data.size() / 4));
  std::vector<Rgb> colour = given ? std::move(over_white->colour) : composite_over(image, Rgb{1, 1, 1}, 0, n);
  std::vector<float> luma = given ? std::move(over_white->luma) : luma_plane(colour);
  std::vector<float> grey = given && over_white->grey.size() == n ? std::move(over_white->grey) : std::vector<float>{};
  // 2. noise
  double sigma = sigma_noise(luma, luma.size(), W, H);
  if (std::fabs(sigma - 1.0 / 510.0) < 1e-12) {
    diag_threshold("noise", "sigma", sigma, 0.00196078431372549, DiagStatus::AtFloor);
  } else if (diag_enabled()) {
    diag_line("noise", "sigma_noise=" + fixed(sigma, 5) + " levels=" + fixed(255.0 * sigma, 2));
  }
  // Grain of the picture's own, not a lossy copy's noise raised from its labels below.
  const bool grain = sigma > kNoisy;
  StageTimer timer;
  // 4. palette
  progress::stage("palette");
  const double gate = std::min(W, H) >= 256 ? 0.05 : 0.12;
  const bool blocks = settings.measured_block_coded ? *settings.measured_block_coded : block_coded(colour, luma, W, H);
  // The edge width and the ringing tell a lossy copy from clean art, which a block-coded copy or one
  // called lossy already is; past the edge width's gate the ringing has nothing left to tell.
  const bool told = settings.lossy_hint || blocks;
  const bool shown = diag_enabled() || scrivet_core::env_flag("SCRIVET_PALDBG");
  const double edge = told && !shown ? 1.0 : edge_width(colour, colour.size(), W, H, grey);
  const double ring = (told || edge > 1.75) && !shown ? 0.0 : ringing(colour, colour.size(), W, H, luma);
  // Nothing reads the luma and grey planes past the measures.
  luma = std::vector<float>();
  grey = std::vector<float>();
  const bool artefacts = edge > 1.75 || settings.lossy_hint || ring > gate || blocks;
  const bool lossy = artefacts || sigma > kNoisy;
  const float noise_guard = palette_noise_guard(artefacts, sigma);
  const float same_ink = lossy ? 5.0f : kCleanSameInk;
  if (diag_enabled()) {
    diag_line("intake", "w=" + std::to_string(W) + " h=" + std::to_string(H) + " edge_width=" + fixed(edge, 3) +
                            " ringing=" + fixed(ring, 4) + " lossy=" + (settings.lossy_hint ? "true" : "false") +
                            " noise_guard=" + short_num(noise_guard) + " same_ink=" + fixed(same_ink, 2));
    if (!lossy) diag_threshold("intake", "edge_width", edge, 1.75, DiagStatus::GateNeverFired);
  }
  if (scrivet_core::env_flag("SCRIVET_PALDBG"))
    err("  intake edge width " + fixed(edge, 2) + " px, ringing " + fixed(ring, 4) + " (gate " + short_num(gate) +
        "), lossy " + (settings.lossy_hint ? "true" : "false") + " -> noise guard " + short_num(noise_guard) +
        " sigma\n");
  const double log_scale = color::log_scale_for(W, H);
  // Aliased art has no blends: a pixel between two inks' shades is an ink of its own (a map's grey
  // graticule crossing its black coast), not half of one.
  const bool aliased = planar::aliased_pixels(colour, W, H);
  // One OKLab plane serves the palette and the labels. In noise both read the smoothed picture, as
  // fast mode's do, so grain is not drawn as shapes; the fills still measure the picture itself.
  std::vector<Rgb> oklab;
  const bool smoothed = noise_window(sigma).has_value();
  if (smoothed) oklab = color::oklab_plane_in_place(smooth_noise_twice<3>(colour, W, H, *noise_window(sigma)));
  else oklab = color::oklab_plane(colour);
  color::Palette palette =
      color::palette_from_oklab(oklab, W, H, settings.merge_distance, settings.max_colours,
                                color::NoiseParams{sigma, log_scale, noise_guard, same_ink, blocks, grain});
  timer.lap("palette");
  const bool gradients = settings.gradients;
  progress::note_inks(palette.size());
  // 5. labels
  progress::stage("labels");
  std::vector<std::uint16_t> labels = label_oklab(oklab, palette);
  const float merge = settings.merge_distance;
  const double residual = regularize::residual_sigma(colour, labels, W, H, palette);
  if (diag_enabled()) {
    // Read by the diagnostics alone.
    const double incoh = regularize::incoherence(colour, labels, W, H, palette);
    diag_line("noise", "residual_sigma=" + fixed(residual, 5) + " levels=" + fixed(255.0 * residual, 2) +
                           " incoherence=" + fixed(incoh, 3) + " gate=" + (lossy ? "true" : "false"));
  }
  // A block-coded copy of hairlines in one ink on a ground: its ringing lies nearest the ground anyway.
  auto plain_lines = [&] { return blocks && settings.hairline_art && palette.size() <= 2; };
  if (lossy) {
    // The labels' residual finds the artefacts, and a block-coded copy is read again through the
    // smoothing; other lossy pictures keep their palette and labels.
    const double raised_by = blocks ? block_coded_residual(residual, palette.size()) : residual;
    if (RaisedNoise raised = raise_noise(colour, W, H, sigma, raised_by, smoothed || !blocks); raised.sigma > sigma) {
      const double m = raised.sigma;
      if (diag_enabled())
        diag_line("noise", "sigma raised by measurement " + fixed(sigma, 5) + " -> " + fixed(m, 5) + " (" +
                               fixed(255.0 * sigma, 2) + " -> " + fixed(255.0 * m, 2) + " levels)");
      sigma = m;
      if (raised.smoothed) {
        // The picture was read unsmoothed so far, from oklab_plane(colour) (the raise smooths only a
        // picture not smoothed above). That plane goes now, not kept beside the new palette's buffers
        // (the trace's peak here): plain lines, which are rare, have it made again.
        oklab = color::oklab_plane_in_place(std::move(*raised.smoothed));
        palette = color::palette_from_oklab(oklab, W, H, merge, settings.max_colours,
                                            color::NoiseParams{sigma, log_scale, noise_guard, same_ink, blocks, grain});
        // Plain lines are labelled as they stand: the smoothing moves a line's pixels off it.
        if (plain_lines()) oklab = color::oklab_plane(colour);
        labels = label_oklab(oklab, palette);
        progress::note_inks(palette.size());
      }
    }
  }
  // Hairline art keeps its own line handling (its ridges and bridges), which the relabelling broke.
  if (sigma <= regions::kCleanNoise && !aliased && !settings.hairline_art)
    label_blend_pixels(labels, colour, oklab, palette, merge);
  // Released, not cleared: assigning {} keeps the capacity.
  oklab = std::vector<Rgb>();
  if (settings.cutout && alpha && alpha->size() == labels.size())
    color::split_alpha_modes(labels, labels.size(), palette, *alpha, alpha->size());
  timer.lap("labels");
  // 6. despeckle
  progress::stage("despeckle");
  const bool clean = sigma <= regions::kCleanNoise;
  // Specks join the blend of their ink and the ground in clean art only: in noise both are grain. There
  // the labels' specks join it on a tie across a stroke alone (a cat's whiskers broke at 8 levels); those
  // the absorption leaves keep the count, which held the same whiskers at 24 levels.
  const std::span<const Rgb> stroke_inks = clean ? std::span<const Rgb>(palette.oklab) : std::span<const Rgb>{};
  // A block-coded copy cuts a map's one-pixel curved graticule into specks meeting at corners; its
  // ringing along edges would chain as well, so only a half-way line ink's chains on its ground stay.
  const regions::HalfwayLines ground_lines =
      blocks && !clean ? regions::halfway_lines(labels, W, H, palette.srgb) : regions::HalfwayLines{};
  // Its colour art's small lettering (a flag's band) is labelled in specks of its ink and a blend of it
  // and the fills round, which the blocks' chroma tints: they join each other, not the ground.
  const bool lettering = blocks && !settings.hairline_art;
  const std::span<const Rgb> tie_inks = grain || lettering ? std::span<const Rgb>(palette.oklab) : stroke_inks;
  // The labels' components, while the clean-up leaves the labels as they are.
  regions::Components labelled;
  regions::despeckle(labels, W, H, settings.min_region, clean, grain, tie_inks, ground_lines, !clean, false, lettering,
                     &labelled);
  timer.lap("despeckle");
  // 7. blend_absorb
  progress::stage("blend_absorb");
  regions::LinePixelsMemo line_memo;
  // Nor are plain lines' edge pixels given to the ground at the blocks' noise, which thinned them apart.
  if (!scrivet_core::env_flag("SCRIVET_NO_ABSORB") && !plain_lines() && !aliased) {
    std::vector<float> own_alpha;
    std::span<const float> a_plane;
    if (alpha && alpha->size() == n) a_plane = *alpha;
    else {
      own_alpha = scrivet_core::big_vector<float>(n, 0.0f);
      for (std::size_t i = 0; i < n && i * 4 + 3 < image.data.size(); ++i) own_alpha[i] = image.data[i * 4 + 3];
      a_plane = own_alpha;
    }
    const std::uint64_t a =
        regions::absorb_thin_regions(labels, colour, a_plane, W, H, palette, sigma, grain, blocks, &line_memo,
                                     &labelled);
    const std::uint64_t b =
        regions::reassign_boundary_pixels(labels, colour, a_plane, W, H, palette, sigma, grain, &line_memo);
    if (b > 0) labelled = {};
    // A block-coded copy's whiskers come out of the absorption as pixels of two inks meeting at corners.
    if (a + b > 0)
      regions::despeckle(labels, W, H, settings.min_region, clean, grain, stroke_inks, ground_lines, false,
                         blocks && !clean && !grain, false, &labelled);
  }
  // In hairline art a coast with a blot or a crossing is still a line, whose half-ink pixels lie lighter
  // than the pixels before and after them along it; elsewhere the lighter rule holds (the small letters of
  // a flag's band kept their blend pixels and pulled their ink's colour towards the band). Nor does a line
  // there lose the half-ink pixel of a diagonal step that holds it together. So in a block-coded copy of
  // hairline art, whose blocks leave the lines' halves lighter still (its colour art keeps its blends),
  // though there a ridge needs more of the line's ink than the ringing lends the ground between two lines.
  const bool ridges = clean || (blocks && settings.hairline_art);
  const double line_share = ridges && settings.hairline_art ? 0.1 : 0.0;
  if (ridges && !aliased) {
    // The clean-up's last labelling, where it still holds, is the one the raise would make.
    fast::faces::Components pieces;
    if (labelled.comp.size() == n) pieces = regions::as_pieces(std::move(labelled), labels);
    regions::raise_ridge_pixels(labels, colour, palette.srgb, W, H, line_share, settings.hairline_art, 0,
                                clean ? regions::kRidgeShare : regions::kBlockRidgeShare, &pieces);
  }
  labelled = {};
  timer.lap("blend_absorb");
  // 8. merge_bands
  progress::stage("merge_bands");
  if (auto path = scrivet_core::env_string("SCRIVET_DUMP_LABELS")) native::dump_labels(*path, labels, palette, W, H);
  std::vector<FillFit> fills;
  std::vector<std::uint64_t> remap;
  std::vector<gradient::ScoredFill> scored;
  std::vector<std::size_t> fill_labels;
  if (gradients) {
    gradient::bands::MergedBands merged =
        gradient::bands::merge_bands(labels, colour, W, H, palette.srgb, sigma, log_scale, settings.merge_deadline,
                                     gradient::regions::PairFilter{}, grad_regions());
    scored = std::move(merged.fills);
    fill_labels = std::move(merged.fill_labels);
  }
  timer.lap("merge_bands");
  {
    std::size_t grads = 0;
    for (const auto& f : scored) grads += f.fill.is_flat() ? 0 : 1;
    progress::note_gradient_fills(grads);
  }
  // 9. carve
  progress::stage("carve");
  {
    std::vector<std::uint64_t> count(scored.size(), 0);
    for (std::uint16_t l : labels)
      if (l < count.size()) ++count[l];
    double S = 0, N = 0;
    for (std::size_t l = 0; l < scored.size(); ++l)
      if (count[l] > 0 && std::isfinite(scored[l].chi2)) {
        S += scored[l].chi2;
        N += 3.0 * static_cast<double>(count[l]);
      }
    const double fitted = N > 0 ? std::sqrt(S / N) * sigma * 255.0 : 0.0;
    if (diag_enabled()) diag_line("noise", "fitted_residual=" + fixed(fitted, 3) + " levels");
  }
  if (gradients && !scrivet_core::env_flag("SCRIVET_NO_CARVE")) {
    // A block-coded copy rings by some tens of levels beside its edges however little noise it reads
    // (line art on white: under a level), and each ring would be carved as a feature. So does a copy
    // that passes for clean art but rings at all (clean art reads none): a sign's JPEG copy at quality 85
    // had 64 rings carved along its letters, 12.9 times the clean trace's bytes.
    const bool rings = !told && edge <= 1.75 && ring > kCleanRinging;
    const double carve_sigma = blocks || rings ? std::max(sigma, 4.0 / 255.0) : sigma;
    const std::size_t k = gradient::carve::carve_residuals(labels, colour, W, H, palette.srgb, scored, fill_labels,
                                                           carve_sigma, log_scale,
                                                           std::max<std::uint64_t>(settings.min_region, 2));
    if (k > 0 && scrivet_core::env_flag("SCRIVET_TIMING"))
      err("  [t] carved " + std::to_string(k) + " residual feature(s) into regions\n");
  }
  timer.lap("carve");
  for (const auto& f : scored) fills.push_back(from_scored(f));
  for (std::size_t l : fill_labels) remap.push_back(l);
  // 10. split
  progress::stage("split");
  // Two pieces of a hairline that meet at a corner are joined even where each has a blot somewhere.
  fast::faces::Components pieces;  // as `labelled` above
  regions::bridge_corner_contacts(labels, colour, W, H, !clean, line_share, &pieces);
  // In grain a hairline drawn between two pixels has both lighter than its ink; where its noise leaves
  // them nearer a fill it breaks. Raised after the bridges, which read a line joined anywhere as whole.
  // Outside line art a map's coast breaks so across a narrow neck, whose half-ink pixels go to the ground.
  if (grain) {
    // The labels are the merged fills' here, each with the ink it came from.
    std::vector<Rgb> label_inks;
    for (std::size_t l = 0; l < (gradients ? fill_labels.size() : palette.size()); ++l) {
      const std::size_t k = gradients ? fill_labels[l] : l;
      label_inks.push_back(k < palette.size() ? palette.srgb[k] : Rgb{NAN, NAN, NAN});
    }
    if (regions::raise_ridge_pixels(labels, colour, label_inks, W, H, line_share, settings.hairline_art, sigma,
                                    regions::kRidgeShare, &pieces) > 0)
      regions::bridge_corner_contacts(labels, colour, W, H, true, line_share, &pieces);
  }
  regions::RegionSplit split = regions::split_regions(labels, W, H, &pieces);
  pieces = {};
  timer.lap("split");
  std::vector<std::uint64_t> bands = region_bands(split.component_labels, remap);
  std::vector<FillFit> rfills = region_fills(split.component_labels, fills, palette);
  const std::uint64_t count = split.component_labels.size();
  // A block-coded copy's thin lines carry the chroma of the fills beside them (as in fast mode).
  std::vector<Rgb> paint;
  if (blocks) {
    paint = unmixed_paint(split.component_map, bands, colour, palette, W, H);
    timer.lap("unmix");
  }
  ColourTraceSettings stages = settings;
  stages.block_coded = blocks;
  stages.aliased = aliased;
  // The colour plane's last reader here: handed on, not copied.
  PlanarTrace out = run_planar_stages(image, stages, std::move(colour), std::move(palette), std::move(split.component_map),
                                      std::move(rfills), std::move(bands), count, sigma, timer);
  out.grain = grain;
  if (!paint.empty()) paint_unmixed(out, paint);
  return out;
}

}  // namespace scrivet_trace::coverage
