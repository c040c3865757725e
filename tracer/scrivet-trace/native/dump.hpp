#pragma once
// The label dump: a binary PPM of each pixel's ink colour. Failures to write are ignored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tracer/scrivet-trace/color/palette.hpp"

namespace scrivet_trace::native {

std::string label_ppm(std::span<const std::uint16_t> labels, const color::Palette& palette, std::size_t width,
                      std::size_t height);
void dump_labels(const std::string& path, std::span<const std::uint16_t> labels, const color::Palette& palette,
                 std::size_t width, std::size_t height);

}  // namespace scrivet_trace::native
