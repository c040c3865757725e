/*
 * Prints the time between successive steps to standard error, using a monotonic clock that
 * wall-clock changes do not affect.
 */
#include "trace-regions/src/stage_trace.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/env.hpp"
#include "common/numbers.hpp"

namespace trace_regions {

// The stage name is kept as a view, so its text must outlive the object.
StageTrace::StageTrace(std::string_view stage) : stage_(stage) {
  on_ = tl::env::get("OSTREL_REGIONS_TRACE").has_value();
  clock_gettime(CLOCK_MONOTONIC, &prev_);
}

std::int64_t elapsed_ms(const timespec& prev, const timespec& now) {
  // The difference first, then seconds plus nanoseconds: two large readings subtracted as doubles
  // lose the nanoseconds that decide a half millisecond.
  std::int64_t sec = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(prev.tv_sec);
  std::int64_t nsec = static_cast<std::int64_t>(now.tv_nsec) - static_cast<std::int64_t>(prev.tv_nsec);
  // Borrows a second: from 1.9 s to 2.1 s the parts are 1 s and -800,000,000 ns, which become 0 s
  // and 200,000,000 ns, or 200 ms.
  if (nsec < 0) sec -= 1, nsec += 1'000'000'000;
  const double seconds = static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
  return static_cast<std::int64_t>(std::nearbyint(seconds * 1000.0));
}

void StageTrace::step(std::string_view label) {
  if (!on_) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = elapsed_ms(prev_, now);
  // The clock reading taken before the output becomes the new start, so the time spent writing
  // this line counts towards the next step.
  prev_ = now;
  std::string line(stage_);
  line += ' ';
  line += label;
  line += ": ";
  line += tl::num::integer(ms);
  line += " ms\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace trace_regions
