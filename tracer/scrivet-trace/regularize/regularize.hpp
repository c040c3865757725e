#pragma once
// Residual noise and its spatial incoherence in a fresh labelling, against the inks' sRGB colours.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tracer/scrivet-trace/color/palette.hpp"

namespace scrivet_trace::regularize {

using Rgb = color::Rgb;

inline constexpr double kFloor = 0.5 / 255.0;
inline constexpr double kCeiling = 8.0 / 255.0;

// In [0.5/255, 8/255]. Every label must have an sRGB colour.
double residual_sigma(std::span<const Rgb> colour, std::span<const std::uint16_t> labels, std::size_t width,
                      std::size_t height, const color::Palette& palette);
// In 8-bit levels; 0 when the image is too small or too few flat crosses exist.
double incoherence(std::span<const Rgb> colour, std::span<const std::uint16_t> labels, std::size_t width,
                   std::size_t height, const color::Palette& palette);

}  // namespace scrivet_trace::regularize
