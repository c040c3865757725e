// The native-alpha colour driver: translucent inks, pair-distance labels, RGBA absorption,
// opacity-aware band merging and fades.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/coverage/denoise.hpp"
#include "tracer/scrivet-trace/coverage/fill_summary.hpp"
#include "tracer/scrivet-trace/diag.hpp"
#include "tracer/scrivet-trace/gradient.hpp"
#include "tracer/scrivet-trace/gradient/bands.hpp"
#include "tracer/scrivet-trace/gradient/carve.hpp"
#include "tracer/scrivet-trace/native/fill_routines.hpp"
#include "tracer/scrivet-trace/native/absorb.hpp"
#include "tracer/scrivet-trace/native/fades.hpp"
#include "tracer/scrivet-trace/native/native.hpp"
#include "tracer/scrivet-trace/native/outline.hpp"
#include "tracer/scrivet-trace/native/pairs.hpp"
#include "tracer/scrivet-trace/parallel.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"
#include "tracer/scrivet-trace/regularize/regularize.hpp"

namespace scrivet_trace::native {
namespace {

// The inside shares under which a piece counts as thin: for the ridge raise, and for the corner bridges
// as in opaque line art.
constexpr double kAlphaLineInside = 0.3;
constexpr double kHairlineInside = 0.1;
// The ink share from which a pixel joining two pieces of an alpha line takes the line's ink.
constexpr double kAlphaJoinShare = 0.25;
// A pixel's or an ink's own colour is read from this opacity up (fainter, it is mostly rounding), and an
// ink within the reach (OKLab) has the pixel's colour. The reach is wide: undone from over white, a faint
// ink of a black shadow reads as a near-black 0.13 away from black; black text's dark green lay 0.34 away.
constexpr float kOwnColourAlpha = 0.1f;
constexpr float kOwnColourReach = 0.25f;

// The per-ink flags of `built` for the inks `kept` keeps of it, in order (kept is built without some).
std::vector<std::uint8_t> kept_flags(const color::Palette& built, const color::Palette& kept,
                                     std::span<const std::uint8_t> flags) {
  std::vector<std::uint8_t> out(kept.oklab.size(), 0);
  for (std::size_t k = 0, j = 0; k < built.oklab.size() && j < out.size(); ++k)
    if (built.oklab[k] == kept.oklab[j] && built.alpha_of(k) == kept.alpha_of(j)) out[j++] = k < flags.size() ? flags[k] : 0;
  return out;
}

struct OwnColours {
  std::vector<Rgb> own;
  std::vector<std::uint8_t> firm;  // read from kOwnColourAlpha up
};

OwnColours own_colours(const color::Palette& palette) {
  OwnColours o;
  for (std::size_t k = 0; k < palette.oklab.size(); ++k) {
    o.own.push_back(own_colour(palette.srgb.at(k), palette.alpha_of(k)));
    // A faint ink's colour is its rounding as much as a faint pixel's: it is never ruled out.
    o.firm.push_back(palette.alpha_of(k) >= kOwnColourAlpha ? 1 : 0);
  }
  return o;
}

// Whether the pixel is translucent and some firm ink has its own colour (then `mine`).
bool has_own_ink(const OwnColours& o, const Rgb& over_white, float alpha, Rgb& mine) {
  if (!(alpha >= kOwnColourAlpha && alpha < 0.999f)) return false;
  mine = own_colour(over_white, alpha);
  for (std::size_t k = 0; k < o.own.size(); ++k)
    if (o.firm[k] && color::oklab_distance(mine, o.own[k]) < kOwnColourReach) return true;
  return false;
}

bool off_colour(const OwnColours& o, const Rgb& mine, std::size_t k) {
  return k < o.own.size() && o.firm[k] && !(color::oklab_distance(mine, o.own[k]) < kOwnColourReach);
}

// The ridge raises read the look alone: a faint pixel of black text on the clear ground went to a
// half-opaque dark green it lay a blend towards, which none of its neighbours held. Such a raise from a
// faint ink is taken back; one to a neighbour's ink joins its pieces, and a pixel between two inks
// (a fill's edge at its outline) has no colour of its own to keep.
void keep_own_colours(std::span<std::uint16_t> labels, std::span<const std::uint16_t> before, std::size_t w,
                      std::size_t h, std::span<const Rgb> colour, std::span<const float> alpha, const OwnColours& own) {
  const std::size_t n = std::min({w * h, labels.size(), before.size(), colour.size(), alpha.size()});
  for (std::size_t i = 0; i < n; ++i) {
    Rgb mine{};
    if (labels[i] == before[i] || before[i] >= own.firm.size() || own.firm[before[i]] ||
        !has_own_ink(own, colour[i], alpha[i], mine) || !off_colour(own, mine, labels[i]))
      continue;
    const std::size_t x = i % w, y = i / w;
    bool held = false;
    for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, h - 1) && !held; ++yy)
      for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, w - 1) && !held; ++xx)
        held = before[yy * w + xx] == labels[i];
    if (!held) labels[i] = before[i];
  }
}

}  // namespace

std::vector<std::uint16_t> label_pixels(std::span<const Rgb> colour, std::span<const float> alpha,
                                        const color::Palette& palette) {
  const std::size_t n = std::min(colour.size(), alpha.size());
  std::vector<std::uint16_t> labels(n, 0);
  std::vector<ColourPair> inks;
  for (std::size_t k = 0; k < palette.oklab.size(); ++k) inks.push_back(ink_pair(palette, k));
  if (inks.empty()) return labels;
  const OwnColours own = own_colours(palette);
  for_each_repeat(
      n, 4096,
      [&](std::size_t i) { return same_pixel(colour, alpha, i); },
      [&](std::size_t i) {
        const ColourPair p = pixel_pair(colour[i], alpha[i]);
        // A translucent pixel goes to an ink of its own colour (or a faint one) before one of its look:
        // the pair distance weighs colour and opacity at once, and black text at a third of its ink went
        // to a half-opaque dark green, nearer in look than black's own coverage shades.
        Rgb mine{};
        const bool own_only = has_own_ink(own, colour[i], alpha[i], mine);
        float best = std::numeric_limits<float>::infinity();
        std::uint16_t bi = 0;
        for (std::size_t k = 0; k < inks.size(); ++k) {
          if (own_only && off_colour(own, mine, k)) continue;
          const float d = pair_distance(p, inks[k]);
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

PlanarTrace trace_native_alpha(const coverage::FloatImage& image, const ColourTraceSettings& settings,
                               std::span<const float> alpha, coverage::OverWhite* over_white) {
  namespace progress = scrivet_core::progress;
  using tl::num::fixed;
  const std::size_t W = image.width, H = image.height, n = W * H;
  const bool given = over_white && over_white->fit(std::min(n, image.data.size() / 4));
  const std::vector<Rgb> colour =
      given ? std::move(over_white->colour) : coverage::composite_over(image, Rgb{1, 1, 1}, 0, n);
  const std::vector<float> luma = given ? std::move(over_white->luma) : coverage::luma_plane(colour);
  double sigma = coverage::sigma_noise(luma, luma.size(), W, H);
  StageTimer timer;
  progress::stage("palette");
  const double edge = coverage::edge_width(colour, colour.size(), W, H);
  // Past the edge width's gate the ringing has nothing left to tell.
  const bool told = settings.lossy_hint || edge > 1.75;
  const double ring = told && !diag_enabled() ? 0.0 : coverage::ringing(colour, colour.size(), W, H, luma);
  const double gate = std::min(W, H) >= 256 ? 0.05 : 0.12;
  const bool artefacts = edge > 1.75 || settings.lossy_hint || ring > gate;
  const bool soft = artefacts || sigma > coverage::kNoisy;
  const float noise_guard = coverage::palette_noise_guard(artefacts, sigma), same_ink = soft ? 5.0f : 1.5f;
  if (diag_enabled())
    diag_line("intake", "native alpha: w=" + std::to_string(W) + " h=" + std::to_string(H) + " edge_width=" +
                            fixed(edge, 3) + " ringing=" + fixed(ring, 4) + " soft=" + (soft ? "true" : "false"));
  const double log_scale = color::log_scale_for(W, H);
  std::vector<std::uint8_t> line_inks;
  color::Palette palette = build_palette(colour, alpha, W, H, settings.merge_distance, settings.max_colours,
                                         color::NoiseParams{sigma, log_scale, noise_guard, same_ink}, &line_inks);
  const color::Palette built = palette;
  // Clean line art in one ink, anti-aliased in its alpha: its translucent shades are the ink's coverage.
  // Taken as inks of their own they cut each line into pieces of four opacities that met end to end,
  // each a face, and the lines came out in dashes. That art, and any in one ink on the clear ground, is
  // lines and shapes of one ink whose faint pixels are the ink's, as on an opaque picture.
  const bool clean = sigma <= regions::kCleanNoise;
  if (clean && settings.hairline_art) palette = without_coverage_shades(palette);
  const std::vector<std::uint8_t> kept_line_inks = kept_flags(built, palette, line_inks);
  std::size_t visible_inks = 0;
  for (std::size_t k = 0; k < palette.size(); ++k) visible_inks += palette.alpha_of(k) > 0.005f ? 1 : 0;
  // An outline drawn at partial opacity (a fill's edge) is such a line too, and thinner than a pixel: the
  // pixels between two of its steps show none of its ink, and unjoined it came out in dashes.
  const bool outline_ink = std::find(line_inks.begin(), line_inks.end(), 1) != line_inks.end();
  const bool alpha_lines = clean && (settings.hairline_art || visible_inks == 1 || outline_ink);
  timer.lap("palette");
  const bool gradients = settings.gradients;

  progress::stage("labels");
  std::vector<std::uint16_t> labels = label_pixels(colour, alpha, palette);
  if (soft) sigma = std::max(sigma, std::min(regularize::residual_sigma(colour, labels, W, H, palette), 8.0 / 255.0));
  timer.lap("labels");

  progress::stage("despeckle");
  // In clean art a one-pixel diagonal line is a line, as on an opaque picture, not specks; and a speck
  // joins the neighbour whose ink lies nearest its own, not the most touched: a translucent line's
  // pixels labelled in its ink and its shades in turn each went to the clear ground round them.
  const std::span<const Rgb> stroke_inks = clean ? std::span<const Rgb>(palette.oklab) : std::span<const Rgb>{};
  regions::despeckle(labels, W, H, settings.min_region, clean, false, stroke_inks);
  timer.lap("despeckle");

  progress::stage("blend_absorb");
  if (!scrivet_core::env_flag("SCRIVET_NO_ABSORB")) {
    const std::size_t m = std::min(colour.size(), alpha.size());
    std::vector<Quad> px(m);
    for (std::size_t i = 0; i < m; ++i) px[i] = {colour[i][0], colour[i][1], colour[i][2], std::clamp(alpha[i], 0.0f, 1.0f)};
    const std::vector<Quad> inks = ink_colours(palette);
    const std::uint64_t a = absorb_thin_regions(labels, px, W, H, inks, sigma);
    const std::uint64_t b = reassign_boundary_pixels(labels, px, W, H, inks, sigma);
    if (a + b > 0) regions::despeckle(labels, W, H, settings.min_region, clean, false, stroke_inks);
  }
  // A line drawn between pixel centres leaves pixels under half its ink, which the labels give to the
  // clear ground (as on an opaque picture); only pieces with a third of their pixels inside give a
  // light pixel up, so a line keeps a faint pixel where two lines run close.
  // Where such a line fades to a quarter of its ink between two of its pieces the pixel is still the
  // line's: its opacity is the ink's coverage there (a faint stroke came out in dashes).
  const bool raises = alpha_lines || (clean && outline_ink);
  std::vector<std::uint16_t> before_raise;
  if (raises) before_raise = labels;
  if (alpha_lines)
    regions::raise_ridge_pixels(labels, colour, palette.srgb, W, H, kAlphaLineInside, true, 0, regions::kRidgeShare,
                                nullptr, kAlphaJoinShare);
  // An outline thinner than a pixel: where its ink falls between two pixels, the one holding more of it.
  if (clean && outline_ink) raise_outline_ridges(labels, colour, W, H, palette, kept_line_inks);
  if (raises) keep_own_colours(labels, before_raise, W, H, colour, alpha, own_colours(palette));
  timer.lap("blend_absorb");

  progress::stage("merge_bands");
  std::vector<gradient::ScoredFill> scored;
  std::vector<std::size_t> fill_labels;
  if (gradients) {
    const gradient::regions::PairFilter like_opacity = [&](std::uint16_t a, std::uint16_t b) {
      return same_opacity(palette, a, b);
    };
    auto merged = gradient::bands::merge_bands(labels, colour, W, H, palette.srgb, sigma, log_scale,
                                               settings.merge_deadline, like_opacity, coverage::grad_regions());
    scored = std::move(merged.fills);
    fill_labels = std::move(merged.fill_labels);
  }
  timer.lap("merge_bands");

  progress::stage("carve");
  if (gradients && !scrivet_core::env_flag("SCRIVET_NO_CARVE"))
    gradient::carve::carve_residuals(labels, colour, W, H, palette.srgb, scored, fill_labels, sigma, log_scale,
                                     std::max<std::uint64_t>(settings.min_region, 2));
  timer.lap("carve");
  std::vector<FillFit> fills;
  for (const auto& f : scored) fills.push_back({f.fill, f.chi2, f.complexity, f.cost});
  std::vector<std::uint64_t> remap(fill_labels.begin(), fill_labels.end());

  progress::stage("fades");
  std::vector<std::optional<Fade>> fades;
  if (gradients)
    fades = detect_fades(labels, fills, remap, colour, alpha, W, H, palette, sigma, log_scale);
  timer.lap("fades");

  progress::stage("split");
  // Two pieces of a line that meet at a corner are joined, as on an opaque picture.
  if (alpha_lines) regions::bridge_corner_contacts(labels, colour, W, H, outline_ink, kHairlineInside);
  regions::RegionSplit split = regions::split_regions(labels, W, H);
  timer.lap("split");

  std::vector<std::uint64_t> bands = coverage::region_bands(split.component_labels, remap);
  std::vector<FillFit> rfills = coverage::region_fills(split.component_labels, fills, palette);
  std::vector<std::optional<Fade>> region_fades = gradient::fades_for_sources(split.component_labels, fades);
  std::vector<float> region_opacities = native::region_opacities(region_fades, bands, palette.alpha);
  const std::uint64_t count = split.component_labels.size();
  PlanarTrace out = run_planar_stages(image, settings, colour, std::move(palette), std::move(split.component_map),
                                      std::move(rfills), std::move(bands), count, sigma, timer,
                                      std::vector<float>(alpha.begin(), alpha.end()), std::move(region_opacities));
  if (out.region_ink.size() == region_fades.size()) out.extra = std::move(region_fades);
  return out;
}

}  // namespace scrivet_trace::native
