#include <variant>

#include "src/trace/state.hpp"

namespace app_lib::trace {

tl::json::Value TraceState::progress() {
  ProgressHandle p;
  {
    auto slot = running.lock();
    p = *slot;
    if (!p) {
      auto layer = layer_progress.lock();
      p = *layer;
    }
  }
  if (!p) return tl::json::Value();
  auto snap = p->take_snapshot();
  std::string stage;
  bool found = false;
  for (auto it = snap.history.rbegin(); it != snap.history.rend(); ++it) {
    if (const auto* s = std::get_if<scrivet_core::progress::StageEntry>(&*it)) {
      stage = std::string(s->name);
      found = true;
      break;
    }
  }
  if (!found && snap.work) stage = std::string(snap.work->stage);
  std::uint64_t done = snap.work ? snap.work->done : 0;
  std::uint64_t total = snap.work ? snap.work->total : 0;
  return tl::json::Value::object({{"stage", stage},
                                  {"done", done},
                                  {"total", total},
                                  {"elapsedMs", scrivet_core::elapsed_ms(p->start())}});
}

void TraceState::cancel() {
  {
    auto slot = running.lock();
    if (*slot) (*slot)->cancel();
  }
  {
    auto layer = layer_progress.lock();
    if (*layer) (*layer)->cancel();
  }
}

void TraceState::release() {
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
