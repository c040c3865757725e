#pragma once
// The gradient debug report: how the regions inside a pixel window were fitted after band merging
// and what merging each with a neighbour would give. It only prints.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/gradient.hpp"
#include "tracer/scrivet-trace/gradient/regions.hpp"

namespace scrivet_trace::gradient::debug {

// The window (pixel box x0..x1, y0..y1) and the merge state to report on, all borrowed for the call;
// `union_fit` fits the union of two regions.
struct ReportInput {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::size_t width = 0;
  const std::vector<std::vector<std::size_t>>* pixels = nullptr;
  const std::vector<bool>* alive = nullptr;
  const std::vector<ScoredFill>* fills = nullptr;
  const std::vector<regions::CountMap>* neighbours = nullptr;
  std::span<const Rgb> image;
  std::function<ScoredFill(std::uint32_t, std::uint32_t)> union_fit;
};

// Writes the report to stderr.
void report_window(const ReportInput& in);

}  // namespace scrivet_trace::gradient::debug
