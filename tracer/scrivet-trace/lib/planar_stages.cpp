#include "tracer/scrivet-trace/lib/planar_stages.hpp"

#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/planar/aliased.hpp"
#include "tracer/scrivet-trace/planar/refine.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"

namespace scrivet_trace {

std::vector<gradient::RegionFill> fills_from_fits(std::span<const RegionFit> fits) {
  std::vector<gradient::RegionFill> out;
  out.reserve(fits.size());
  for (const auto& f : fits) out.push_back(f.fill);
  return out;
}

std::vector<gradient::Rgb> fit_colors(std::span<const RegionFit> fits) {
  const std::vector<gradient::RegionFill> fills = fills_from_fits(fits);
  return coverage::fill_colors(fills);
}

FaceSizes face_area_and_cracks(std::span<const std::uint16_t> labels, std::uint64_t width, std::uint64_t height,
                               std::uint64_t face_count) {
  FaceSizes out{std::vector<std::uint64_t>(face_count, 0), std::vector<std::uint64_t>(face_count, 0)};
  if (labels.size() < width * height) return out;
  auto& area = out.area;
  auto& cracks = out.cracks;
  // Each side between two labels counts once for either face, and each side on the picture's border
  // for its own: the same sums as looking round every pixel, at one comparison a pixel and direction.
  auto count = [&](std::uint16_t f, std::uint64_t sides) {
    if (f < face_count) cracks[f] += sides;
  };
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint16_t* row = labels.data() + y * width;
    const std::uint16_t* below = y + 1 < height ? row + width : nullptr;
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint16_t f = row[x];
      if (f < face_count) ++area[f];
      if (x + 1 < width && row[x + 1] != f) count(f, 1), count(row[x + 1], 1);
      if (below && below[x] != f) count(f, 1), count(below[x], 1);
    }
    if (width > 0) count(row[0], 1), count(row[width - 1], 1);
    if (y == 0 || y + 1 == height)
      for (std::uint64_t x = 0; x < width; ++x) count(row[x], y == 0 && y + 1 == height ? 2 : 1);
  }
  return out;
}

FaceSizes face_area_and_cracks(const planar::PlanarMap& map, std::span<const std::uint16_t> labels) {
  const std::uint64_t face_count = map.face_count;
  FaceSizes out{std::vector<std::uint64_t>(face_count, 0), std::vector<std::uint64_t>(face_count, 0)};
  const std::uint64_t n = map.width * map.height;
  if (labels.size() < n) return out;
  for (std::uint64_t i = 0; i < n; ++i)
    if (labels[i] < face_count) ++out.area[labels[i]];
  for (const planar::PlanarEdge& e : map.edges) {
    const std::uint64_t steps = e.points.empty() ? 0 : e.closed ? e.points.size() : e.points.size() - 1;
    if (e.left < face_count) out.cracks[e.left] += steps;
    if (e.right < face_count) out.cracks[e.right] += steps;
  }
  return out;
}

std::string boundaries_note(const planar::PlanarMap& map) {
  return std::to_string(map.edges.size()) + " boundaries between " + std::to_string(map.face_count) + " faces";
}

namespace {

std::vector<std::uint8_t> hairline_faces(const FaceSizes& sizes, std::uint64_t face_count,
                                         std::span<const gradient::RegionFill> fills) {
  // Twice the area over the outline length is a stroke's width; under two and a half pixels the
  // energy, which sees each outline apart, would pull both sides of a flat stroke onto each other.
  if (sizes.area.size() != face_count || sizes.cracks.size() != face_count) return {};
  const auto& area = sizes.area;
  const auto& cracks = sizes.cracks;
  std::vector<std::uint8_t> out(face_count, 0);
  for (std::uint64_t f = 0; f < face_count; ++f)
    out[f] = area[f] > 0 && 4 * area[f] < 5 * cracks[f] && f < fills.size() && fills[f].is_flat();
  return out;
}

}  // namespace

PlanarResult run_planar_stages(const coverage::FloatImage& image, const ColourTraceSettings& settings,
                               std::vector<gradient::Rgb> rgb, InkPalette palette,
                               std::vector<std::uint16_t> labels, std::vector<RegionFit> fits,
                               std::vector<std::uint64_t> region_ink, std::uint64_t face_count,
                               double noise_sigma, StageTimer& timer, std::optional<std::vector<float>> alpha_plane,
                               std::optional<std::vector<float>> face_alpha) {
  namespace progress = scrivet_core::progress;
  const std::uint64_t W = image.width, H = image.height;
  timer.lap("saddles");

  progress::stage("build_map");
  planar::PlanarMap map = planar::build_map(labels, W, H, face_count);
  timer.lap("build_map");
  progress::note([&] { return boundaries_note(map); });

  symmetry::MirrorSet mirrors = symmetry::detect_mirrors(map, labels, region_ink);
  timer.lap("symmetry_detect");

  progress::stage("refine_subpix");
  const std::vector<gradient::RegionFill> fills = fills_from_fits(fits);
  AlphaInput alpha;
  if (alpha_plane) {
    alpha.alpha_plane = std::move(alpha_plane);
    if (face_alpha && face_alpha->size() == region_ink.size()) {
      alpha.face_alpha = std::move(*face_alpha);
    } else {
      alpha.face_alpha.reserve(region_ink.size());
      for (std::uint64_t ink : region_ink) alpha.face_alpha.push_back(ink < palette.alpha.size() ? palette.alpha[ink] : 1.0f);
    }
  }
  // Counted once: the fit's hairline and thin-face reads take them too.
  FaceSizes sizes = labels.size() < W * H ? FaceSizes{} : face_area_and_cracks(map, labels);
  const std::vector<std::uint8_t> lines = hairline_faces(sizes, face_count, fills);
  // Line art drawn in clean hairlines only: in grain a thin face is noise, and on other art the
  // lattice width of a thin face is what the fill was measured on. A block-coded copy's noise is its
  // blocks', not grain.
  const bool clean_lines = noise_sigma <= regions::kCleanNoise || settings.block_coded;
  const bool line_widths = settings.hairline_art && clean_lines;
  // Quality mode reads aliased art's staircases as the rounding they are (fast mode smooths every
  // boundary alike); on it the boundary solve, which matches the render to the pixels, would draw them.
  const bool aliased = settings.aliased && !settings.fast;
  planar::refine_subpixel(map, rgb, fills, noise_sigma, settings.subpixel_flag, alpha,
                          line_widths ? std::span<const std::uint8_t>(lines) : std::span<const std::uint8_t>{});
  timer.lap("refine_subpix");

  progress::stage("refine_junc");
  planar::junctions::refine_junctions(map);
  if (aliased) planar::soften_aliased(map);
  timer.lap("refine_junc");

  progress::stage("boundary_opt");
  std::optional<boundary_opt::BoundaryOptReport> bopt;
  if (!settings.fast && !aliased && scrivet_core::env_flag_or("SCRIVET_BOPT", true))
    bopt = boundary_opt::optimize_boundaries(map, rgb, fills, {settings.budget_ms, {}}, alpha,
                                             lines);
  timer.lap("boundary_opt");
  if (bopt) {
    progress::note([&] {
      return "energy " + tl::num::fixed(bopt->initial_energy, 0) + " to " + tl::num::fixed(bopt->final_energy, 0) +
             " in " + std::to_string(bopt->iterations) + " iterations";
    });
  }
  timer.lap("decode");

  PlanarResult out;
  out.face_colors = fit_colors(fits);
  out.symmetry = mirrors.mirrors.empty() ? 0 : symmetry::enforce_mirrors(map, mirrors);
  timer.lap("symmetry");

  out.bopt = bopt;
  out.map = std::move(map);
  out.mirror_set = std::move(mirrors);
  out.palette = std::move(palette);
  out.labels = std::move(labels);
  out.face_sizes = std::move(sizes);
  out.region_ink = std::move(region_ink);
  out.fits = std::move(fits);
  out.noise_sigma = noise_sigma;
  out.line_widths = line_widths;
  out.block_coded = settings.block_coded;
  return out;
}

}  // namespace scrivet_trace
