#pragma once
// The colour-region drivers' entry: fast traces go to the fast driver, images with real transparency
// and native alpha to the native-alpha driver, everything else through the composited flow.
#include <optional>
#include <span>

#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/lib/planar_stages.hpp"
#include "tracer/scrivet-trace/trace_types.hpp"

namespace scrivet_trace::coverage {

// `over_white` (image.hpp) is taken over by the composited and native-alpha flows.
PlanarTrace trace_colour_regions(const FloatImage& image, const ColourTraceSettings& settings,
                                 std::optional<std::span<const float>> alpha, OverWhite* over_white = nullptr);

// The composited flow alone (the coverage driver).
PlanarTrace trace_composited(const FloatImage& image, const ColourTraceSettings& settings,
                             std::optional<std::span<const float>> alpha, OverWhite* over_white = nullptr);

// Whether the native-alpha driver applies: on, a plane of width * height values, one below 0.999.
bool native_alpha_applies(const FloatImage& image, const ColourTraceSettings& settings,
                          std::optional<std::span<const float>> alpha);

// max(0.25 * time_budget * 1000, 50) ms, the merge deadline 0.6 * time_budget after `start` and the
// budget's end time_budget after it; all absent for a budget of 0 or less.
void set_time_budget(ColourTraceSettings& settings, double time_budget_s,
                     std::chrono::steady_clock::time_point start);
// max(min_area, 1) truncated, saturating.
std::uint64_t min_region_of(double min_area);

// Labels each pixel with the nearest ink (OKLab); the first of equally near inks; 0 without inks.
std::vector<std::uint16_t> label_pixels(std::span<const Rgb> colour, const color::Palette& palette);
// label_pixels on the pixels' OKLab plane.
std::vector<std::uint16_t> label_oklab(std::span<const Rgb> oklab, const color::Palette& palette);

// The band of each region (remap[label] or the label) and its fill (fills[label] or flat ink colour).
std::vector<std::uint64_t> region_bands(std::span<const std::uint64_t> component_labels,
                                        std::span<const std::uint64_t> remap);
std::vector<FillFit> region_fills(std::span<const std::uint64_t> component_labels, std::span<const FillFit> fills,
                                  const color::Palette& palette);

// Share of the pixels lying over half the merge distance from their ink (OKLab, `inks[label]`) in a
// smooth field: their four neighbours are all within that of them, so they are no blend of an edge.
// Flat art keeps under 0.05 there, in noise and soft anti-aliasing too; the smooth wallpaper has 0.19,
// photos 0.1 to 0.35. Over kToneShare a picture is read as continuous tone.
double smooth_between_inks(std::span<const Rgb> oklab, std::span<const std::uint16_t> labels, std::size_t w,
                           std::size_t h, std::span<const Rgb> inks, float merge);
inline constexpr double kToneShare = 0.06;

// grad_regions: SCRIVET_GRAD_REGIONS, default on, read once per process.
bool grad_regions();

}  // namespace scrivet_trace::coverage

namespace scrivet_trace::fast {
// The fast colour driver, defined by the fast tracer.
PlanarTrace trace_fast(const coverage::FloatImage& image, const ColourTraceSettings& settings,
                       std::optional<std::span<const float>> native_alpha,
                       std::optional<std::span<const float>> plain_alpha);
}  // namespace scrivet_trace::fast
