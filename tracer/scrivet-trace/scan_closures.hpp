#pragma once
// Per-element tests used inside the centerline tracer's scans.
#include <cstddef>
#include <span>
#include <vector>

namespace scrivet_trace::centerline {

// Ascending indices i in [begin, end) with m <= s[i] <= total - m.
std::vector<std::size_t> inner_points(std::span<const double> s, double m, double total, std::size_t begin,
                                      std::size_t end);

}  // namespace scrivet_trace::centerline
