// Many solves at once: each job is `solve_cmy` of its own, so every result is that solve's.
#include <algorithm>

#include "engine/color/generic.hpp"

namespace tindrel_color::cms::generic {

void solve_cmy_lanes(const GenericCmykModel& m, std::span<const SolveJob> jobs, std::span<std::array<float, 3>> out,
                     bool) {
  const std::size_t n = std::min(jobs.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = solve_cmy(m, jobs[i].target, jobs[i].k, jobs[i].start);
}

void lab_to_cmyk_many(const GenericCmykModel& m, std::span<const Lab3> labs, std::span<Cmyk4> out, bool) {
  const std::size_t n = std::min(labs.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = lab_to_cmyk(m, labs[i]);
}

}  // namespace tindrel_color::cms::generic
