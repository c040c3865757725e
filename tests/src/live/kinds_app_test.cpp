// Each simulation kind driven through the real application's dispatch over the loopback channel:
// started, played, paused, pointer-moved, obstacle-moved and stopped, with frames on its channel.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "tests/src/live/kinds.hpp"
#include "tests/src/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using tl::shell::Response;
using app_test_kinds::kKinds;

// The frame number of a frame event (0 for any other event).
std::uint64_t frame_of(const std::string& event) {
  // Text that does not parse, a missing "frame" and a value that is no unsigned integer all give
  // 0, so a "done" event can never pass for the frame after `last`.
  auto v = tl::json::parse(event);
  const auto* f = v ? v->find("frame") : nullptr;
  return f && f->as_u64() ? *f->as_u64() : 0;
}

// The request goes in as raw JSON, not as a quoted string, while the channel becomes a string such
// as "__CHANNEL__:10".
std::string with_channel(const std::string& request, int channel) {
  return R"({"request":)" + request + R"(,"onEvent":"__CHANNEL__:)" + std::to_string(channel) + R"("})";
}

TEST(LiveKinds, StartPlayPausePointerObstacleStop) {
  int channel = 10;
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string n = k.name;
    // A new application for each kind, so the run id is 1 on every pass and the later calls can
    // name it outright.
    app_test::TestApp t(std::string("live-") + k.name);
    // Taken before the start, under the same number the request names, so the test holds the
    // channel before any frame is sent.
    auto ch = t.app->channels().get(channel);
    Response r = t.call("physics_" + n + "_start", with_channel(k.request, channel));
    ASSERT_EQ(r.kind, Response::Kind::Json) << r.text;
    // A reply given in the table is compared whole; an empty entry, as for rope and jelly, leaves
    // just the opening keys to check.
    if (*k.reply_start) EXPECT_EQ(r.text, k.reply_start);
    else EXPECT_EQ(r.text.rfind(R"({"run":1,"total":)", 0), 0u) << r.text;
    auto first = ch->next(2000ms);
    ASSERT_TRUE(first);
    if (*k.frame0) EXPECT_EQ(*first, k.frame0);
    else EXPECT_EQ(first->rfind(R"({"type":"frame","frame":0,"positions":[[)", 0), 0u) << *first;
    EXPECT_EQ(ch->next(2000ms)->rfind(R"({"type":"frame","frame":1,)", 0), 0u);
    EXPECT_EQ(t.call("physics_" + n + "_play", R"({"run":1,"playing":false})").text, "null");
    // Paused: only the frame the worker was computing may still come (it can be slow under load).
    std::uint64_t last = 1;
    while (auto m = ch->next(1ms)) last = frame_of(*m);
    // A frame already in the making must directly follow the last one drained: after frame 4 it
    // can only be 5. A second one would show up in the next check and mean that the pause did not
    // hold.
    if (auto late = ch->next(150ms)) {
      EXPECT_EQ(frame_of(*late), last + 1) << *late;
    }
    EXPECT_EQ(ch->next(150ms), std::nullopt);
    EXPECT_EQ(t.call("physics_" + n + "_pointer", R"({"run":1,"pointer":{"x":50,"y":50,"r":10,"down":true}})").text,
              "null");
    // These three kinds have no obstacles in their table request, so index 0 names nothing there
    // and the reply is false. A kind added to the table without obstacles belongs in this
    // condition too.
    const bool obstacles = n != "marble" && n != "rope" && n != "particles";
    EXPECT_EQ(t.call("physics_live_obstacle", R"({"kind":")" + n + R"(","run":1,"index":0,"dx":3,"dy":-2,"angle":0})")
                  .text,
              obstacles ? "true" : "false");
    EXPECT_EQ(t.call("physics_" + n + "_play", R"({"run":1,"playing":true})").text, "null");
    // The obstacle was moved while the run was paused and the channel was drained, so the first
    // event after resuming must already carry the new place: dx 3, dy -2, angle 0 reads as
    // [3.0,-2.0,0.0].
    auto e = ch->next(2000ms);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rfind(R"({"type":"frame","frame":)", 0), 0u) << *e;
    if (obstacles) {
      EXPECT_NE(e->find(R"("obstacles":[[3.0,-2.0,0.0]])"), std::string::npos) << *e;
    }
    EXPECT_EQ(t.call("physics_" + n + "_stop", R"({"run":1})").text, "null");
    // Stopped: the worker lets go of the channel, and nothing follows what it sent before.
    for (int i = 0; i < 10000 && !ch->finished(); ++i) std::this_thread::sleep_for(1ms);
    // Must hold before the drain below; with the worker still attached, a late frame could land
    // after the drain and fail the silence check.
    EXPECT_TRUE(ch->finished());
    while (ch->next(1ms)) {
    }
    EXPECT_EQ(ch->next(150ms), std::nullopt);
    ++channel;
  }
}

}  // namespace

namespace {

TEST(LiveMelt, StartTakeShownObstacleAndStopThroughTheDispatch) {
  app_test::TestApp t("live-melt");
  auto ch = t.app->channels().get(40);
  const std::string request =
      R"({"sources":[{"owner":"sq","loops":[[[40,40],[60,40],[60,60],[40,60]]]}],"board":[100,100],)"
      R"("obstacles":[[[30,80],[70,80],[70,85],[30,85]]],"settings":{"amount":1,"viscosity":0.3,"seed":2,"density":0,"frames":12}})";
  Response r = t.call("physics_start", R"({"request":)" + request + R"(,"onEvent":"__CHANNEL__:40"})");
  ASSERT_EQ(r.kind, Response::Kind::Json) << r.text;
  // Melt replies with the bare run id, and its frames carry "loops" per owner where the other
  // kinds send "positions".
  EXPECT_EQ(r.text, "1");
  auto first = ch->next(5000ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rfind(R"({"type":"frame","frame":0,"loops":[{"owner":"sq","loops":[[)", 0), 0u) << *first;
  EXPECT_EQ(t.call("physics_melt_shown", R"({"run":1,"frame":0})").text, "null");
  EXPECT_EQ(t.call("physics_melt_obstacle", R"({"run":1,"index":0,"dx":5,"dy":0,"angle":0})").text, "null");
  // Which frame first shows the moved obstacle depends on timing, so any event before "done" may
  // do it. `e` is empty after the loop if ten seconds passed without an event, which tells a
  // stalled run from a finished one.
  std::optional<std::string> e;
  bool moved = false;
  while ((e = ch->next(10000ms)) && e->find("done") == std::string::npos)
    moved = moved || e->find(R"("obstacles":[[5.0,0.0,0.0]])") != std::string::npos;
  EXPECT_TRUE(moved);
  ASSERT_TRUE(e);
  // Frame 1000 is far past the 12 of this run; the request is still answered, with the obstacle at
  // its moved place.
  Response take = t.call("physics_take", R"({"run":1,"frame":1000})");
  EXPECT_EQ(take.text.rfind(R"({"liquid":[{"owner":"sq",)", 0), 0u) << take.text.substr(0, 80);
  EXPECT_NE(take.text.find(R"("obstacles":[[5.0,0.0,0.0]])"), std::string::npos);
  // An id that never ran gets the same message as run 1 does once stopped. Until that stop, a run
  // that has sent "done" still serves its frames.
  EXPECT_EQ(t.call("physics_take", R"({"run":7,"frame":0})").text, "시뮬레이션이 끝났습니다. 다시 실행해 주세요.");
  EXPECT_EQ(t.call("physics_stop", R"({"run":1})").text, "null");
  EXPECT_EQ(t.call("physics_take", R"({"run":1,"frame":0})").text, "시뮬레이션이 끝났습니다. 다시 실행해 주세요.");
}

}  // namespace
