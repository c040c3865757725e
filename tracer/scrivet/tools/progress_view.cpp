/*
 * Shows the progress of a trace on stderr from a thread of its own. The thread polls snapshots
 * about every 100 ms, feeds new stages to a counter over the planned stages and redraws a bar on a
 * terminal, or prints one line per stage elsewhere. The plan is only a forecast: the counter
 * corrects it as stages are skipped or turn up unplanned. The destructor stops the thread after a
 * last poll.
 */
#include "tracer/scrivet/tools/progress_view.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "common/numbers.hpp"

namespace scrivet_tool {

namespace {

struct StageName {
  std::string_view stage, plain;
};

constexpr StageName kNames[] = {
    {"palette", "choosing the colours"},
    {"labels", "labelling the pixels"},
    {"despeckle", "removing specks"},
    {"slivers", "removing slivers"},
    {"blend_absorb", "absorbing blended edges"},
    {"merge_bands", "merging colour bands"},
    {"carve", "finding gradients"},
    {"fades", "finding fades"},
    {"split", "splitting the regions"},
    {"ramps", "finding colour ramps"},
    {"merge_colors", "merging the chosen colours"},
    {"build_map", "building the region map"},
    {"refine_subpix", "refining the edges"},
    {"refine_junc", "refining the corners"},
    {"boundary_opt", "smoothing the boundaries"},
    {"contours", "tracing the contours"},
    {"strokes", "tracing the strokes"},
    {"fit_dp", "fitting the curves"},
    {"repair", "repairing the outlines"},
    {"emit", "writing the SVG"},
};

// The stage each work count belongs to. A stage may run another's work (the labels stage chooses a
// finer palette for continuous tone): those counts are not shown under its name.
struct Unit {
  std::string_view label, stage;
};

constexpr Unit kUnits[] = {
    {"colour candidates", "palette"},  {"regions fitted", "merge_bands"},    {"merge rounds", "merge_bands"},
    {"regions refitted", "carve"},     {"iterations", "boundary_opt"},       {"boundaries fitted", "fit_dp"},
    {"repair rounds", "repair"},       {"refits smoothed", "repair"},
};

}  // namespace

// An unknown stage comes back as the argument itself, so the result must not outlive the caller's
// text.
std::string_view plain_stage_name(std::string_view stage) {
  for (const auto& n : kNames)
    if (n.stage == stage) return n.plain;
  return stage;
}

// The expected stages in order. Quality has 8 colour stages and 7 closing ones, 15 in all;
// merge_colors puts a whole extra colour pass and its own stage in front, which makes 24. The fast
// and coverage plans return early and ignore merge_colors.
std::vector<std::string_view> stage_plan(Road road, bool merge_colors) {
  std::vector<std::string_view> colour = {"palette", "labels", "despeckle", "blend_absorb", "merge_bands",
                                          "carve", "fades", "split"};
  std::vector<std::string_view> plan;
  switch (road) {
    case Road::Fast:
      plan = {"palette", "slivers", "despeckle", "split", "ramps", "build_map", "refine_subpix", "refine_junc",
              "fit_dp", "emit"};
      return plan;
    case Road::Coverage:
      plan = {"contours", "fit_dp", "emit"};
      return plan;
    case Road::Strokes:
      // Line art the stroke trace does not take goes on through the colour road.
      plan = {"strokes"};
      break;
    case Road::Quality:
      break;
  }
  if (merge_colors) {
    plan.insert(plan.end(), colour.begin(), colour.end());
    plan.push_back("merge_colors");
  }
  plan.insert(plan.end(), colour.begin(), colour.end());
  for (std::string_view s : {"build_map", "refine_subpix", "refine_junc", "boundary_opt", "fit_dp", "repair", "emit"})
    plan.push_back(s);
  return plan;
}

// Names poll_once passes over on the fast road. Its plan lacks them, so enter would otherwise
// insert each one and raise the total.
std::vector<std::string_view> idle_stages(Road road) {
  if (road == Road::Fast) return {"boundary_opt", "repair"};
  return {};
}

// Moves the count to the given stage. With palette, labels, despeckle planned and k_ at 1,
// entering despeckle erases labels: two stages remain and k_ becomes 2. An unplanned stage is
// inserted at k_ instead, so k_ never passes the plan's size.
void StageCounter::enter(std::string_view stage) {
  // Searching from k_ and not from the start lets the second colour pass of a merge_colors run
  // match its own entries.
  const auto from = plan_.begin() + static_cast<std::ptrdiff_t>(k_);
  const auto at = std::find(from, plan_.end(), stage);
  // The planned stages this run went past did not run: they leave the count, so the numbers a reader
  // sees go up by one each time and the last stage is "n of n".
  if (at != plan_.end()) plan_.erase(from, at);
  else plan_.insert(from, stage);
  ++k_;
}

std::string_view unit_stage(std::string_view label) {
  for (const auto& u : kUnits)
    if (u.label == label) return u.stage;
  return {};
}

// A label with no listed owner is shown under whichever stage is running.
bool shown_under(std::string_view label, std::string_view stage) {
  const std::string_view owner = unit_stage(label);
  return owner.empty() || owner == stage;
}

std::string ProgressView::stage_line(std::size_t k, std::size_t n, std::string_view stage) {
  return "stage " + tl::num::integer(std::uint64_t{k}) + " of " + tl::num::integer(std::uint64_t{n}) + ": " +
         std::string(plain_stage_name(stage));
}

ProgressView::ProgressView(scrivet_core::progress::ProgressHandle progress, bool terminal,
                           std::vector<std::string_view> plan, std::vector<std::string_view> idle)
    : progress_(std::move(progress)), terminal_(terminal), counter_(std::move(plan)), idle_(std::move(idle)) {
  poller_ = std::thread([this] {
    std::unique_lock lock(stop_mutex_);
    while (!stop_) {
      // Released while polling, so the destructor can set stop_ without waiting for output. A stop
      // set meanwhile is seen by the wait's predicate.
      lock.unlock();
      poll_once();
      lock.lock();
      stop_signal_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
    }
    lock.unlock();
    // Picks up stages and counts reported since the last round, so the final stage is not lost.
    poll_once();
  });
}

ProgressView::~ProgressView() {
  {
    const std::lock_guard lock(stop_mutex_);
    stop_ = true;
  }
  stop_signal_.notify_one();
  // Joined before drew_ is read, as the thread writes it.
  if (poller_.joinable()) poller_.join();
  if (terminal_ && drew_) std::fputs("\n", stderr);
}

std::string ProgressView::bar_line(std::string_view stage_text, std::string_view label, std::uint64_t done,
                                   std::uint64_t total) {
  std::string line = std::string(stage_text);
  if (line.size() < 40) line.append(40 - line.size(), ' ');
  if (total == 0) return line;
  // Without the clamp a count past its total would make width - filled wrap round. For 45 of 60
  // the bar has 45 * 30 / 60 = 22 marks, 8 dots and 75%.
  const std::uint64_t d = std::min(done, total);
  const std::size_t width = 30;
  const std::size_t filled = static_cast<std::size_t>(d * width / total);
  line += " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
          tl::num::integer(d * 100 / total) + "% " + std::string(label);
  return line;
}

void ProgressView::poll_once() {
  const auto snap = progress_->take_snapshot();
  for (const auto& entry : snap.history) {
    const auto* st = std::get_if<scrivet_core::progress::StageEntry>(&entry);
    // Only a change of name counts as a new stage, so a repeated entry does not advance the
    // counter.
    if (!st || st->name == stage_ || std::find(idle_.begin(), idle_.end(), st->name) != idle_.end()) continue;
    stage_ = std::string(st->name);
    counter_.enter(stage_);
    stage_text_ = stage_line(counter_.k(), counter_.n(), stage_);
    label_.clear();
    // Cleared so that the new stage does not start with the last one's bar.
    done_ = total_ = 0;
    if (!terminal_) std::fputs(("scrivet: " + stage_text_ + "\n").c_str(), stderr);
  }
  // Work reported for another stage, or owned by one, is left out; the earlier counts then stay on
  // show.
  if (snap.work && snap.work->stage == stage_ && shown_under(snap.work->label, stage_)) {
    label_ = std::string(snap.work->label);
    done_ = snap.work->done;
    total_ = snap.work->total;
  }
  if (terminal_ && !stage_.empty()) {
    // Returns to the line's start and erases it, so a shorter text leaves no remains.
    std::fputs(("\r\033[K" + bar_line(stage_text_, label_, done_, total_)).c_str(), stderr);
    drew_ = true;
  }
}

}  // namespace scrivet_tool
