#include <algorithm>

#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/fast/bands.hpp"
#include "tracer/scrivet-trace/fast/faces.hpp"
#include "tracer/scrivet-trace/fast/palette.hpp"

namespace scrivet_trace::fast::faces {

void trace_fast(const coverage::FloatImage& image, const ColourRunSettings& settings,
                std::optional<std::span<const float>> native_alpha, std::optional<std::span<const float>> cutout,
                const PlanarStages& planar_stages) {
  namespace progress = scrivet_core::progress;
  const std::size_t width = image.width, height = image.height, n = width * height;
  std::vector<Rgb> composited = coverage::composite_over(image, {1, 1, 1}, 0, n);
  StageTimer timer;

  progress::stage("palette");
  palette::FastPalette fp = palette::build_palette(composited, native_alpha, width, height, settings.merge,
                                                   settings.colors);
  std::vector<std::uint16_t> ink = std::move(fp.labels);
  InkPalette inks = fp.inks();
  if (settings.cutout && cutout && cutout->size() == ink.size())
    color::split_alpha_modes(ink, ink.size(), inks, *cutout, cutout->size());
  timer.lap("palette");

  progress::stage("slivers");
  {
    const std::vector<PixelFeature> px = palette::par_pixel_features(composited, native_alpha, 0, n);
    const std::vector<PixelFeature> fe = front::ink_features(inks);
    snap_thin_pixels(ink, px, fe, width, height);
    split_thin_components(ink, px, fe, width, height);
    merge_twin_inks(ink, fe, width, height);
  }
  timer.lap("slivers");

  progress::stage("despeckle");
  despeckle(ink, width, height, speck_threshold(n, settings.min_area));
  timer.lap("despeckle");

  progress::stage("split");
  SplitRegions regions = split_regions(ink, width, height);
  timer.lap("split");

  progress::stage("ramps");
  std::vector<gradient::ScoredFill> fits;
  fits.reserve(regions.region_ink.size());
  for (const auto i : regions.region_ink) {
    gradient::ScoredFill f;
    f.fill = gradient::RegionFill::flat(i < inks.srgb.size() ? inks.srgb[i] : Rgb{0, 0, 0});
    f.chi2 = 0;
    f.complexity = 3;
    f.cost = 0;
    fits.push_back(std::move(f));
  }
  if (settings.gradients && !native_alpha)
    bands::fit_ramps(composited, width, height, inks, regions.labels, fits, regions.region_ink);
  timer.lap("ramps");

  std::optional<std::vector<float>> opacities;
  if (native_alpha) {
    opacities.emplace();
    for (const auto i : regions.region_ink) opacities->push_back(inks.alpha_of(i));
  }
  if (!planar_stages) return;
  PlanarHandover h;
  h.image = &image;
  h.settings = &settings;
  h.composited = std::move(composited);
  h.palette = std::move(inks);
  h.region_count = regions.region_ink.size();
  h.region_labels = std::move(regions.labels);
  h.region_fits = std::move(fits);
  h.region_ink = std::move(regions.region_ink);
  h.timer = &timer;
  if (native_alpha) h.native_alpha.emplace(native_alpha->begin(), native_alpha->end());
  h.region_opacities = std::move(opacities);
  planar_stages(std::move(h));
}

}  // namespace scrivet_trace::fast::faces
