#pragma once
// Times a driver's stages: each lap prints a timing line under SCRIVET_TIMING and records its duration
// in the installed progress history. One timer per driver run, on the driver's thread.
#include <string>
#include <string_view>

#include "tracer/scrivet-core/progress.hpp"

namespace scrivet_trace {

class StageTimer {
 public:
  StageTimer();
  // Ends the lap named `name` (a static text). A cancellation point after the timing line is written.
  void lap(std::string_view name);

  // "  [t] " + name padded to 16 + " " + ms in a 9-wide field with one decimal + " ms\n".
  static std::string timing_line(std::string_view name, double ms);

 private:
  scrivet_core::Instant started_;
  bool timing_;
};

}  // namespace scrivet_trace
