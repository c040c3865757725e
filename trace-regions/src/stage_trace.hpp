#pragma once
// The stages' timing lines on standard error, switched on by OSTREL_REGIONS_TRACE (any value, even empty).
#include <cstdint>
#include <string_view>
#include <time.h>

namespace trace_regions {

// Milliseconds from prev to now, to the nearest whole number (halves to even).
std::int64_t elapsed_ms(const timespec& prev, const timespec& now);

class StageTrace {
 public:
  explicit StageTrace(std::string_view stage);
  bool on() const { return on_; }
  // Writes "<stage> <label>: <ms> ms" for the time since the previous reading, when the trace is on.
  void step(std::string_view label);

 private:
  std::string_view stage_;
  bool on_ = false;
  timespec prev_{};
};

}  // namespace trace_regions
