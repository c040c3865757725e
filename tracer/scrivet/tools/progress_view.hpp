#pragma once
// Progress of a running trace on standard error: a redrawn bar on a terminal, one line per stage
// otherwise.
#include <atomic>
#include <string>
#include <thread>

#include "tracer/scrivet-core/progress.hpp"

namespace scrivet_tool {

class ProgressView {
 public:
  ProgressView(scrivet_core::progress::ProgressHandle progress, bool terminal);
  ~ProgressView();  // stops the poller and ends the bar's line
  ProgressView(const ProgressView&) = delete;
  ProgressView& operator=(const ProgressView&) = delete;

  // The line drawn for a stage and its work counts (exposed for tests).
  static std::string bar_line(std::string_view stage, std::string_view label, std::uint64_t done,
                              std::uint64_t total);

 private:
  void poll_once();

  scrivet_core::progress::ProgressHandle progress_;
  bool terminal_;
  std::string stage_;
  std::string label_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  bool drew_ = false;
  std::atomic<bool> stop_{false};
  std::thread poller_;
};

}  // namespace scrivet_tool
