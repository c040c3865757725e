// One rigid run driven through the command dispatch of the real application: start, frames, stop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/src/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using tl::shell::Response;

// The two percent marks are filled by drop(), not by printf. The %s stands directly after the
// friction value inside the settings object, so text put there has to bring its own leading comma,
// as in ,"frames":10. The square spans x 190 to 210 and y 20 to 40, which gives the center
// [200.0,30.0] that the replies below must show.
constexpr const char* kDrop =
    R"({"request":{"sources":[{"owner":"sq","loops":[[[190,20],[210,20],[210,40],[190,40]]]}],)"
    R"("board":[400,300],"settings":{"bounce":0.2,"friction":0.5%s}},"onEvent":"__CHANNEL__:%d"})";

// Both marks are two characters long, hence the fixed count in replace. The extra text goes in
// first and the search for %d runs over the result, so extra must not contain %d itself.
std::string drop(int channel, const std::string& extra = "") {
  std::string s = kDrop;
  s.replace(s.find("%s"), 2, extra);
  s.replace(s.find("%d"), 2, std::to_string(channel));
  return s;
}

// The request names no frame count, so the reply's total of 300 is the default. Channel 7 appears
// twice, once in get() and once inside the request text, and the two must agree or the test would
// wait on a channel that gets no frames.
TEST(RigidRunCommands, StartFramesAndStop) {
  app_test::TestApp t("rigid-run");
  auto ch = t.app->channels().get(7);
  Response r = t.call("physics_rigid_start", drop(7));
  ASSERT_EQ(r.kind, Response::Kind::Json) << r.text;
  EXPECT_EQ(r.text, R"({"run":1,"total":300,"bodies":[{"owner":"sq","center":[200.0,30.0]}]})");
  EXPECT_EQ(ch->next(2000ms), R"({"type":"frame","frame":0,"positions":[[200.0,30.0,0.0]]})");
  for (int f = 1; f <= 3; ++f) {
    auto e = ch->next(2000ms);
    ASSERT_TRUE(e);
    // rfind with position 0 tests for a prefix. The comma after the number belongs to it: without
    // the comma, frame 1 would also match frame 10.
    EXPECT_EQ(e->rfind(R"({"type":"frame","frame":)" + std::to_string(f) + ",", 0), 0u) << *e;
  }
  EXPECT_EQ(t.call("physics_rigid_pointer", R"({"run":1,"pointer":{"x":200,"y":30,"down":true}})").text, "null");
  EXPECT_EQ(t.call("physics_live_obstacle", R"({"kind":"rigid","run":1,"index":0,"dx":1,"dy":2,"angle":0})").text,
            "true");  // the request has no obstacle: the worker refuses the index, nothing breaks
  EXPECT_EQ(t.call("physics_rigid_stop", R"({"run":1})").text, "null");
  // A stopping worker may finish the frame it was in; after that the channel stays quiet.
  std::this_thread::sleep_for(100ms);
  // Takes whatever was queued before the stop and ends at the first 1 ms with no event. The longer
  // wait that follows then shows that nothing new is being produced.
  while (ch->next(1ms)) {
  }
  EXPECT_EQ(ch->next(200ms), std::nullopt);
}

TEST(RigidRunCommands, ShortRunEndsWithDone) {
  app_test::TestApp t("rigid-done");
  auto ch = t.app->channels().get(3);
  // A total of 10 counts frame 0, so the stream is frames 0 to 9 and then done, with no frame 10.
  Response r = t.call("physics_rigid_start", drop(3, R"(,"frames":10)"));
  ASSERT_EQ(r.kind, Response::Kind::Json) << r.text;
  EXPECT_NE(r.text.find(R"("total":10)"), std::string::npos);
  for (int f = 0; f <= 9; ++f) {
    auto e = ch->next(2000ms);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rfind(R"({"type":"frame","frame":)" + std::to_string(f) + ",", 0), 0u) << *e;
  }
  EXPECT_EQ(ch->next(2000ms), R"({"type":"done"})");
  Response none = t.call("physics_rigid_start",
                         R"({"request":{"sources":[],"settings":{"bounce":0,"friction":0}},"onEvent":"__CHANNEL__:4"})");
  EXPECT_EQ(none.kind, Response::Kind::Error);
  EXPECT_EQ(none.text, "떨어뜨릴 닫힌 도형이나 글자를 골라주세요.");
}

TEST(RigidRunCommands, RequestInArrayForm) {
  app_test::TestApp t("rigid-array");
  auto ch = t.app->channels().get(5);
  // Without keys the position decides the field: sources, obstacles, board, settings, and within
  // settings bounce, friction, gravity, frames. The final 10 is therefore the frame count and
  // comes back as the total.
  Response r = t.call("physics_rigid_start",
                      R"({"request":[[["sq",[[[190,20],[210,20],[210,40],[190,40]]]]],[],[400,300],[0.2,0.5,true,10]],)"
                      R"("onEvent":"__CHANNEL__:5"})");
  ASSERT_EQ(r.kind, Response::Kind::Json) << r.text;
  EXPECT_EQ(r.text, R"({"run":1,"total":10,"bodies":[{"owner":"sq","center":[200.0,30.0]}]})");
  EXPECT_EQ(ch->next(2000ms), R"({"type":"frame","frame":0,"positions":[[200.0,30.0,0.0]]})");
  Response bad = t.call("physics_rigid_start",
                        R"({"request":[[],[],null,[0.2,0.5,true,10,0,false,1]],"onEvent":"__CHANNEL__:5"})");
  EXPECT_EQ(bad.kind, Response::Kind::Error);
  // Through the dispatch a reader's message gets a prefix naming the argument and the command. The
  // refusal for missing shapes in the test above comes from the start itself and has no such
  // prefix.
  EXPECT_EQ(bad.text,
            "invalid args `request` for command `physics_rigid_start`: "
            "invalid length 7, expected struct RigidSettings with 6 elements");
  EXPECT_EQ(t.call("physics_rigid_stop", R"({"run":1})").text, "null");
}

}  // namespace
