#pragma once
// One trace run's shared progress record: another thread polls snapshots and cancels; the tracing thread
// and its pool workers report through the free functions below, which find the record in thread slots.
// A cancelled run leaves every cancellation point by throwing `Cancelled`, the one exception that is
// allowed to cross module code; only the library entry catches it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace scrivet_core {

using Instant = std::chrono::steady_clock::time_point;

// Milliseconds since `since`: (whole seconds + nanoseconds / 1e9) x 1000.
double elapsed_ms(Instant since);

namespace progress {

// The cancellation marker. Deliberately not a std::exception: it carries no text.
struct Cancelled {};

// Stage names and work labels are static texts (string literals); they are stored as views.
struct Stage {
  std::string_view name;
  double at_ms = 0;
};
struct Duration {
  std::string name;
  double ms = 0;
  double at_ms = 0;
};
struct Note {
  std::string text;
  std::string_view stage;
  double at_ms = 0;
};
using ProgressEntry = std::variant<Stage, Duration, Note>;
// The spellings callers used before the kinds carried their own names.
using StageEntry = Stage;
using DurationEntry = Duration;
using NoteEntry = Note;

struct WorkSnapshot {
  std::string_view stage;
  std::string_view label;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

struct ProgressSnapshot {
  std::vector<ProgressEntry> history;
  std::optional<WorkSnapshot> work;
};

inline constexpr std::size_t kHistoryCap = 2048;

class Progress;
using ProgressHandle = std::shared_ptr<Progress>;
// Told of every stage/set_work/record_duration/note on the tracing thread; lives in one thread's slot.
using ProgressObserver = std::function<void(Progress&)>;

class Progress {
 public:
  // A fresh record: start = now, counters 0, empty history, stage and label "", not cancelled.
  static ProgressHandle create();

  void cancel() { cancelled_.store(true); }
  bool is_cancelled() const { return cancelled_.load(); }
  // Cancellation point.
  void check_cancelled() const {
    if (cancelled_.load()) throw Cancelled{};
  }

  // Drains the history; work counts only when something moved since the last snapshot.
  ProgressSnapshot take_snapshot();

  Instant start() const { return start_; }
  std::uint64_t done() const { return done_.load(); }
  std::uint64_t total() const { return total_.load(); }
  std::uint64_t updates() const { return updates_.load(); }
  std::uint64_t seen_updates() const { return seen_updates_.load(); }
  std::string_view stage() const;
  std::string_view label() const;

  // Record-level updates; the free functions below add the slot lookup, the cancellation check and the
  // observer call.
  void apply_stage(std::string_view name);
  void apply_set_work(std::string_view label, std::uint64_t done, std::uint64_t total);
  void apply_duration(std::string_view name, double ms);
  // The note's stage is read before its text is built (the builder may itself report).
  void apply_note(std::string text, std::string_view stage);
  // One more item done (no lock).
  void add_done() {
    done_.fetch_add(1);
    updates_.fetch_add(1);
  }

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  Progress();
  void push_capped(ProgressEntry e);

  Instant start_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> updates_{0};
  std::atomic<std::uint64_t> seen_updates_{0};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex lock_;  // guards history_, stage_, label_
  std::vector<ProgressEntry> history_;
  std::string_view stage_;
  std::string_view label_;
};

// ---- the calling thread's current slot ----

// Puts the handle and observer into the current slot, releasing what was there.
void install(ProgressHandle progress, ProgressObserver observer = {});
// Empties the current slot and returns what it held (to reinstall later).
std::pair<ProgressHandle, ProgressObserver> take_installed();
// A new reference to the installed record, for handing to parallel work.
ProgressHandle current();
std::pair<ProgressHandle, ProgressObserver> current_with_observer();

// Reporting; each is a cancellation point. With nothing installed they do nothing.
void stage(std::string_view name);
void set_work(std::string_view label, std::uint64_t done, std::uint64_t total);
void record_duration(std::string_view name, double ms);

namespace detail {
// Handle and observer copied out of the slot; throws Cancelled when the record is cancelled.
std::pair<ProgressHandle, ProgressObserver> begin_report();
ProgressHandle& worker_slot();
}  // namespace detail

// `make_text` is called only when a progress is installed (and not cancelled).
template <class F>
void note(F&& make_text) {
  auto [p, obs] = detail::begin_report();
  if (!p) return;
  const std::string_view stage = p->stage();
  p->apply_note(std::string(std::forward<F>(make_text)()), stage);
  if (obs) obs(*p);
}

// Cancellation point for work without a handle: the current slot, then the worker slot.
void checkpoint();

// "{n} inks" (n the palette's ink count) and "{n} gradient fill" / "{n} gradient fills" (n the number of
// fills that are not flat) as notes; cancellation points.
void note_inks(std::size_t ink_count);
void note_gradient_fills(std::size_t gradient_count);

// Runs `op` with this thread's current slot emptied (for work that fans out to a pool and must not report
// from here); the slot's contents come back afterwards, also when `op` throws.
template <class F>
decltype(auto) run_detached(F&& op) {
  struct Restore {
    std::pair<ProgressHandle, ProgressObserver> saved;
    ~Restore() {
      if (saved.first || saved.second) install(std::move(saved.first), std::move(saved.second));
    }
  } restore{take_installed()};
  return std::forward<F>(op)();
}

// Runs `op` with `handle` in this thread's worker slot (with no handle, just runs it). The slot's earlier
// contents come back afterwards, also when `op` throws.
template <class F>
decltype(auto) with_worker_progress(ProgressHandle handle, F&& op) {
  if (!handle) return std::forward<F>(op)();
  struct Restore {
    ProgressHandle saved;
    ~Restore() { detail::worker_slot() = std::move(saved); }
  } restore{std::exchange(detail::worker_slot(), std::move(handle))};
  return std::forward<F>(op)();
}

template <class F>
decltype(auto) without_worker_progress(F&& op) {
  struct Restore {
    ProgressHandle saved;
    ~Restore() { detail::worker_slot() = std::move(saved); }
  } restore{std::exchange(detail::worker_slot(), ProgressHandle{})};
  return std::forward<F>(op)();
}

// ---- on a handle passed into parallel work ----

// Cancellation point, then one more item done. Returns the handle unchanged.
inline const ProgressHandle& tick(const ProgressHandle& p) {
  if (p) {
    p->check_cancelled();
    p->add_done();
  }
  return p;
}
inline void check_cancelled(const ProgressHandle& p) {
  if (p) p->check_cancelled();
}

}  // namespace progress
}  // namespace scrivet_core
