// The melt commands: the request reader, a run streamed to "done", frames read back at full detail,
// unknown runs, and a stopped run releasing its frames.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "src/live/melt.hpp"
#include "tests/src/live/collector.hpp"

namespace app_lib::live {
namespace {

std::expected<ostrel_physics::melt::MeltRequest, std::string> read(const std::string& text) {
  auto v = tl::json::parse(text);
  if (!v) return std::unexpected("unparsable test input");
  return read_melt_request(*v);
}

// A small square whose liquid takes few particles.
std::string square(const std::string& settings) {
  return R"({"sources":[{"owner":"sq","loops":[[[40,40],[60,40],[60,60],[40,60]]],"fill":{"colour":"#3366cc"}}],)"
         R"("board":[100,100],"obstacles":[[[30,80],[70,80],[70,85],[30,85]]],"settings":)" +
         settings + "}";
}

TEST(MeltCommand, Reader) {
  auto r = read(square(R"({"amount":1,"viscosity":0.2,"seed":0})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->settings.frames);
  EXPECT_FALSE(r->settings.water);
  EXPECT_EQ(r->settings.inflate, 0.0f);
  EXPECT_EQ(r->obstacles.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ostrel_physics::colour::SolidFill>(*r->sources[0].fill));
  EXPECT_FALSE(read(square(R"({"amount":1,"viscosity":0.2,"seed":1.5})")));
  EXPECT_FALSE(read(square(R"({"amount":1,"viscosity":0.2,"seed":-1})")));
  EXPECT_EQ(read(square(R"({"amount":1,"viscosity":0.2})")).error(), "missing field `seed`");
  auto burst = read(square(R"({"amount":1,"viscosity":0.2,"seed":3,"burst":{"origin":[50,50]}})"));
  ASSERT_TRUE(burst);
  EXPECT_EQ(burst->settings.burst->strength, 0.6f);
  // A fill with both a colour and stops is a solid fill; an unknown gradient kind fails the request.
  auto both = read(R"({"sources":[{"owner":"a","loops":[],"fill":{"colour":"red","stops":[]}}],)"
                   R"("settings":[0.5,0.5,1]})");
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(std::get<ostrel_physics::colour::SolidFill>(*both->sources[0].fill).colour, "red");
  EXPECT_FALSE(read(R"({"sources":[{"owner":"a","loops":[],"fill":{"kind":"conic","stops":[],"from":[0,0],"to":[1,1]}}],)"
                    R"("settings":[0.5,0.5,1]})"));
  auto grad = read(R"({"sources":[{"owner":"a","loops":[],"fill":{"stops":[{"offset":2,"colour":"#ffffff"}],)"
                   R"("from":[0,0],"to":[1,0]}}],"settings":[0.5,0.5,1]})");
  ASSERT_TRUE(grad) << grad.error();
  // One ring and a list holding that ring are the same obstacle.
  auto one = read(R"({"sources":[],"obstacles":[[[0,0],[1,0],[0,1]],[[[0,0],[1,0],[0,1]]]],"settings":[0,0,0]})");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->obstacles[0], one->obstacles[1]);
}

TEST(MeltCommand, DefaultRunStreamsItsFramesThenDoneAndServesThem) {
  physics::PhysicsState state;
  Collector c;
  auto req = read(square(R"({"amount":1,"viscosity":0.3,"seed":5,"density":0,"inflate":1})"));
  ASSERT_TRUE(req);
  auto id = start_melt(state, *req, c.sink());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(tl::json::write(*id), "1");
  // 120 frames of about 1,400 particles: the longest test here, a few seconds.
  auto events = c.wait_for(R"({"type":"done"})", std::chrono::seconds(60));
  ASSERT_EQ(events.size(), 121u);
  for (std::size_t f = 0; f < 120; ++f)
    ASSERT_EQ(events[f].rfind(R"({"type":"frame","frame":)" + std::to_string(f) + R"(,"loops":[{"owner":"sq","loops":[[)", 0), 0u)
        << events[f].substr(0, 80);
  EXPECT_EQ(events[120], R"({"type":"done"})");
  auto last = take_melt(state, 1, 1000);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(tl::json::write(*last), tl::json::write(*take_melt(state, 1, 119)));
  EXPECT_EQ(tl::json::write(*last).rfind(R"({"liquid":[{"owner":"sq","loops":[[)", 0), 0u);
  EXPECT_EQ(take_melt(state, 2, 0).error(), kMeltEnded);
}

TEST(MeltCommand, StopFreesTheRunAndANewStartStopsTheOld) {
  physics::PhysicsState state;
  Collector c;
  auto req = read(square(R"({"amount":1,"viscosity":0.3,"seed":5,"density":0,"frames":600})"));
  ASSERT_TRUE(start_melt(state, *req, c.sink()));
  c.wait_for(R"("frame":3,)");
  std::weak_ptr<physics::MeltRunRecord> held = state.runs.lock()->at(1);
  // A refused start still stops the running one.
  auto refused = read(R"({"sources":[],"settings":[0,0,0]})");
  EXPECT_EQ(start_melt(state, *refused, c.sink()).error(), ostrel_physics::melt::kNothingToMelt);
  EXPECT_EQ(take_melt(state, 1, 0).error(), kMeltEnded);
  for (int i = 0; i < 400 && !held.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(held.expired());  // the worker ended and the frames went with the run
  std::lock_guard l(c.m);
  EXPECT_EQ(c.events.back().find("done"), std::string::npos);
}

// Nothing can melt without a point, or in outlines that enclose no area (a ring of two points).
TEST(MeltCommand, RequestsWithNothingToMeltAreRefused) {
  for (const char* text : {R"({"sources":[],"settings":[0,0,0]})",
                           R"({"sources":[{"owner":"a","loops":[[[0,0],[5,5]]]}],"settings":[0,0,0]})",
                           R"({"sources":[{"owner":"a","loops":[[[0,0],[5,5]],[[1,3],[4,3]]]}],"settings":[0,0,0]})"}) {
    auto req = read(text);
    ASSERT_TRUE(req) << req.error();
    auto run = ostrel_physics::melt::start(*req);
    ASSERT_FALSE(run) << text;
    EXPECT_EQ(run.error(), ostrel_physics::melt::kNothingToMelt) << text;
  }
}

}  // namespace
}  // namespace app_lib::live
