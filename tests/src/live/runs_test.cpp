/*
 * Checks the registry of running simulations without starting a worker: records are put in by hand
 * and a fake world notes what reaches it. A pointer or obstacle change normally waits in the
 * record for the next frame, and with no worker to collect it the tests can look at exactly what
 * is waiting. The world, the waiting pointer and the waiting moves each sit behind their own lock.
 * The stopped and failed flags are atomics that can be read without one.
 */
#include "src/live/runs.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace app_lib::live {
namespace {

struct FakeRun {
  using pointer_type = ostrel_physics::Pointer;
  // Pointers that were handed straight to the world, in order. Those still waiting in the record
  // do not appear here.
  std::vector<pointer_type> applied;
  void set_pointer(const pointer_type& p) { applied.push_back(p); }
};

// An id is unique within its kind only: b begins at 1 although a has already given out 1 and 2.
TEST(Runs, IdsStartAtOneAndKindsAreIndependent) {
  Runs<FakeRun> a;
  Runs<ostrel_physics::pack::PackRun> b;
  EXPECT_EQ(a.next_id(), 1u);
  EXPECT_EQ(a.next_id(), 2u);
  EXPECT_EQ(b.next_id(), 1u);
}

TEST(Runs, StopAndStopAllRaiseStoppedAndUnregister) {
  Runs<FakeRun> runs;
  // The test keeps its own shared pointers, so the flags can still be read after the registry has
  // let go of the records.
  auto r1 = std::make_shared<RunRecord<FakeRun>>(FakeRun{});
  auto r2 = std::make_shared<RunRecord<FakeRun>>(FakeRun{});
  runs.insert(1, r1);
  runs.insert(2, r2);
  runs.stop(7);  // not registered: nothing
  EXPECT_EQ(runs.size(), 2u);
  runs.stop(1);
  EXPECT_TRUE(r1->stopped.load());
  EXPECT_FALSE(r2->stopped.load());
  EXPECT_EQ(runs.get(1), nullptr);
  runs.stop_all();
  EXPECT_TRUE(r2->stopped.load());
  EXPECT_EQ(runs.size(), 0u);
}

TEST(Runs, PressThenReleaseBeforeTheFrameLosesNeither) {
  Runs<FakeRun> runs;
  auto rec = std::make_shared<RunRecord<FakeRun>>(FakeRun{});
  runs.insert(1, rec);
  runs.set_pointer(1, {1, 1, 0, true});
  // The press from the call before is still waiting when this release arrives. Because down
  // differs between the two, the waiting press is handed to the world at once and the release
  // takes its place; simply overwriting it would lose the click.
  runs.set_pointer(1, {2, 2, 0, false});
  {
    auto w = rec->run.lock();
    ASSERT_EQ(w->applied.size(), 1u);  // the press reached the world at once
    EXPECT_TRUE(w->applied[0].down);
  }
  auto p = rec->pointer.lock();
  ASSERT_TRUE(p->has_value());
  EXPECT_FALSE((*p)->down);  // the release waits for the frame
}

// The three pointers agree on down, so each replaces the one before it: the world sees none of
// them and x = 3 is left waiting.
TEST(Runs, MovesWithoutDownChangeKeepOnlyTheLast) {
  Runs<FakeRun> runs;
  auto rec = std::make_shared<RunRecord<FakeRun>>(FakeRun{});
  runs.insert(1, rec);
  for (float x : {1.0f, 2.0f, 3.0f}) runs.set_pointer(1, {x, 0, 0, true});
  EXPECT_TRUE(rec->run.lock()->applied.empty());
  EXPECT_EQ((*rec->pointer.lock())->x, 3.0f);
  runs.set_pointer(9, {1, 1, 0, false});  // unregistered: ignored
}

TEST(Runs, FailedRunIsNotTouchedByAPointerHandOver) {
  Runs<FakeRun> runs;
  auto rec = std::make_shared<RunRecord<FakeRun>>(FakeRun{});
  runs.insert(1, rec);
  rec->failed.store(true);
  runs.set_pointer(1, {1, 1, 0, true});
  // Down changes here, which on a healthy run would push the waiting press into the world, as in
  // the press and release test. The failed flag has to prevent that.
  runs.set_pointer(1, {1, 1, 0, false});
  EXPECT_TRUE(rec->run.lock()->applied.empty());
}

TEST(Runs, ObstacleMovesCoalescePerIndexInFirstMoveOrder) {
  Runs<FakeRun> runs;
  auto r1 = std::make_shared<RunRecord<FakeRun>>(FakeRun{});
  auto r2 = std::make_shared<RunRecord<FakeRun>>(FakeRun{});
  // With no run registered there is nothing to move, so the answer is false.
  EXPECT_FALSE(set_live_obstacle(runs, std::nullopt, 0, 1, 1, 0, std::nullopt, std::nullopt));
  runs.insert(1, r1);
  runs.insert(2, r2);
  EXPECT_TRUE(set_live_obstacle(runs, 1u, 3, 1, 1, 0, std::nullopt, std::nullopt));
  EXPECT_TRUE(set_live_obstacle(runs, 1u, 0, 5, 5, 0, 2.0f, std::nullopt));
  EXPECT_TRUE(set_live_obstacle(runs, 1u, 3, 9, 9, 0.5f, std::nullopt, std::nullopt));
  EXPECT_FALSE(set_live_obstacle(runs, 5u, 3, 9, 9, 0.5f, std::nullopt, std::nullopt));
  {
    auto m = r1->moves.lock();
    ASSERT_EQ(m->size(), 2u);
    // Index 3 was moved twice: it keeps its first place in the list but holds the later values 9,
    // 9, 0.5. The two optional arguments become 1 when left out, as the entry for index 0 also
    // shows with its 2 and 1.
    EXPECT_EQ((*m)[0], (ObstacleMove{3, {9, 9, 0.5f, 1, 1}}));
    EXPECT_EQ((*m)[1], (ObstacleMove{0, {5, 5, 0, 2, 1}}));
  }
  EXPECT_TRUE(r2->moves.lock()->empty());
  // Without a run id the move goes to every registered run: the second run gets its first entry,
  // and the first run its third, because index 1 is new there.
  EXPECT_TRUE(set_live_obstacle(runs, std::nullopt, 1, 0, 0, 0, std::nullopt, std::nullopt));
  EXPECT_EQ(r2->moves.lock()->size(), 1u);
  EXPECT_EQ(r1->moves.lock()->size(), 3u);
}

}  // namespace
}  // namespace app_lib::live
