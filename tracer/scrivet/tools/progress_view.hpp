#pragma once
// Progress of a running trace on standard error: a redrawn bar on a terminal, one line per stage
// otherwise; each stage shown as "stage k of n" with a plain name.
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tracer/scrivet-core/progress.hpp"

namespace scrivet_tool {

// The plain name of a tracer stage ("merge_bands" is "merging colour bands"); an unknown one as is.
std::string_view plain_stage_name(std::string_view stage);

// The stage that owns a work count's unit ("colour candidates" is the palette's), "" for one unknown;
// a count is shown under the stage that owns it only (unknown units under any).
std::string_view unit_stage(std::string_view label);
bool shown_under(std::string_view label, std::string_view stage);

// The stages a run goes through, in order, for its road.
enum class Road { Quality, Fast, Coverage, Strokes };
std::vector<std::string_view> stage_plan(Road road, bool merge_colors);
// The stages a road enters without running anything in them (fast mode's boundary solve): not shown.
std::vector<std::string_view> idle_stages(Road road);

// Where a run stands in its plan: each stage is looked for from the current place on. The planned
// stages it goes past did not run and leave the count; one the plan does not hold adds to it. So k
// goes up by one at each stage and ends equal to n.
class StageCounter {
 public:
  explicit StageCounter(std::vector<std::string_view> plan) : plan_(std::move(plan)) {}
  void enter(std::string_view stage);
  std::size_t k() const { return k_; }
  std::size_t n() const { return plan_.size(); }

 private:
  std::vector<std::string_view> plan_;
  std::size_t k_ = 0;
};

class ProgressView {
 public:
  ProgressView(scrivet_core::progress::ProgressHandle progress, bool terminal, std::vector<std::string_view> plan,
               std::vector<std::string_view> idle = {});
  ~ProgressView();  // stops the poller and ends the bar's line
  ProgressView(const ProgressView&) = delete;
  ProgressView& operator=(const ProgressView&) = delete;

  // "stage k of n: NAME" (exposed for tests).
  static std::string stage_line(std::size_t k, std::size_t n, std::string_view stage);
  // The line drawn for a stage and its work counts (exposed for tests).
  static std::string bar_line(std::string_view stage_text, std::string_view label, std::uint64_t done,
                              std::uint64_t total);

 private:
  void poll_once();

  scrivet_core::progress::ProgressHandle progress_;
  bool terminal_;
  StageCounter counter_;
  std::vector<std::string_view> idle_;
  std::string stage_;
  std::string stage_text_;
  std::string label_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  bool drew_ = false;
  // Set under the mutex; the poller waits on it, so the view ends at once, not at its next poll.
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;
  std::thread poller_;
};

}  // namespace scrivet_tool
