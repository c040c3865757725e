/*
 * Drives the worker thread from start to finish, first with real rigid runs and then with a small
 * world that throws. A start builds the world, registers a run, returns the reply and leaves a
 * worker sending frames to the collector until a done, rest or error event. The tests wait for
 * that event and then check the whole stream. Several of them also check what the registry holds
 * afterwards, since a start, a stop and a failure each leave it in a different state.
 */
#include "src/live/worker.hpp"

#include <gtest/gtest.h>

#include "tests/src/live/collector.hpp"

#include <chrono>
#include <cmath>
#include <expected>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/json.hpp"
#include "common/numbers.hpp"
#include "src/rigid.hpp"

namespace app_lib::live {

// A world that fails in its third step.
struct FailingRun {
  using pointer_type = ostrel_physics::Pointer;
  // Counts the steps begun, including the one that throws.
  std::uint32_t frame = 0;
  // Counts pointers that reached the world; the failure test needs this to stay 0.
  int pointers = 0;
  void set_pointer(const pointer_type&) { ++pointers; }
};
template <>
struct Hooks<FailingRun> {
  // The worker reaches a world through these functions, so a new kind of run needs its own
  // specialization. This one never reports rest and has no obstacles to send, which leaves the
  // exception as the way its stream ends.
  static void apply_pointer(FailingRun& r, const ostrel_physics::Pointer& p) { r.set_pointer(p); }
  static void apply_move(FailingRun&, const ObstacleMove&) {}
  static bool step(FailingRun& r) {
    // Frame 0 is sent before any step, steps one and two lead to frames 1 and 2, and the third
    // throws before its frame can be sent. That makes three frames and one error event.
    if (++r.frame == 3) throw std::runtime_error("broken");
    return true;
  }
  static std::uint32_t frame(const FailingRun& r) { return r.frame; }
  static NumberLists positions(const FailingRun& r) { return {{static_cast<float>(r.frame)}}; }
  static bool at_rest(const FailingRun&) { return false; }
  static std::optional<NumberLists> obstacles(const FailingRun&) { return std::nullopt; }
};

namespace {

using namespace std::chrono_literals;
constexpr WorkerTiming kFast{0ns, 1ms};

// No frame count is given, so runs from this request last the default 300 frames. The text is
// fixed and known to parse, hence the unchecked dereference.
tl::json::Value square_request() {
  auto v = tl::json::parse(R"({"sources":[{"owner":"sq","loops":[[[190,20],[210,20],[210,40],[190,40]]]}],
    "board":[400,300],"settings":{"bounce":0.2,"friction":0.5}})");
  return *v;
}

TEST(RigidCommand, ReplyFramesAndDoneForOneSquare) {
  Runs<ostrel_physics::rigid::RigidRun> runs;
  Collector c;
  auto req = read_rigid_request(square_request());
  ASSERT_TRUE(req);
  auto reply = start_rigid(runs, *req, c.sink(), false, kFast);
  ASSERT_TRUE(reply);
  EXPECT_EQ(tl::json::write(*reply), R"({"run":1,"total":300,"bodies":[{"owner":"sq","center":[200.0,30.0]}]})");
  auto events = c.wait_for("done");
  // Frames 0 to 299 and then done.
  ASSERT_EQ(events.size(), 301u);
  EXPECT_EQ(events[0], R"({"type":"frame","frame":0,"positions":[[200.0,30.0,0.0]]})");
  for (std::size_t i = 0; i < 300; ++i)
    EXPECT_EQ(events[i].rfind("{\"type\":\"frame\",\"frame\":" + std::to_string(i) + ",", 0), 0u) << events[i];
  EXPECT_EQ(events.back(), R"({"type":"done"})");
  auto last = tl::json::parse(events[299]);
  ASSERT_TRUE(last);
  const auto& rows = *last->find("positions")->as_array();
  auto y = (*rows[0].as_array())[1].as_f64();
  // The board is 300 high and the square 20, so once it lies on the floor its center is 10 above
  // the edge, at y = 290.
  EXPECT_NEAR(*y, 290.0, 0.5);
  // A float widened to double before printing shows a long tail: 0.1 would become 0.10000000149. A
  // row of seven zeros is the sign of that.
  EXPECT_EQ(events[150].find("0000000"), std::string::npos);  // shortest f32 text
}

TEST(RigidCommand, SameRequestGivesTheSameStream) {
  std::vector<std::string> streams[2];
  for (auto& s : streams) {
    // A new registry and collector for each pass keep the second stream free of anything from the
    // first.
    Runs<ostrel_physics::rigid::RigidRun> runs;
    Collector c;
    ASSERT_TRUE(start_rigid(runs, *read_rigid_request(square_request()), c.sink(), false, kFast));
    s = c.wait_for("done");
  }
  EXPECT_EQ(streams[0], streams[1]);
}

TEST(RigidCommand, RestAfterThirtyRestingFrames) {
  Runs<ostrel_physics::rigid::RigidRun> runs;
  Collector c;
  // The flag that is false in the other rigid tests is true here, and the stream ends with a rest
  // event instead of done.
  ASSERT_TRUE(start_rigid(runs, *read_rigid_request(square_request()), c.sink(), true, kFast));
  auto events = c.wait_for("rest");
  ASSERT_FALSE(events.empty());
  const auto& rest = events.back();
  ASSERT_EQ(rest.rfind(R"({"type":"rest","frame":)", 0), 0u) << rest;
  auto k = tl::json::parse(rest)->find("frame")->as_u64();
  // With k as the frame named in the rest event, frames 0 to k are k + 1 events and the rest event
  // makes k + 2.
  EXPECT_EQ(events.size(), *k + 2);  // frames 0..k, then rest
  std::this_thread::sleep_for(30ms);
  {
    // The worker thread may still write to the collector, so its list is read under the lock.
    std::lock_guard l(c.m);
    EXPECT_EQ(c.events.size(), *k + 2);  // paused: nothing more
  }
  runs.stop_all();
}

TEST(RigidCommand, SelectionMessageAndStartStopsTheEarlierRun) {
  Runs<ostrel_physics::rigid::RigidRun> runs;
  Collector c;
  ASSERT_TRUE(start_rigid(runs, *read_rigid_request(square_request()), c.sink(), false, WorkerTiming{}));
  // Holding the record keeps its stopped flag readable after the registry has dropped it.
  auto first = runs.get(1);
  ASSERT_TRUE(first);
  auto empty = tl::json::parse(R"({"sources":[],"settings":{"bounce":0,"friction":0}})");
  auto r = start_rigid(runs, *read_rigid_request(*empty), c.sink(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "떨어뜨릴 닫힌 도형이나 글자를 골라주세요.");
  // The refused start has already stopped the earlier run, and it registers nothing itself, so the
  // registry ends up empty.
  EXPECT_TRUE(first->stopped.load());
  EXPECT_EQ(runs.size(), 0u);
}

// A self-crossing star of 1,001 points with 200,000 crossings: seconds of set-up.
tl::json::Value star_request() {
  std::string ring = "[";
  for (int i = 0; i < 1001; ++i) {
    // Each point lies 200/1001 of a turn, about 72 degrees, after the one before. 200 and 1001
    // share no factor, so all 1,001 points are different. Each edge passes over 199 points on its
    // short side, which gives 1001 * 199 = 199,199 crossings. With center 500 and radius 400 the
    // star stays between 100 and 900, inside the board.
    double a = 2 * M_PI * double(i) * 200 / 1001;
    ring += (i ? ",[" : "[") + tl::num::shortest(500 + 400 * std::cos(a)) + "," +
            tl::num::shortest(500 + 400 * std::sin(a)) + "]";
  }
  ring += "]";
  return *tl::json::parse(R"({"sources":[{"owner":"star","loops":[)" + ring +
                          R"(]}],"board":[1000,1000],"settings":{"bounce":0.2,"friction":0.5}})");
}

TEST(RigidCommand, StopOrNewerStartDuringTheSetUpEndsIt) {
  for (bool by_start : {false, true}) {
    SCOPED_TRACE(by_start ? "newer start" : "stop");
    Runs<ostrel_physics::rigid::RigidRun> runs;
    Collector c;
    std::expected<tl::json::Value, std::string> reply;
    // The start runs on its own thread because it blocks until the set-up is over. It writes reply
    // by reference, so reply may be read only after the join.
    std::thread setup([&] { reply = start_rigid(runs, *read_rigid_request(star_request()), c.sink(), false, kFast); });
    // The stop must come while the set-up runs, however late its thread starts.
    for (int i = 0; i < 10000 && runs.setups() == 0; ++i) std::this_thread::sleep_for(1ms);
    // The thread must be joined before FAIL leaves the test, because destroying a joinable
    // std::thread ends the whole program. Stopping the runs first keeps that join short if the
    // set-up began late.
    if (runs.setups() != 1u) {
      runs.stop_all();
      setup.join();
      FAIL() << "the set-up did not start";
    }
    if (by_start) {
      ASSERT_TRUE(start_rigid(runs, *read_rigid_request(square_request()), c.sink(), false, WorkerTiming{}));
    } else {
      runs.stop(7);  // the set-up has no id yet; any rigid stop ends it
    }
    setup.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "시뮬레이션 준비를 멈췄습니다.");
    // A newer start leaves its own square run registered; a plain stop leaves nothing. In both
    // cases the interrupted star was never added.
    EXPECT_EQ(runs.size(), by_start ? 1u : 0u);
    runs.stop_all();
  }
}

TEST(RigidCommand, NumbersBeyondTheFloatRangeAreOutOfRange) {
  Runs<ostrel_physics::rigid::RigidRun> runs;
  Collector c;
  // 1e39 is above the largest float, about 3.4e38, as is 1e300. The reader turns such numbers into
  // infinity without an error, and the start is where they are refused.
  auto v = tl::json::parse(R"({"sources":[{"owner":"a","loops":[[[0,0],[1e39,0],[1,1]]]}],
    "settings":{"bounce":1e300,"friction":-1e300}})");
  auto req = read_rigid_request(*v);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->settings.bounce, INFINITY);
  auto r = start_rigid(runs, *req, c.sink(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ostrel_physics::rigid::kOutOfRange);
}

TEST(Worker, FailureSendsErrorAndMarksTheRunFailed) {
  Runs<FailingRun> runs;
  Collector c;
  // Starts the run directly, without a request or reply, so what is tested is the worker's
  // handling of the exception.
  start_run(runs, FailingRun{}, c.sink(), false, kFast);
  auto events = c.wait_for("error");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], R"({"type":"error","message":"시뮬레이션이 멈췄습니다. 값을 바꿔 다시 실행해 주세요."})");
  // Unlike a stop, a failure leaves the record in the registry, marked as failed.
  auto rec = runs.get(1);
  ASSERT_TRUE(rec);  // still registered
  EXPECT_TRUE(rec->failed.load());
  runs.set_pointer(1, {1, 1, 0, true});
  // The change from down to up would normally push the waiting press into the world at once. The
  // count of 0 shows that a failed world is left alone.
  runs.set_pointer(1, {1, 1, 0, false});
  EXPECT_EQ(rec->run.lock()->pointers, 0);
}

}  // namespace
}  // namespace app_lib::live
