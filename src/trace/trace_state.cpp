/*
 * Reports, cancels and releases trace progress shared between threads through TraceState's locked
 * slots. Polling prefers the running trace and falls back to the layer progress.
 */
#include <variant>

#include "src/trace/state.hpp"

namespace app_lib::trace {

tl::json::Value to_json(const TraceProgressReport& r) {
  return tl::json::Value::object(
      {{"stage", r.stage}, {"done", r.done}, {"total", r.total}, {"elapsedMs", r.elapsed_ms}});
}

std::optional<TraceProgressReport> TraceState::progress_report() {
  ProgressHandle p;
  {
    auto slot = running_progress.lock();
    p = *slot;
    if (!p) {
      // Taken while the running slot is still locked; code that needs both locks must keep this
      // order to avoid a deadlock.
      auto layer = layer_progress.lock();
      p = *layer;
    }
  }
  if (!p) return std::nullopt;
  auto snap = p->take_snapshot();
  TraceProgressReport r;
  bool found = false;
  // Walks backwards to find the newest stage entry; without one, the stage of the current work is
  // used.
  for (auto it = snap.history.rbegin(); it != snap.history.rend(); ++it) {
    if (const auto* s = std::get_if<scrivet_core::progress::StageEntry>(&*it)) {
      r.stage = std::string(s->name);
      found = true;
      break;
    }
  }
  if (!found && snap.work) r.stage = std::string(snap.work->stage);
  if (snap.work) {
    r.done = snap.work->done;
    r.total = snap.work->total;
  }
  r.elapsed_ms = scrivet_core::elapsed_ms(p->start());
  return r;
}

tl::json::Value TraceState::progress() {
  auto r = progress_report();
  return r ? to_json(*r) : tl::json::Value();
}

void TraceState::cancel() {
  {
    auto slot = running_progress.lock();
    if (*slot) (*slot)->cancel();
  }
  {
    auto layer = layer_progress.lock();
    if (*layer) (*layer)->cancel();
  }
}

void TraceState::release() {
  // Declared outside the lock scopes, so whatever these last references free is destroyed after
  // both locks are given back.
  std::shared_ptr<PreparedTrace> dropped;
  ProgressHandle dropped_progress;
  {
    auto g = prepared.lock();
    dropped = std::move(*g);
    g->reset();
  }
  {
    auto g = layer_progress.lock();
    dropped_progress = std::move(*g);
    g->reset();
  }
}

}  // namespace app_lib::trace
