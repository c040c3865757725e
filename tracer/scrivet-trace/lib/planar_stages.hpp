#pragma once
// The planar stages: the common tail of every colour trace. A region label map with its palette and
// fills becomes a planar map whose boundaries are refined against the image.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tracer/scrivet-trace/boundary_opt/boundary_opt.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/planar.hpp"
#include "tracer/scrivet-trace/stage_timer.hpp"
#include "tracer/scrivet-trace/symmetry/symmetry.hpp"
#include "tracer/scrivet-trace/trace_types.hpp"

namespace scrivet_trace {

using InkPalette = color::Palette;

// Each face's pixel count and the number of its pixel sides that border another face or the image's
// edge: twice the one over the other is the width of a stroke-like face.
struct FaceSizes {
  std::vector<std::uint64_t> area, cracks;
};

struct PlanarResult {
  std::optional<boundary_opt::BoundaryOptReport> bopt;
  planar::PlanarMap map;
  symmetry::MirrorSet mirror_set;
  InkPalette palette;
  std::vector<std::uint16_t> labels;
  // The faces' sizes in `labels` (face_area_and_cracks'), where the stages counted them.
  FaceSizes face_sizes;
  std::vector<std::uint64_t> region_ink;  // the colour drivers' region bands
  std::vector<RegionFit> fits;
  std::vector<gradient::Rgb> face_colors;
  // Empty here; the native colour driver puts one optional fade per region in it.
  std::vector<std::optional<gradient::FadePair>> extra;
  std::uint64_t symmetry = 0;
  double noise_sigma = 0;
  // The image's own noise where the stages ran at another sigma (fast mode's fixed one).
  std::optional<double> image_noise;
  // Whether the hairline faces' sides took the width their coverage sums to.
  bool line_widths = false;
  // The picture's own noise (not a lossy copy's artefacts) lies past the clean art's.
  bool grain = false;
  // The picture is a block-coded (JPEG) copy: its noise is the blocks'.
  bool block_coded = false;
  // Fast mode read the grain as line art (by quality mode's rules): its boundaries keep the plain fit.
  bool grain_lines = false;
};
using PlanarTrace = PlanarResult;

FaceSizes face_area_and_cracks(std::span<const std::uint16_t> labels, std::uint64_t width, std::uint64_t height,
                               std::uint64_t face_count);
// The same from the planar map of these labels, before its points move off the lattice: each of its
// boundaries' steps is one side between its two faces.
FaceSizes face_area_and_cracks(const planar::PlanarMap& map, std::span<const std::uint16_t> labels);

PlanarResult run_planar_stages(const coverage::FloatImage& image, const ColourTraceSettings& settings,
                               std::vector<gradient::Rgb> rgb, InkPalette palette,
                               std::vector<std::uint16_t> labels, std::vector<RegionFit> fits,
                               std::vector<std::uint64_t> region_ink, std::uint64_t face_count,
                               double noise_sigma, StageTimer& timer,
                               std::optional<std::vector<float>> alpha_plane = std::nullopt,
                               std::optional<std::vector<float>> face_alpha = std::nullopt);

std::vector<gradient::RegionFill> fills_from_fits(std::span<const RegionFit> fits);
// A flat fill's colour, else the mean of the start and end colours.
std::vector<gradient::Rgb> fit_colors(std::span<const RegionFit> fits);

// "<E> boundaries between <F> faces".
std::string boundaries_note(const planar::PlanarMap& map);

}  // namespace scrivet_trace
