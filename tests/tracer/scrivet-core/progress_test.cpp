/*
 * Exercises progress reporting and cancellation. Reports such as stage, note and set_work go to
 * whichever handle is installed, while tick takes its handle directly; a reader collects the
 * result with take_snapshot, which empties the history and gives work only if it moved. Cancelling
 * a handle makes the next report or checkpoint on it throw Cancelled before anything changes. The
 * slot is shared state, so tests install through a guard that clears it again.
 */
#include "tracer/scrivet-core/progress.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace pr = scrivet_core::progress;

namespace {

// Installs for one test and empties the slot afterwards.
struct Installed {
  explicit Installed(pr::ProgressHandle p, pr::ProgressObserver o = {}) { pr::install(std::move(p), std::move(o)); }
  // Runs also when an ASSERT returns early or an exception unwinds, so no handle stays installed
  // for the next test.
  ~Installed() { pr::install(nullptr); }
};

const char* kNames[] = {"a", "b", "c"};

}  // namespace

TEST(Progress, FreshSnapshotIsEmpty) {
  auto p = pr::Progress::create();
  auto s = p->take_snapshot();
  EXPECT_TRUE(s.history.empty());
  EXPECT_FALSE(s.work.has_value());
  EXPECT_EQ(p->stage(), "");
  EXPECT_EQ(p->label(), "");
}

TEST(Progress, StageAloneGivesOneEntryAndNoWork) {
  auto p = pr::Progress::create();
  Installed in(p);
  pr::set_work("x", 3, 4);
  // Takes away the work set above, so that the checks below see only what the stage call does.
  p->take_snapshot();
  // Entering a stage clears the label and both counts: 3 of 4 becomes 0 of 0, and the next
  // snapshot has no work.
  pr::stage("palette");
  EXPECT_EQ(p->done(), 0u);
  EXPECT_EQ(p->total(), 0u);
  EXPECT_EQ(p->label(), "");
  EXPECT_EQ(p->updates(), 1u);
  auto s = p->take_snapshot();
  ASSERT_EQ(s.history.size(), 1u);
  EXPECT_EQ(std::get<pr::StageEntry>(s.history[0]).name, "palette");
  EXPECT_FALSE(s.work.has_value());
}

TEST(Progress, WorkAppearsOnceUntilItMoves) {
  auto p = pr::Progress::create();
  Installed in(p);
  pr::stage("fit");
  // Work with nothing done yet still counts as news, so the first snapshot carries 0 of 10.
  pr::set_work("regions fitted", 0, 10);
  auto s1 = p->take_snapshot();
  ASSERT_TRUE(s1.work.has_value());
  EXPECT_EQ(s1.work->stage, "fit");
  EXPECT_EQ(s1.work->label, "regions fitted");
  EXPECT_EQ(s1.work->done, 0u);
  EXPECT_EQ(s1.work->total, 10u);
  EXPECT_FALSE(p->take_snapshot().work.has_value());
  // Moves done from 0 to 1, which is enough for the work to show again.
  pr::tick(p);
  auto s3 = p->take_snapshot();
  ASSERT_TRUE(s3.work.has_value());
  EXPECT_EQ(s3.work->done, 1u);
}

TEST(Progress, HistoryCapKeepsTheFirstEntries) {
  auto p = pr::Progress::create();
  Installed in(p);
  // Static storage keeps the names alive past the test, so they hold whether stage copies its text
  // or only refers to it.
  static std::string names[2050];
  for (int i = 0; i < 2050; ++i) {
    names[i] = "s" + std::to_string(i);
    pr::stage(names[i]);
  }
  auto s = p->take_snapshot();
  // Of 2050 entries, s0 to s2047 are kept and the last two are dropped, yet the current stage
  // still moves on to s2049.
  ASSERT_EQ(s.history.size(), 2048u);
  EXPECT_EQ(std::get<pr::StageEntry>(s.history.back()).name, "s2047");
  EXPECT_EQ(p->stage(), "s2049");
  pr::stage("after");
  // The snapshot above emptied the history, so there is room for new entries again.
  EXPECT_EQ(p->take_snapshot().history.size(), 1u);
}

TEST(Progress, NotesAndDurationsCarryStageAndOrder) {
  auto p = pr::Progress::create();
  int observed = 0;
  // The observer refers to observed, which is declared before the guard and so outlives the
  // installation.
  Installed in(p, [&](pr::Progress&) { ++observed; });
  pr::stage(kNames[0]);
  pr::note([] { return std::string("12 inks"); });
  pr::record_duration(std::string("lap"), 1.5);
  pr::set_work("w", 1, 2);
  pr::tick(p);  // no observer call
  // One call each for the stage, the note, the duration and set_work.
  EXPECT_EQ(observed, 4);
  auto s = p->take_snapshot();
  // set_work changes the current work but adds no history entry, hence three and not four.
  ASSERT_EQ(s.history.size(), 3u);
  auto& n = std::get<pr::NoteEntry>(s.history[1]);
  EXPECT_EQ(n.text, "12 inks");
  EXPECT_EQ(n.stage, "a");
  auto& d = std::get<pr::DurationEntry>(s.history[2]);
  EXPECT_EQ(d.name, "lap");
  EXPECT_EQ(d.ms, 1.5);
  EXPECT_LE(std::get<pr::StageEntry>(s.history[0]).at_ms, d.at_ms);
}

// A note reads the stage before its text is built: a text that enters a stage still belongs to the
// stage it was asked in.
TEST(Progress, NoteTakesTheStageBeforeBuildingItsText) {
  auto p = pr::Progress::create();
  Installed in(p);
  pr::stage("before");
  pr::note([] {
    pr::stage("inside");
    return std::string("n");
  });
  auto s = p->take_snapshot();
  ASSERT_EQ(s.history.size(), 3u);
  EXPECT_EQ(std::get<pr::Note>(s.history[2]).stage, "before");
  // The note's time is not earlier than that of the stage entered while building its text,
  // although it carries the older stage's name.
  EXPECT_LE(std::get<pr::Stage>(s.history[1]).at_ms, std::get<pr::Note>(s.history[2]).at_ms);
  pr::record_duration("lap", 2.5);
  EXPECT_EQ(std::get<pr::Duration>(p->take_snapshot().history.at(0)).ms, 2.5);
}

TEST(Progress, CancelledTickLeavesDoneUnchanged) {
  auto p = pr::Progress::create();
  p->cancel();
  EXPECT_TRUE(p->is_cancelled());
  // The throw is caught inside the worker, since an exception leaving a thread's function would
  // end the process.
  std::thread worker([&] { EXPECT_THROW(pr::tick(p), pr::Cancelled); });
  worker.join();
  // The cancel check comes before the count, so a refused tick leaves no trace.
  EXPECT_EQ(p->done(), 0u);
  EXPECT_EQ(p->updates(), 0u);
}

TEST(Progress, CancelledReportingUnwindsBeforeAnyChange) {
  auto p = pr::Progress::create();
  Installed in(p);
  pr::stage("first");
  p->take_snapshot();
  p->cancel();
  bool built = false;
  EXPECT_THROW(pr::stage("second"), pr::Cancelled);
  EXPECT_THROW(pr::set_work("w", 1, 1), pr::Cancelled);
  EXPECT_THROW(pr::record_duration("d", 1), pr::Cancelled);
  EXPECT_THROW(pr::note([&] { built = true; return std::string("n"); }), pr::Cancelled);
  EXPECT_THROW(pr::checkpoint(), pr::Cancelled);
  // The text callback was not run: a cancelled note costs nothing and has no side effects.
  EXPECT_FALSE(built);
  EXPECT_EQ(p->stage(), "first");
  EXPECT_TRUE(p->take_snapshot().history.empty());
}

TEST(Progress, NothingInstalledDoesNothing) {
  auto held = pr::Progress::create();
  // This handle is cancelled but not installed, so the calls below must neither throw nor write to
  // it.
  held->cancel();
  bool built = false;
  EXPECT_NO_THROW({
    pr::stage("s");
    pr::set_work("w", 1, 2);
    pr::record_duration("d", 1);
    pr::note([&] { built = true; return std::string("n"); });
    pr::checkpoint();
    pr::tick(nullptr);
    pr::check_cancelled(nullptr);
  });
  EXPECT_FALSE(built);
  EXPECT_EQ(pr::current(), nullptr);
  EXPECT_TRUE(held->take_snapshot().history.empty());
}

TEST(Progress, WorkerSlotIsRestoredAfterUnwinding) {
  auto p = pr::Progress::create();
  auto outer = pr::Progress::create();
  p->cancel();
  pr::with_worker_progress(outer, [&] {
    // The inner scope ends by exception; its slot must still go back to outer, not to empty.
    EXPECT_THROW(pr::with_worker_progress(p, [] { pr::checkpoint(); }), pr::Cancelled);
    EXPECT_EQ(pr::detail::worker_slot(), outer);
    pr::without_worker_progress([&] { EXPECT_EQ(pr::detail::worker_slot(), nullptr); });
    EXPECT_EQ(pr::detail::worker_slot(), outer);
  });
  EXPECT_EQ(pr::detail::worker_slot(), nullptr);
  // The callback's result is passed through, even with a null handle.
  EXPECT_EQ(pr::with_worker_progress(nullptr, [] { return 7; }), 7);
}

TEST(Progress, CancelFromAnotherThreadStopsARunningLoop) {
  auto p = pr::Progress::create();
  std::atomic<bool> running{false};
  bool stopped = false;
  std::thread tracer([&] {
    Installed in(p);
    try {
      for (;;) {
        // Set before the checkpoint, so the main thread cancels only once the loop has started.
        running = true;
        pr::checkpoint();
        std::this_thread::yield();
      }
    } catch (const pr::Cancelled&) {
      stopped = true;
    }
  });
  while (!running) std::this_thread::yield();
  p->cancel();
  tracer.join();
  // A plain bool is enough here because join orders the worker's write before this read.
  EXPECT_TRUE(stopped);
}

TEST(Progress, TicksFromManyThreadsAreNotLost) {
  auto p = pr::Progress::create();
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) pr::tick(p);
    });
  for (auto& t : ts) t.join();
  // Four threads of 1000 ticks each: a lost increment would leave the total below 4000.
  EXPECT_EQ(p->done(), 4000u);
  EXPECT_EQ(p->updates(), 4000u);
}

TEST(Progress, ElapsedMsIsNonNegativeMilliseconds) {
  auto t0 = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  double ms = scrivet_core::elapsed_ms(t0);
  // The bounds also pin the unit: 1500 ms given in seconds would be 1.5, and in microseconds
  // 1500000. The wide upper limit leaves room for a slow machine.
  EXPECT_GE(ms, 1500.0);
  EXPECT_LT(ms, 60000.0);
}

TEST(Progress, CountNotes) {
  auto p = pr::Progress::create();
  Installed in(p);
  pr::note_inks(12);
  pr::note_gradient_fills(1);
  pr::note_gradient_fills(0);
  auto s = p->take_snapshot();
  ASSERT_EQ(s.history.size(), 3u);
  EXPECT_EQ(std::get<pr::NoteEntry>(s.history[0]).text, "12 inks");
  // Only a count of 1 takes the singular; 0 is plural, as the next line shows.
  EXPECT_EQ(std::get<pr::NoteEntry>(s.history[1]).text, "1 gradient fill");
  EXPECT_EQ(std::get<pr::NoteEntry>(s.history[2]).text, "0 gradient fills");
}

TEST(Progress, RunDetachedEmptiesAndRestoresTheSlot) {
  auto p = pr::Progress::create();
  Installed in(p);
  EXPECT_EQ(pr::run_detached([] { return pr::current(); }), nullptr);
  EXPECT_EQ(pr::current(), p);
  // The slot must come back after a throw as well as after a normal return.
  EXPECT_THROW(pr::run_detached([]() -> int { throw pr::Cancelled{}; }), pr::Cancelled);
  EXPECT_EQ(pr::current(), p);
}
