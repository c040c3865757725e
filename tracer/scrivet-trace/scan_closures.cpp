/*
 * Picks the indices whose value lies at least m inside both ends of 0 to total; a NaN value fails
 * the test.
 */
#include "tracer/scrivet-trace/scan_closures.hpp"

#include <algorithm>

namespace scrivet_trace::centerline {

std::vector<std::size_t> inner_points(std::span<const double> s, double m, double total, std::size_t begin,
                                      std::size_t end) {
  std::vector<std::size_t> out;
  // An end past the data is cut back here, so no index reads outside s.
  end = std::min(end, s.size());
  for (std::size_t i = begin; i < end; ++i)
    if (m <= s[i] && s[i] <= total - m) out.push_back(i);
  return out;
}

}  // namespace scrivet_trace::centerline
