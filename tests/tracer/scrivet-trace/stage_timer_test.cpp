/*
 * Checks the layout of a timing line, the laps recorded in the installed progress, and the
 * environment switch that prints them. The installed progress is shared state that lap finds by
 * itself, so the test that installs one must also remove it.
 */
#include "tracer/scrivet-trace/stage_timer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/common/own_process.hpp"

namespace pr = scrivet_core::progress;

TEST(StageTimer, TimingLineLayout) {
  using scrivet_trace::StageTimer;
  auto sp = [](int n) { return std::string(n, ' '); };
  // name padded to 16, one space, time right-aligned in 9 characters
  EXPECT_EQ(StageTimer::timing_line("fit_dp", 12.34), "  [t] fit_dp" + sp(10) + " " + sp(5) + "12.3 ms\n");
  // The name has 20 characters: padding only widens, it never cuts, and the same goes for the
  // 11-character time below.
  EXPECT_EQ(StageTimer::timing_line("a_stage_of_20_chars_", 1.0), "  [t] a_stage_of_20_chars_ " + sp(6) + "1.0 ms\n");
  EXPECT_EQ(StageTimer::timing_line("x", 0.04), "  [t] x" + sp(15) + " " + sp(6) + "0.0 ms\n");
  EXPECT_EQ(StageTimer::timing_line("x", 123456789.0), "  [t] x" + sp(15) + " 123456789.0 ms\n");
}

TEST(StageTimer, LapsReachTheProgressHistory) {
  auto p = pr::Progress::create();
  pr::install(p);
  scrivet_trace::StageTimer t;
  t.lap("fit_dp");
  t.lap("emit");
  auto s = p->take_snapshot();
  ASSERT_EQ(s.history.size(), 2u);
  EXPECT_EQ(std::get<pr::DurationEntry>(s.history[0]).name, "fit_dp");
  const auto& second = std::get<pr::DurationEntry>(s.history[1]);
  EXPECT_EQ(second.name, "emit");
  EXPECT_LT(second.ms, 50.0);  // nothing ran between the laps
  // A lap is also a point where cancelling takes effect, so the stage after it does not start.
  p->cancel();
  EXPECT_THROW(t.lap("late"), pr::Cancelled);
  // Without this, later laps in the same process would still meet the cancelled progress.
  pr::install(nullptr);
  EXPECT_NO_THROW(t.lap("uninstalled"));
}

// SCRIVET_TIMING is read once per process: each case runs in a process of its own.
TEST(StageTimerSwitch, TimingOnPrintsOneLinePerLap) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_TIMING", "1", 1);
  // The variable must be set before the first timer reads it.
  testing::internal::CaptureStderr();
  scrivet_trace::StageTimer t;
  t.lap("emit");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(out.starts_with("  [t] emit" + std::string(12, ' ') + " ")) << out;
  EXPECT_TRUE(out.ends_with(" ms\n"));
  // The exact total, 36 bytes, rules out a second line.
  EXPECT_EQ(out.size(), 6u + 16u + 1u + 9u + 4u);
}

TEST(StageTimerSwitch, TimingOffPrintsNothing) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_TIMING", "0", 1);
  testing::internal::CaptureStderr();
  scrivet_trace::StageTimer t;
  t.lap("emit");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
