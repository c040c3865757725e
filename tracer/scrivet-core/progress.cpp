/*
 * Keeps one run's progress record and lets the tracing thread report into it while another thread
 * drains it or cancels. A report copies the handle and observer from the thread's slot, checks for
 * cancellation, updates the record, then calls the observer. The mutex covers the history, stage
 * and label; the counters are atomics, so counting an item needs no lock.
 */
#include "tracer/scrivet-core/progress.hpp"

#include "common/numbers.hpp"

namespace scrivet_core {

double elapsed_ms(Instant since) {
  auto d = std::chrono::steady_clock::now() - since;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

namespace progress {
namespace {

struct CurrentSlot {
  ProgressHandle progress;
  ProgressObserver observer;
};

CurrentSlot& current_slot() {
  // Each thread has its own slot: a record installed on one thread is not found from another until
  // it is handed over.
  thread_local CurrentSlot slot;
  return slot;
}

}  // namespace

Progress::Progress() : start_(std::chrono::steady_clock::now()) {}

ProgressHandle Progress::create() { return ProgressHandle(new Progress()); }

std::string_view Progress::stage() const {
  std::lock_guard l(lock_);
  return stage_;
}

std::string_view Progress::label() const {
  std::lock_guard l(lock_);
  return label_;
}

void Progress::push_capped(ProgressEntry e) {
  // Caller holds lock_. Once the cap is reached later entries are dropped, earlier ones kept.
  if (history_.size() < kHistoryCap) history_.push_back(std::move(e));
}

void Progress::apply_stage(std::string_view name) {
  double t = elapsed_ms(start_);
  {
    std::lock_guard l(lock_);
    stage_ = name;
    // With the label empty, take_snapshot reports no work until set_work names some.
    label_ = {};
    push_capped(Stage{name, t});
  }
  done_.store(0);
  total_.store(0);
}

void Progress::apply_set_work(std::string_view label, std::uint64_t done, std::uint64_t total) {
  {
    std::lock_guard l(lock_);
    label_ = label;
  }
  done_.store(done);
  total_.store(total);
  // Counted last, so a snapshot that sees this update also sees the done and total stored before
  // it.
  updates_.fetch_add(1);
}

void Progress::apply_duration(std::string_view name, double ms) {
  // Unlike stage names, a duration's name may be temporary text, so it is copied, and before the
  // lock is taken.
  std::string owned(name);
  double t = elapsed_ms(start_);
  std::lock_guard l(lock_);
  push_capped(Duration{std::move(owned), ms, t});
}

void Progress::apply_note(std::string text, std::string_view stage) {
  double t = elapsed_ms(start_);
  std::lock_guard l(lock_);
  push_capped(Note{std::move(text), stage, t});
}

ProgressSnapshot Progress::take_snapshot() {
  std::uint64_t v = updates_.load();
  // Remembers the count for next time: if it was 5 and is still 5, nothing moved and no work is
  // reported; at 6 it is.
  std::uint64_t previous = seen_updates_.exchange(v);
  ProgressSnapshot snap;
  std::lock_guard l(lock_);
  // Emptying the history also makes room under the cap for new entries.
  snap.history = std::exchange(history_, {});
  if (previous != v && !label_.empty())
    snap.work = WorkSnapshot{stage_, label_, done_.load(), total_.load()};
  return snap;
}

void install(ProgressHandle progress, ProgressObserver observer) {
  // Move the old contents out first so their destructors run after the slot is consistent.
  CurrentSlot old = std::exchange(current_slot(), CurrentSlot{std::move(progress), std::move(observer)});
}

std::pair<ProgressHandle, ProgressObserver> take_installed() {
  CurrentSlot old = std::exchange(current_slot(), CurrentSlot{});
  return {std::move(old.progress), std::move(old.observer)};
}

ProgressHandle current() { return current_slot().progress; }

std::pair<ProgressHandle, ProgressObserver> current_with_observer() {
  auto& s = current_slot();
  return {s.progress, s.observer};
}

namespace detail {

std::pair<ProgressHandle, ProgressObserver> begin_report() {
  // These are copies, so the record and the observer stay alive even if the observer replaces the
  // slot's contents.
  auto [p, obs] = current_with_observer();
  if (p) p->check_cancelled();
  return {std::move(p), std::move(obs)};
}

// Separate from the reporting slot: checkpoint looks here, but stage, set_work and the other
// reports do not, so work using only this slot can be cancelled without calling an observer.
ProgressHandle& worker_slot() {
  thread_local ProgressHandle slot;
  return slot;
}

}  // namespace detail

void stage(std::string_view name) {
  auto [p, obs] = detail::begin_report();
  if (!p) return;
  p->apply_stage(name);
  // Called after apply_stage has released the mutex, so the observer can take a snapshot without
  // deadlock.
  if (obs) obs(*p);
}

void set_work(std::string_view label, std::uint64_t done, std::uint64_t total) {
  auto [p, obs] = detail::begin_report();
  if (!p) return;
  p->apply_set_work(label, done, total);
  if (obs) obs(*p);
}

void record_duration(std::string_view name, double ms) {
  auto [p, obs] = detail::begin_report();
  if (!p) return;
  p->apply_duration(name, ms);
  if (obs) obs(*p);
}

void checkpoint() {
  // Tests the slot through a reference, avoiding the handle and observer copies a report makes.
  if (auto& p = current_slot().progress; p && p->is_cancelled()) throw Cancelled{};
  if (auto& w = detail::worker_slot(); w && w->is_cancelled()) throw Cancelled{};
}

void note_inks(std::size_t ink_count) {
  note([&] { return tl::num::integer(static_cast<std::uint64_t>(ink_count)) + " inks"; });
}

void note_gradient_fills(std::size_t gradient_count) {
  // Capturing by reference is enough, as note runs the builder before it returns.
  note([&] {
    return tl::num::integer(static_cast<std::uint64_t>(gradient_count)) +
           (gradient_count == 1 ? " gradient fill" : " gradient fills");
  });
}

}  // namespace progress
}  // namespace scrivet_core
