// The pack start: request reader, reply, frames and "done", and the same stream for the same request.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "src/live/pack.hpp"
#include "tests/src/live/collector.hpp"

namespace app_lib::live {
namespace {

// Takes pack requests from JSON through the reader to a running worker and checks the reply, the
// event stream and the refusals. A collector gathers the events from the worker's thread, and the
// tests wait for "done" before they compare. The `Runs` object holds the runs of one test, so ids
// begin at 1 in each. `kFast` keeps the worker's durations at zero and one millisecond.
constexpr WorkerTiming kFast{std::chrono::nanoseconds(0), std::chrono::milliseconds(1)};

std::expected<ostrel_physics::pack::PackRequest, std::string> read(const std::string& text) {
  auto v = tl::json::parse(text);
  // Turns unparsable text into an ordinary error, so the texts used for refusals have to be valid
  // JSON to reach the reader at all.
  if (!v) return std::unexpected("unparsable test input");
  return read_pack_request(*v);
}

constexpr const char* kSquares =
    R"({"stamps":[{"size":[10,10],"outline":[[[-5,-5],[5,-5],[5,5],[-5,5]]]}],"board":[100,100],"settings":%s})";

std::string squares(const std::string& settings) {
  std::string s = kSquares;
  // Plain text replacement of the two characters "%s", not printf formatting; `settings` must be a
  // complete JSON value.
  s.replace(s.find("%s"), 2, settings);
  return s;
}

TEST(PackCommand, ReplyFramesAndDone) {
  Runs<ostrel_physics::pack::PackRun> runs;
  Collector c;
  auto req = read(squares(R"({"frames":10})"));
  ASSERT_TRUE(req) << req.error();
  auto reply = start_pack(runs, *req, c.sink(), false, kFast);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(tl::json::write(*reply), R"({"run":1,"total":10})");
  auto events = c.wait_for("done");
  ASSERT_EQ(events.size(), 11u);
  // Frame 0 shows an empty board: both lists are empty, and copies appear from frame 1 on.
  EXPECT_EQ(events[0], R"({"type":"frame","frame":0,"positions":[[],[]]})");
  EXPECT_EQ(events[9].rfind(R"({"type":"frame","frame":9,)", 0), 0u);
  EXPECT_EQ(events[10], R"({"type":"done"})");
  auto f1 = tl::json::parse(events[1]);
  const auto& lists = *f1->find("positions")->as_array();
  EXPECT_EQ(lists[0].size(), 8u);  // two copies of four numbers in the first frame
  // Two numbers in the second list against eight in the first: one for each of the two copies.
  EXPECT_EQ(tl::json::write(lists[1]), "[0.0,0.0]");
}

TEST(PackCommand, SameRequestGivesTheSameStream) {
  std::vector<std::string> streams[2];
  for (auto& s : streams) {
    Runs<ostrel_physics::pack::PackRun> runs;
    Collector c;
    // The size jitter makes the copies vary, so equal streams show that the variation follows from
    // the request and its seed.
    ASSERT_TRUE(start_pack(runs, *read(squares(R"({"frames":40,"sizeJitter":0.5,"seed":3})")), c.sink(), false, kFast));
    s = c.wait_for("done");
  }
  EXPECT_EQ(streams[0], streams[1]);
}

TEST(PackCommand, ReaderDefaultsAndRefusals) {
  auto r = read(squares("{}"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings.fill, 0.8f);
  EXPECT_TRUE(r->settings.gravity);
  EXPECT_EQ(r->settings.seed, 0u);
  EXPECT_FALSE(r->settings.frames);
  // Array form: stamps, a null container, obstacles, board, settings. The stamp `[[10,10]]` gives
  // a size and no outline, the one triangle is one obstacle, and `[0.5,3]` sets fill, then count.
  auto arr = read(R"([[[[10,10]]],null,[[[0,0],[10,0],[10,10]]],[500,300],[0.5,3]])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->obstacles.size(), 1u);
  EXPECT_EQ(arr->settings.count, 3u);
  EXPECT_FALSE(read(R"({"stamps":[],"board":[1,1]})"));
  EXPECT_EQ(read(R"({"settings":{}})").error(), "missing field `stamps`");
  // A size must be an array of numbers; an object with x and y is refused.
  EXPECT_FALSE(read(R"({"stamps":[{"size":{"x":1,"y":2}}],"settings":{}})"));
  EXPECT_FALSE(read(squares(R"({"count":-1})")));
  Runs<ostrel_physics::pack::PackRun> runs;
  Collector c;
  // An empty stamp list reads without error and is refused at the start, which must leave no run
  // behind.
  EXPECT_EQ(start_pack(runs, *read(R"({"stamps":[],"board":[1,1],"settings":{}})"), c.sink(), false).error(),
            "채울 도형을 골라주세요.");
  EXPECT_EQ(runs.size(), 0u);
}

}  // namespace
}  // namespace app_lib::live
