// The burst start: request reader, reply with its copies, frames, and the same stream for the same request.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "src/live/burst.hpp"
#include "tests/src/live/collector.hpp"

namespace app_lib::live {
namespace {

constexpr WorkerTiming kFast{std::chrono::nanoseconds(0), std::chrono::milliseconds(1)};

// Text that does not parse gets a message of its own, so a typing mistake in a test cannot pass
// for one of the reader's refusals.
std::expected<ostrel_physics::burst::BurstRequest, std::string> read(const std::string& text) {
  auto v = tl::json::parse(text);
  if (!v) return std::unexpected("unparsable test input");
  return read_burst_request(*v);
}

// The settings are spliced in as raw text, which lets a test send what a built object might not
// keep, such as the same key twice.
std::string request(const std::string& settings) {
  return R"({"stampSize":[30,20],"origin":[100,100],"board":[300,300],"settings":)" + settings + "}";
}

TEST(BurstCommand, ReplyFramesAndDone) {
  Runs<ostrel_physics::burst::BurstRun> runs;
  Collector c;
  auto req = read(request(R"({"strength":0.5,"count":2,"frames":10})"));
  ASSERT_TRUE(req) << req.error();
  auto reply = start_burst(runs, *req, c.sink(), false, kFast);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(tl::json::write(*reply),
            R"({"run":1,"total":10,"count":2,"copies":[[0,[1.0,0.0,0.0,1.0]],[0,[1.0,0.0,0.0,1.0]]]})");
  auto events = c.wait_for("done");
  // Ten frames and the closing `done` event.
  ASSERT_EQ(events.size(), 11u);
  auto f0 = tl::json::parse(events[0]);
  // The first list holds four numbers for each copy, so two copies give 8; the second holds one
  // number for each copy.
  const auto& lists = *f0->find("positions")->as_array();
  EXPECT_EQ(lists[0].size(), 8u);
  EXPECT_EQ(tl::json::write(lists[1]), "[1.0,1.0]");  // the burst pattern launches every copy at once
  EXPECT_EQ(events[10], R"({"type":"done"})");
}

TEST(BurstCommand, SameRequestGivesTheSameStream) {
  // Each pass has its own Runs and Collector, so nothing carries over from the first to the
  // second. Whole event texts are compared, so even a last-digit difference in a number would
  // show.
  std::vector<std::string> streams[2];
  for (auto& s : streams) {
    Runs<ostrel_physics::burst::BurstRun> runs;
    Collector c;
    ASSERT_TRUE(start_burst(runs, *read(request(R"({"strength":1,"count":20,"frames":30,"pattern":"spiral","seed":4})")),
                            c.sink(), false, kFast));
    s = c.wait_for("done");
  }
  EXPECT_EQ(streams[0], streams[1]);
}

TEST(BurstCommand, ReaderDefaultsAndRefusals) {
  auto r = read(request(R"({"strength":0.5})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings.pattern, ostrel_physics::burst::Pattern::Burst);
  EXPECT_TRUE(r->settings.fade);
  EXPECT_FALSE(r->settings.gravity);
  // Pattern names are case-sensitive: `Ring` is refused, while `ring` passes on the next line,
  // where a null density is accepted too.
  EXPECT_FALSE(read(request(R"({"strength":0.5,"pattern":"Ring"})")));
  EXPECT_TRUE(read(request(R"({"strength":0.5,"pattern":"ring","density":null})")));
  // Of the settings, only `strength` has to be present.
  EXPECT_EQ(read(request("{}")).error(), "missing field `strength`");
  EXPECT_EQ(read(R"({"settings":{"strength":1}})").error(), "missing field `origin`");
  // A key given twice fails the request rather than keeping the last value.
  EXPECT_EQ(read(request(R"({"strength":0.5,"count":4,"count":5})")).error(), "duplicate field `count`");
  EXPECT_EQ(read(R"({"origin":[1,1],"origin":[2,2],"settings":{"strength":1}})").error(), "duplicate field `origin`");
  Runs<ostrel_physics::burst::BurstRun> runs;
  Collector c;
  // The reader accepts a request without `stampSize`; it is start_burst that refuses it, with a
  // message for the user and before any run begins.
  EXPECT_EQ(start_burst(runs, *read(R"({"origin":[0,0],"settings":{"strength":1}})"), c.sink(), false).error(),
            "터뜨릴 도형을 골라주세요.");
}

}  // namespace
}  // namespace app_lib::live
