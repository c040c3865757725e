#include <gtest/gtest.h>

#include "src/regions/state.hpp"
#include "src/trace/state.hpp"

using app_lib::trace::TraceState;
using scrivet_core::progress::Progress;

TEST(TraceProgress, Reports) {
  TraceState s;
  EXPECT_TRUE(s.progress().is_null());

  auto layer = Progress::create();
  *s.layer_progress.lock() = layer;
  layer->apply_stage("palette");
  layer->apply_set_work("pixels", 3, 10);
  auto r = s.progress();
  EXPECT_EQ(*r.find("stage")->as_string(), "palette");
  EXPECT_EQ(*r.find("done")->as_u64(), 3u);
  EXPECT_EQ(*r.find("total")->as_u64(), 10u);
  EXPECT_GE(*r.find("elapsedMs")->as_f64(), 0.0);

  auto again = s.progress();  // nothing new since the last poll
  EXPECT_EQ(*again.find("stage")->as_string(), "");
  EXPECT_EQ(*again.find("done")->as_u64(), 0u);
  EXPECT_EQ(*again.find("total")->as_u64(), 0u);

  auto running = Progress::create();
  *s.running.lock() = running;
  running->apply_stage("fit");
  EXPECT_EQ(*s.progress().find("stage")->as_string(), "fit");  // the running trace comes first
}

TEST(TraceProgress, CancelAndRelease) {
  TraceState s;
  s.cancel();  // nothing held: nothing happens
  auto layer = Progress::create();
  *s.layer_progress.lock() = layer;
  s.cancel();
  EXPECT_TRUE(layer->is_cancelled());
  auto running = Progress::create();
  *s.running.lock() = running;
  s.release();
  EXPECT_FALSE(*s.layer_progress.lock());
  EXPECT_EQ(*s.running.lock(), running);
}

TEST(RegionsProgress, StageNames) {
  app_lib::regions::RegionsState s;
  struct Case {
    std::uint64_t code;
    const char* name;
  } cases[] = {{0, "idle"}, {1, "gpu"}, {2, "labels"}, {3, "enlarge"}, {7, "idle"}, {257, "idle"}};
  for (auto c : cases) {
    s.shared->stage = c.code;
    EXPECT_EQ(*s.progress_report().find("stage")->as_string(), c.name);
  }
  s.cancel();
  EXPECT_TRUE(s.shared->cancelled.load());
}
