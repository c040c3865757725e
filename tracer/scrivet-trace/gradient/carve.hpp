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

// Cuts up to 64 connected features of pixels the fits leave unexplained (each of at least
// max(min_size, 4) pixels) out of their regions: each gets a new label, a flat fill of its median colour appended to
// `fills` and the nearest palette ink (else its region) appended to `fill_labels`; the regions cut are
// refitted. How many were cut. Maps shorter than width × height throw std::logic_error.
std::size_t carve_residuals(std::span<std::uint16_t> labels, std::span<const Rgb> image, std::size_t width,
                            std::size_t height, std::span<const Rgb> palette_colours, std::vector<ScoredFill>& fills,
                            std::vector<std::size_t>& fill_labels, double sigma, double lambda, std::size_t min_size);

// Per fill: its palette colour while there is one, else its flat colour or the mean of its ends.
std::vector<Rgb> region_colours(std::span<const Rgb> palette_colours, const std::vector<ScoredFill>& fills);
// Whether pixel i and its four neighbours share a label; pixels on the image's edge never are.
bool is_interior(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height, std::size_t i);
// 1 where the pixel is no blend (slot 0 holds NO_PARTNER), else 0; the table is consumed.
std::vector<std::uint8_t> pure_mask(std::vector<evidence::BlendPartners> table);
// One channel of the image at each pixel, in order.
std::vector<float> channel_values(const std::vector<std::size_t>& pixels, std::span<const Rgb> image, int channel);
// The pixels of one label, ascending.
std::vector<std::size_t> region_pixels(std::span<const std::uint16_t> labels, std::uint16_t label);
// Whether pixel i has label `target`; an index outside the map throws std::out_of_range.
bool label_is(std::span<const std::uint16_t> labels, std::size_t target, std::size_t i);

}  // namespace scrivet_trace::gradient::carve
