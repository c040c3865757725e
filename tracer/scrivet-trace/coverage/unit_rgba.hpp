#pragma once
// RGBA bytes of the caller as unit floats.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace scrivet_trace::coverage {

// The first min(count, size) bytes as unit floats (byte / 255).
std::vector<float> unit_floats_from_bytes(std::span<const std::uint8_t> bytes, std::size_t count);

}  // namespace scrivet_trace::coverage
