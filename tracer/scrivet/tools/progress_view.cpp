#include "tracer/scrivet/tools/progress_view.hpp"

#include <chrono>
#include <cstdio>

#include "common/numbers.hpp"

namespace scrivet_tool {

ProgressView::ProgressView(scrivet_core::progress::ProgressHandle progress, bool terminal)
    : progress_(std::move(progress)), terminal_(terminal) {
  poller_ = std::thread([this] {
    while (!stop_.load()) {
      poll_once();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    poll_once();
  });
}

ProgressView::~ProgressView() {
  stop_.store(true);
  if (poller_.joinable()) poller_.join();
  if (terminal_ && drew_) std::fputs("\n", stderr);
}

std::string ProgressView::bar_line(std::string_view stage, std::string_view label, std::uint64_t done,
                                   std::uint64_t total) {
  std::string line = std::string(stage);
  if (line.size() < 14) line.append(14 - line.size(), ' ');
  if (total == 0) return line;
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
    if (!st || st->name == stage_) continue;
    stage_ = std::string(st->name);
    label_.clear();
    done_ = total_ = 0;
    if (!terminal_) std::fputs(("scrivet: " + stage_ + "\n").c_str(), stderr);
  }
  if (snap.work && snap.work->stage == stage_) {
    label_ = std::string(snap.work->label);
    done_ = snap.work->done;
    total_ = snap.work->total;
  }
  if (terminal_ && !stage_.empty()) {
    std::fputs(("\r\033[K" + bar_line(stage_, label_, done_, total_)).c_str(), stderr);
    drew_ = true;
  }
}

}  // namespace scrivet_tool
