#pragma once
// The trace commands' state: the progress of the running trace, the prepared data of trace_prepare and
// the progress of its layers. Each behind its own lock; a failed holder's lock is taken over.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/locks.hpp"
#include "tracer/scrivet-core/progress.hpp"

namespace app_lib::trace {

using scrivet_core::progress::ProgressHandle;

// What trace_prepare keeps for trace_layer (filled by the trace commands).
struct PreparedTrace;

// One poll of the progress: the stage begun or worked in since the previous poll (empty when none),
// its counts, and the milliseconds since the progress was created.
struct TraceProgressReport {
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double elapsed_ms = 0;
};
// {stage, done, total, elapsedMs}
tl::json::Value to_json(const TraceProgressReport& r);

class TraceState {
 public:
  tl::Mutex<ProgressHandle> running_progress;
  tl::Mutex<std::shared_ptr<PreparedTrace>> prepared;
  tl::Mutex<ProgressHandle> layer_progress;
  // Told of every report of a trace on the thread that makes it; empty unless something watches the
  // traces closely (a test holds a trace inside it to see it running).
  tl::Mutex<scrivet_core::progress::ProgressObserver> observer;

  // What happened since the previous poll, of the running trace or else of the prepared layers; none
  // when neither holds a progress.
  std::optional<TraceProgressReport> progress_report();
  // The answer of trace_progress: null, or the report.
  tl::json::Value progress();
  // Raises the cancel flag of the running trace and of the layer progress.
  void cancel();
  // Drops the prepared data and the layer progress; the running trace is left alone.
  void release();
};

}  // namespace app_lib::trace
