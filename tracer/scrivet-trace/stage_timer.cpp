/*
 * Measures the time between successive laps: each lap reports the time since the last one, or
 * since construction, then restarts the clock.
 */
#include "tracer/scrivet-trace/stage_timer.hpp"

#include <cstdio>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"

namespace scrivet_trace {

StageTimer::StageTimer()
    : started_(std::chrono::steady_clock::now()), timing_(scrivet_core::env_flag("SCRIVET_TIMING")) {}

std::string StageTimer::timing_line(std::string_view name, double ms) {
  std::string line = "  [t] ";
  line += name;
  // The guard matters because the subtraction is unsigned and would wrap for a longer name, which
  // is instead printed whole.
  if (name.size() < 16) line.append(16 - name.size(), ' ');
  line += ' ';
  std::string num = tl::num::fixed(ms, 1);
  if (num.size() < 9) line.append(9 - num.size(), ' ');
  line += num;
  line += " ms\n";
  return line;
}

void StageTimer::lap(std::string_view name) {
  double ms = scrivet_core::elapsed_ms(started_);
  if (timing_) {
    // One write, so concurrent output of this process does not split the line.
    std::string line = timing_line(name, ms);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  scrivet_core::progress::record_duration(name, ms);
  // Restarted last, so time spent printing and recording is charged to no lap.
  started_ = std::chrono::steady_clock::now();
}

}  // namespace scrivet_trace
