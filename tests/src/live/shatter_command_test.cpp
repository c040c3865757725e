// The shatter start: reply with its pieces, strength 0 ending after frame 0, and the reader.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "src/live/shatter.hpp"
#include "tests/src/live/collector.hpp"

namespace app_lib::live {
namespace {

constexpr WorkerTiming kFast{std::chrono::nanoseconds(0), std::chrono::milliseconds(1)};

// Broken test JSON and a refused request both arrive as an error, told apart by their text.
std::expected<ostrel_physics::shatter::ShatterRequest, std::string> read(const std::string& text) {
  auto v = tl::json::parse(text);
  if (!v) return std::unexpected("unparsable test input");
  return read_shatter_request(*v);
}

// The settings are pasted in as they are, so the argument must be a complete JSON object, braces
// included. The square is 60 by 60 and lies inside the board.
std::string request(const std::string& settings) {
  return R"({"sources":[{"owner":"sq","loops":[[[100,100],[160,100],[160,160],[100,160]]]}],"board":[400,300],)"
         R"("settings":)" +
         settings + "}";
}

TEST(ShatterCommand, StrengthZeroListsEveryPieceSendsFrameZeroThenDone) {
  Runs<ostrel_physics::shatter::ShatterRun> runs;
  Collector c;
  auto req = read(request(R"({"strength":0,"pieces":8})"));
  ASSERT_TRUE(req) << req.error();
  // With strength 0 the reply still announces a total of 240, yet the stream holds just frame 0
  // and done. The announced total is therefore no promise of how many frames will come.
  auto reply = start_shatter(runs, *req, c.sink(), false, kFast);
  ASSERT_TRUE(reply) << reply.error();
  const auto& pieces = *reply->find("pieces")->as_array();
  // Eight pieces were asked for, but the test relies on no exact number, only on more than three.
  // The later check ties the positions to the count in the reply.
  EXPECT_GT(pieces.size(), 3u);
  EXPECT_EQ(tl::json::write(*reply).rfind(R"({"run":1,"total":240,"pieces":[{"owner":"sq","cell":[[)", 0), 0u);
  auto events = c.wait_for("done");
  ASSERT_EQ(events.size(), 2u);
  auto f0 = tl::json::parse(events[0]);
  // One position row for each piece, so the reply and the frames can be matched by index.
  EXPECT_EQ(f0->find("positions")->size(), pieces.size());
  EXPECT_EQ(events[1], R"({"type":"done"})");
}

TEST(ShatterCommand, SameRequestGivesTheSameStream) {
  std::vector<std::string> streams[2];
  for (auto& s : streams) {
    Runs<ostrel_physics::shatter::ShatterRun> runs;
    Collector c;
    // Seed, strength and piece count are the same in both passes, and the registry is new each
    // time, so any difference between the streams would come from the simulation itself.
    ASSERT_TRUE(start_shatter(runs, *read(request(R"({"strength":1,"pieces":10,"frames":30,"seed":2})")), c.sink(),
                              false, kFast));
    s = c.wait_for("done");
  }
  EXPECT_EQ(streams[0], streams[1]);
}

// Covers a missing field at each level, then the defaults: gravity is on, and an absent piece
// count reads as 0. Empty sources are valid for the reader; it is the start that refuses them,
// with a message for the user.
TEST(ShatterCommand, Reader) {
  EXPECT_EQ(read(request("{}")).error(), "missing field `strength`");
  EXPECT_EQ(read(R"({"settings":{"strength":1}})").error(), "missing field `sources`");
  auto r = read(request(R"({"strength":1})"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->settings.gravity);
  EXPECT_EQ(r->settings.pieces, 0u);
  Runs<ostrel_physics::shatter::ShatterRun> runs;
  Collector c;
  EXPECT_EQ(start_shatter(runs, *read(R"({"sources":[],"settings":{"strength":1}})"), c.sink(), false).error(),
            "깨뜨릴 닫힌 도형이나 글자를 골라주세요.");
}

}  // namespace
}  // namespace app_lib::live
