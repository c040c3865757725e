/*
 * Scales at most `count` leading bytes to floats between 0 and 1, stopping early when the span is
 * shorter; 255 becomes 1.0 and 0 stays 0.0.
 */
#include "tracer/scrivet-trace/coverage/unit_rgba.hpp"

#include <algorithm>

#include "tracer/scrivet-core/big_buffer.hpp"

namespace scrivet_trace::coverage {

std::vector<float> unit_floats_from_bytes(std::span<const std::uint8_t> bytes, std::size_t count) {
  std::size_t n = std::min(count, bytes.size());
  std::vector<float> out;
  scrivet_core::reserve_big(out, n);
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(bytes[i]) / 255.0f;
  return out;
}

}  // namespace scrivet_trace::coverage
