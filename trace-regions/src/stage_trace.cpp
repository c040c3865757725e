#include "trace-regions/src/stage_trace.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/env.hpp"
#include "common/numbers.hpp"

namespace trace_regions {

StageTrace::StageTrace(std::string_view stage) : stage_(stage) {
  on_ = tl::env::get("OSTREL_REGIONS_TRACE").has_value();
  clock_gettime(CLOCK_MONOTONIC, &prev_);
}

void StageTrace::step(std::string_view label) {
  if (!on_) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double a = static_cast<double>(prev_.tv_sec) + static_cast<double>(prev_.tv_nsec) / 1e9;
  const double b = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  prev_ = now;
  const auto ms = static_cast<std::int64_t>(std::nearbyint((b - a) * 1000.0));
  std::string line(stage_);
  line += ' ';
  line += label;
  line += ": ";
  line += tl::num::integer(ms);
  line += " ms\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace trace_regions
