#pragma once
// Fill and opacity routines of the native (translucent) colour driver that the gradient passes use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/gradient/eval.hpp"

namespace scrivet_trace::native {

// (0, c0), mids..., (1, c1); one stop (0, colour) for a flat fill.
std::vector<gradient::GradientStop> fill_stop_list(const gradient::RegionFill& fill);
// Same kind and geometry with colours taken in order from `colours` (at least stop count + 2).
gradient::RegionFill recolour_fill(const gradient::RegionFill& fill, const std::vector<gradient::Rgb>& colours);
// Least opacity of the opacity fill (first channel), from 1.0, NaN skipped.
float fade_min_opacity(const gradient::FadePair& fade);
std::vector<float> region_opacities(const std::vector<std::optional<gradient::FadePair>>& fades,
                                    const std::vector<std::size_t>& palette_entry,
                                    const std::vector<float>& opacities);
// Two labels may merge when their palette opacities differ by less than 0.05.
bool same_opacity(const color::Palette& palette, std::size_t a, std::size_t b);
bool label32_is(std::span<const std::uint32_t> labels32, std::uint32_t target, std::size_t i);

}  // namespace scrivet_trace::native
