// The marble start: reply with its owners, frames of [owner, points...] and the reader's refusals.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "src/live/marble.hpp"
#include "tests/src/live/collector.hpp"

namespace app_lib::live {
namespace {

// Reads JSON into marble requests, starts them with a collecting sink and compares the events as
// text once "done" has arrived. The worker runs on its own thread, so the tests wait on the
// collector before looking at events. `kFast` sets the worker's two durations to zero and one
// millisecond, which lets a run of a few frames end quickly.
constexpr WorkerTiming kFast{std::chrono::nanoseconds(0), std::chrono::milliseconds(1)};

std::expected<ostrel_physics::marble::MarbleRequest, std::string> read(const std::string& text) {
  auto v = tl::json::parse(text);
  // Malformed JSON also comes back as an error, so a text meant to test a refusal must itself
  // parse, or the check passes for the wrong reason.
  if (!v) return std::unexpected("unparsable test input");
  return read_marble_request(*v);
}

TEST(MarbleCommand, ReplyFramesAndDone) {
  Runs<ostrel_physics::marble::MarbleRun> runs;
  Collector c;
  // The two-point loop of "open" is not a closed shape; its source is left out of the owners while
  // the run goes on with "tri".
  auto req = read(R"({"sources":[{"owner":"open","loops":[[[0,0],[1,1]]]},)"
                  R"({"owner":"tri","loops":[[[0,0],[1,0],[0,1]]]}],"settings":{"frames":10}})");
  ASSERT_TRUE(req) << req.error();
  auto reply = start_marble(runs, *req, c.sink(), false, kFast);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(tl::json::write(*reply), R"({"run":1,"total":10,"owners":["tri"]})");
  auto events = c.wait_for("done");
  // Frames 0 to 9 and the "done" event.
  ASSERT_EQ(events.size(), 11u);
  // The leading 0.0 is the index into the owners. Four points follow for a triangle of three:
  // (0.5,0.5) was added halfway along its longest edge, from (1,0) to (0,1).
  EXPECT_EQ(events[0], R"({"type":"frame","frame":0,"positions":[[0.0,0.0,0.0,1.0,0.0,0.5,0.5,0.0,1.0]]})");
  EXPECT_EQ(events[10], R"({"type":"done"})");
}

TEST(MarbleCommand, SameRequestGivesTheSameStream) {
  std::vector<std::string> streams[2];
  for (auto& s : streams) {
    Runs<ostrel_physics::marble::MarbleRun> runs;
    Collector c;
    auto req = read(R"({"sources":[{"owner":"sq","loops":[[[0,0],[40,0],[40,40],[0,40]]]}],)"
                    R"("board":[100,100],"settings":{"preset":"swirl","frames":12}})");
    ASSERT_TRUE(req) << req.error();
    ASSERT_TRUE(start_marble(runs, *req, c.sink(), false, kFast));
    s = c.wait_for("done");
  }
  // 12 frames and "done". Without this, two streams cut short by the wait's time limit could still
  // compare equal.
  ASSERT_EQ(streams[0].size(), 13u);
  EXPECT_EQ(streams[0], streams[1]);
}

TEST(MarbleCommand, Reader) {
  auto r = read(R"({"sources":[]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings.pull, 0.5f);
  EXPECT_FALSE(r->settings.preset);
  // Settings may be left out, which gives the defaults, but may not be null.
  EXPECT_FALSE(read(R"({"sources":[],"settings":null})"));
  EXPECT_FALSE(read(R"({"sources":[],"settings":{"preset":"Combed"}})"));
  EXPECT_FALSE(read(R"({"sources":[],"settings":{"frames":10.5}})"));
  EXPECT_FALSE(read(R"({"sources":[],"board":[800]})"));
  Runs<ostrel_physics::marble::MarbleRun> runs;
  Collector c;
  // An empty source list passes the reader; it is the start that refuses it.
  EXPECT_EQ(start_marble(runs, *r, c.sink(), false).error(), "마블링할 닫힌 도형이나 글자를 골라주세요.");
}

}  // namespace
}  // namespace app_lib::live
