// The jelly and particle request readers: the two jelly forms, defaults, and the errors they name.
#include <gtest/gtest.h>

#include "src/live/jelly.hpp"
#include "src/live/particles.hpp"

namespace {

using namespace app_lib::live;
namespace op = ostrel_physics;

// Feeds short JSON texts to the jelly and particle readers and checks the request or error that
// comes back, with no run started. Jelly texts share one triangle source and differ in settings,
// `grow` and container, which decide the form the reader returns. `parse` dereferences its result
// unchecked, so each text here must be valid JSON, even where the reader is meant to refuse it.
tl::json::Value parse(const char* text) { return *tl::json::parse(text); }

constexpr const char* kSources = R"("sources":[{"owner":"a","loops":[[[0,0],[10,0],[10,10]]]}])";

TEST(JellyRequest, FormsAndDefaults) {
  // A null `grow` gives the plain form, and the container is then not held to a shape's rules:
  // `[1]` is no ring, yet the request reads.
  auto plain = read_jelly_request(parse((std::string("{") + kSources +
                                         R"(,"settings":{"softness":0.2,"springback":0.4},"grow":null,"container":[1]})")
                                            .c_str()));
  ASSERT_TRUE(plain) << plain.error();
  const auto* r = std::get_if<op::jelly::JellyRequest>(&*plain);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->settings.cartoon);
  EXPECT_FALSE(r->settings.frames);
  EXPECT_FALSE(r->board);
  // Settings and `grow` may be arrays in field order: `[0.5]` sets `inflate` and leaves `fill` at
  // its default of 0.
  auto grow = read_jelly_request(
      parse((std::string("{") + kSources + R"(,"settings":[0.2,0.4],"grow":[0.5],"container":[[[0,0],[1,0],[1,1]]]})")
                .c_str()));
  ASSERT_TRUE(grow) << grow.error();
  const auto* g = std::get_if<op::jelly::GrowRequest>(&*grow);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->grow.inflate, 0.5f);
  EXPECT_EQ(g->grow.fill, 0.0f);
  ASSERT_EQ(g->container.size(), 1u);  // a single ring is a one-ring shape
  // The whole request as an array: sources, obstacles, a null board, then settings whose third
  // value is gravity.
  auto array = read_jelly_request(parse(R"([[{"owner":"a","loops":[]}],[],null,[0.1,0.2,true]])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_TRUE(std::get<op::jelly::JellyRequest>(*array).settings.gravity);
  auto missing = read_jelly_request(parse((std::string("{") + kSources + R"(,"settings":{"softness":0.2}})").c_str()));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("springback"), std::string::npos) << missing.error();
}

TEST(ParticleRequest, ModesAndRequiredFields) {
  auto r = read_particle_request(parse(R"({"settings":{"mode":"flow","count":3,"spread":1},"stampSize":[2,3]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->settings.mode, op::particles::ParticleMode::Flow);
  // Mode names are case-sensitive, a count must be whole, and a stamp size needs both numbers.
  EXPECT_FALSE(read_particle_request(parse(R"({"settings":{"mode":"Scatter","count":3,"spread":1},"stampSize":[2,3]})")));
  EXPECT_FALSE(read_particle_request(parse(R"({"settings":{"mode":"flock","count":1.5,"spread":1},"stampSize":[2,3]})")));
  EXPECT_FALSE(read_particle_request(parse(R"({"settings":{"mode":"flock","count":1,"spread":1},"stampSize":[2]})")));
}

}  // namespace
