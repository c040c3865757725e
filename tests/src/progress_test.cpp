/*
 * Polls the progress state of the trace and region stages directly, with no application around it.
 * For traces, a test stores a Progress object in a locked slot of TraceState, applies changes
 * through its own handle and then polls. A poll uses up the news it reports, so the order of
 * changes and polls decides each result. The region state instead maps a numeric stage code to a
 * name.
 */
#include <gtest/gtest.h>

#include <functional>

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

  // The layer progress stays in its slot from here on, so the poll below has two candidates to
  // choose from.
  auto running = Progress::create();
  *s.running_progress.lock() = running;
  running->apply_stage("fit");
  EXPECT_EQ(*s.progress().find("stage")->as_string(), "fit");  // the running trace comes first
}

// The report record behind trace_progress, poll by poll: a stage begun and ended between two polls is
// reported once, as the newest begun; a poll with nothing new has an empty stage and no counts.
TEST(TraceProgress, ReportRecordPollByPoll) {
  TraceState s;
  EXPECT_FALSE(s.progress_report());
  auto p = Progress::create();
  *s.running_progress.lock() = p;
  // Each row runs `before` and then polls once. The third row shows that new work counts bring
  // back the name of stage "b", although the poll before it was empty; the fourth shows that a
  // note alone is not news.
  struct Poll {
    std::function<void()> before;
    std::string stage;
    std::uint64_t done, total;
  } polls[] = {
      {[&] { p->apply_stage("a"), p->apply_duration("a", 1), p->apply_stage("b"), p->apply_duration("b", 1); }, "b", 0, 0},
      {[] {}, "", 0, 0},
      {[&] { p->apply_set_work("px", 2, 9); }, "b", 2, 9},
      {[&] { p->apply_note("n", "c"); }, "", 0, 0},
  };
  // Starting below zero lets the first report pass; after that the elapsed time must not fall from
  // poll to poll, empty polls included.
  double last = -1;
  for (const auto& poll : polls) {
    poll.before();
    auto r = s.progress_report();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stage, poll.stage);
    EXPECT_EQ(r->done, poll.done);
    EXPECT_EQ(r->total, poll.total);
    EXPECT_GE(r->elapsed_ms, last);
    last = r->elapsed_ms;
  }
  EXPECT_EQ(tl::json::write(app_lib::trace::to_json({"fit", 1, 2, 0.5})),
            R"({"stage":"fit","done":1,"total":2,"elapsedMs":0.5})");
}

TEST(TraceProgress, CancelAndRelease) {
  TraceState s;
  s.cancel();  // nothing held: nothing happens
  auto layer = Progress::create();
  *s.layer_progress.lock() = layer;
  s.cancel();
  EXPECT_TRUE(layer->is_cancelled());
  auto running = Progress::create();
  *s.running_progress.lock() = running;
  // Release empties the layer slot but leaves the running trace's progress in place.
  s.release();
  EXPECT_FALSE(*s.layer_progress.lock());
  EXPECT_EQ(*s.running_progress.lock(), running);
}

TEST(RegionsProgress, StageNames) {
  app_lib::regions::RegionsState s;
  struct Case {
    std::uint64_t code;
    const char* name;
  } cases[] = {{0, "idle"}, {1, "gpu"}, {2, "labels"}, {3, "enlarge"}, {7, "idle"}, {257, "idle"}};
  // Codes outside the table read as "idle". 257 would become 1, "gpu", if it were cut to one byte,
  // so the whole value has to be compared.
  for (auto c : cases) {
    s.shared->stage = c.code;
    EXPECT_EQ(s.progress_report().stage, c.name);
  }
  s.cancel();
  EXPECT_TRUE(s.shared->cancelled.load());
}
