#pragma once
// Residual carving: small features a fitted ramp cannot explain become flat regions of their own,
// and the regions they were cut from are refitted without them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/gradient.hpp"
#include "tracer/scrivet-trace/gradient/evidence.hpp"

namespace scrivet_trace::gradient::carve {

std::size_t carve_residuals(std::span<std::uint16_t> labels, std::span<const Rgb> image, std::size_t width,
                            std::size_t height, std::span<const Rgb> palette_colours, std::vector<ScoredFill>& fills,
                            std::vector<std::size_t>& fill_labels, double sigma, double lambda, std::size_t min_size);

std::vector<Rgb> region_colours(std::span<const Rgb> palette_colours, const std::vector<ScoredFill>& fills);
bool is_interior(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height, std::size_t i);
std::vector<bool> pure_mask(std::vector<evidence::BlendPartners> table);
std::vector<float> channel_values(const std::vector<std::size_t>& pixels, std::span<const Rgb> image, int channel);
std::vector<std::size_t> region_pixels(std::span<const std::uint16_t> labels, std::uint16_t label);
bool label_is(std::span<const std::uint16_t> labels, std::size_t target, std::size_t i);

}  // namespace scrivet_trace::gradient::carve
