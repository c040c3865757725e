#pragma once
// Absorption on RGBA pixels and inks: the thin-region and boundary-pixel clean-ups with opacity as a
// fourth channel and transparent white as the extra candidate.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/regions/regions.hpp"

namespace scrivet_trace::native {

using Quad = std::array<float, 4>;

// The ink's sRGB colour and alpha (1.0 without an alpha entry).
std::vector<Quad> ink_colours(const color::Palette& palette);

regions::BlendFit blend_fit_rgba(const Quad& pixel, std::span<const Quad> candidates);
std::uint64_t absorb_thin_regions(std::span<std::uint16_t> labels, std::span<const Quad> pixels, std::size_t width,
                                  std::size_t height, std::span<const Quad> inks, double sigma);
std::uint64_t reassign_boundary_pixels(std::span<std::uint16_t> labels, std::span<const Quad> pixels, std::size_t width,
                                       std::size_t height, std::span<const Quad> inks, double sigma);
// Stay (none) or move to a label, against one pass's snapshot.
std::optional<std::uint16_t> reassign_pixel(std::span<const std::uint16_t> snapshot, std::span<const Quad> pixels,
                                            std::size_t width, std::size_t height, std::span<const Quad> inks, float tau,
                                            std::size_t i);

}  // namespace scrivet_trace::native
