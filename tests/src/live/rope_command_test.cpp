// The rope start: reply with its bodies, frame 0 equal to the rest lists, and the reader.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "src/live/rope.hpp"
#include "tests/src/live/collector.hpp"

namespace app_lib::live {
namespace {

constexpr WorkerTiming kFast{std::chrono::nanoseconds(0), std::chrono::milliseconds(1)};

// The error is either the fixed text for broken test JSON or the reader's own message, so a failed
// ASSERT shows which of the two it was.
std::expected<ostrel_physics::rope::RopeRequest, std::string> read(const std::string& text) {
  auto v = tl::json::parse(text);
  if (!v) return std::unexpected("unparsable test input");
  return read_rope_request(*v);
}

TEST(RopeCommand, ReplyFramesAndDone) {
  Runs<ostrel_physics::rope::RopeRun> runs;
  Collector c;
  auto req = read(R"({"sources":[{"owner":"l","points":[[0,0],[120,0]]}],"board":[200,200],)"
                  R"("settings":{"stretch":0.2,"stiffness":0.5,"pinEnds":true,"frames":10}})");
  ASSERT_TRUE(req) << req.error();
  auto reply = start_rope(runs, *req, c.sink(), kFast);
  ASSERT_TRUE(reply) << reply.error();
  auto text = tl::json::write(*reply);
  // Compares just the start of the reply, as the rest list is long. Its first four numbers are x
  // and y pairs in one flat list: the points (0,0) and (1,0), although the request gave only the
  // ends 0 and 120.
  EXPECT_EQ(text.rfind(R"({"run":1,"total":10,"bodies":[{"owner":"l","closed":false,"rest":[0.0,0.0,1.0,0.0,)", 0), 0u);
  auto events = c.wait_for("done");
  // Ten frames, numbered 0 to 9, and the done event.
  ASSERT_EQ(events.size(), 11u);
  auto f0 = tl::json::parse(events[0]);
  // Both lists are written back to JSON and compared as text, so frame 0 must match the rest list
  // to the last digit and not just nearly.
  EXPECT_EQ(tl::json::write((*f0->find("positions")->as_array())[0]),
            tl::json::write(*(*reply->find("bodies")->as_array())[0].find("rest")));
  EXPECT_EQ(events[10], R"({"type":"done"})");
}

TEST(RopeCommand, SameRequestGivesTheSameStream) {
  std::vector<std::string> streams[2];
  for (auto& s : streams) {
    // Registry and collector are new in each pass, so no id or event carries over from the first
    // stream into the second.
    Runs<ostrel_physics::rope::RopeRun> runs;
    Collector c;
    auto req = read(R"({"sources":[{"owner":"l","points":[[0,0],[60,10],[120,0]]},)"
                    R"({"owner":"o","points":[[20,20],[40,20],[40,40],[20,40]],"closed":true}],"board":[200,200],)"
                    R"("obstacles":[[[50,60],[90,60],[70,90]]],"settings":{"stretch":0.3,"stiffness":0.6,"gravity":true,"frames":30}})");
    ASSERT_TRUE(req) << req.error();
    ASSERT_TRUE(start_rope(runs, *req, c.sink(), kFast));
    s = c.wait_for("done");
  }
  // 30 frames and done. The size is checked first because two streams that were both cut short
  // could still be equal.
  ASSERT_EQ(streams[0].size(), 31u);
  EXPECT_EQ(streams[0], streams[1]);
}

// The array form may leave out the trailing fields: closed then reads as false, and so does
// gravity, which the shatter request turns on by default. Empty sources pass the reader and are
// refused by the start, so that last check needs no fast timing.
TEST(RopeCommand, Reader) {
  EXPECT_EQ(read(R"({"sources":[],"settings":{"stiffness":1}})").error(), "missing field `stretch`");
  auto r = read(R"({"sources":[["a",[[0,0],[1,1]]]],"settings":[0.5,0.5]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->sources[0].closed);
  EXPECT_FALSE(r->settings.gravity);
  Runs<ostrel_physics::rope::RopeRun> runs;
  Collector c;
  EXPECT_EQ(start_rope(runs, *read(R"({"sources":[],"settings":[0.5,0.5]})"), c.sink()).error(),
            "당기거나 늘릴 선이나 도형을 골라주세요.");
}

}  // namespace
}  // namespace app_lib::live
