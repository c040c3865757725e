// The request records' wire rules that every kind shares: null only where a field may be null, a key
// the record names given twice (whatever other keys repeat around it; of several, the one the text
// repeats first is reported), and the array form in field order.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "common/json.hpp"
#include "src/live/burst.hpp"
#include "src/live/jelly.hpp"
#include "src/live/melt.hpp"
#include "src/live/pack.hpp"
#include "src/live/particles.hpp"
#include "src/live/readers.hpp"
#include "src/live/rope.hpp"
#include "src/live/shatter.hpp"
#include "src/rigid.hpp"

namespace app_lib::live {
namespace {

// Runs the readers of the different kinds over tables of JSON texts and compares what they say,
// since the kinds must agree on null, repeated keys, number range and array order. `outcome` turns
// a reader into a function that gives "ok" or the error text, so readers with different request
// types fit in one table. No run is started; a case ends with the reader's answer. The error texts
// are compared exactly in places, so changing their wording breaks these tests.
template <class Read>
std::function<std::string(const tl::json::Value&)> outcome(Read read) {
  return [read](const tl::json::Value& v) {
    auto r = read(v);
    return r ? std::string("ok") : r.error();
  };
}

// The same words are expected from each kind for a null list, which also shows that the list was
// refused and not some other field.
constexpr const char* kNotAList = "invalid type: null, expected a sequence";

// A request's numbers become the nearest f32: up to the rounding midpoint past the largest float
// they are the largest float (as the melt's density, which is clamped, not dropped as infinite).
TEST(RequestRecords, NumbersAtTheEndOfTheFloatRange) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The two values ending in 362 and 366 lie on either side of the switch: the first is just under
  // the midpoint and rounds down to the largest float, the second is the midpoint itself and
  // rounds to infinity. 1e-50 is far below the smallest float above zero and becomes 0.
  struct Case {
    const char* text;
    float read;
  } cases[] = {{"3.4028235e38", kMax},          {"-3.4028235e38", -kMax}, {"3.4028235677973362e38", kMax},
               {"3.4028235677973366e38", kInf}, {"-1e39", -kInf},         {"1e-50", 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(readers::read_f32(*tl::json::parse(c.text)).value(), c.read) << c.text;
  // The same limit through a whole request: the density must come out finite and unchanged by the
  // reader.
  auto melt = read_melt_request(*tl::json::parse(R"({"sources":[],"settings":{"amount":1,"viscosity":1,"seed":0,"density":3.4028235e38}})"));
  ASSERT_TRUE(melt) << melt.error();
  EXPECT_EQ(melt->settings.density, kMax);
}

TEST(RequestRecords, NullOnlyWhereTheFieldMayBeNull) {
  const auto pack = outcome(read_pack_request);
  const auto burst = outcome(read_burst_request);
  const auto jelly = outcome(read_jelly_request);
  const auto melt = outcome(read_melt_request);
  const auto shatter = outcome(read_shatter_request);
  const auto particles = outcome(read_particle_request);
  const auto rigid = outcome(read_rigid_request);
  const auto rope = outcome(read_rope_request);
  const std::string sources = R"("sources":[{"owner":"a","loops":[[[0,0],[10,0],[10,10]]]}])";
  const std::string jelly_settings = R"("settings":{"softness":0.5,"springback":0.5})";
  const std::string melt_settings = R"("settings":{"amount":0.5,"viscosity":0.5,"seed":0})";
  // The rows cover both sides of the rule. Boards and optional numbers such as `count` or `life`
  // may be null, obstacle lists may not. The jelly container depends on the form: null is refused
  // beside `"grow":{}` and passes beside a null `grow`, where the plain form is read.
  struct Case {
    // Points at one of the function objects above, which must therefore stay alive and in place
    // while the table is used.
    const std::function<std::string(const tl::json::Value&)>* read;
    std::string json;
    std::string outcome;
  } cases[] = {
      {&pack, R"({"stamps":[{"size":[10,10]}],"obstacles":null,"settings":{}})", kNotAList},
      {&pack, R"({"stamps":[{"size":[10,10]}],"container":null,"board":null,"settings":{"count":null}})", "ok"},
      {&burst, R"({"origin":[0,0],"obstacles":null,"settings":{"strength":0.5}})", kNotAList},
      {&burst, R"({"origin":[0,0],"board":null,"settings":{"strength":0.5,"density":null,"life":null}})", "ok"},
      {&jelly, "{" + sources + R"(,"obstacles":null,)" + jelly_settings + "}", kNotAList},
      {&jelly, "{" + sources + "," + jelly_settings + R"(,"grow":{},"container":null})", kNotAList},
      {&jelly, "{" + sources + "," + jelly_settings + R"(,"grow":null,"container":null})", "ok"},
      {&melt, "{" + sources + R"(,"obstacles":null,)" + melt_settings + "}", kNotAList},
      {&melt, "{" + sources + "," + melt_settings + R"(,"solids":null})", kNotAList},
      {&melt, "{" + sources + R"(,"board":null,)" + melt_settings + "}", "ok"},
      {&shatter, "{" + sources + R"(,"obstacles":null,"settings":{"strength":0.5}})", kNotAList},
      {&particles, R"({"stampSize":[4,4],"area":null,"settings":{"mode":"flow","count":3,"spread":1}})", kNotAList},
      {&particles, R"({"stampSize":[4,4],"obstacles":null,"settings":{"mode":"flow","count":3,"spread":1}})",
       kNotAList},
      {&particles, R"({"stampSize":[4,4],"board":null,"settings":{"mode":"flow","count":3,"spread":1,"frames":null}})",
       "ok"},
      {&rigid, "{" + sources + R"(,"obstacles":null,"settings":{"bounce":0,"friction":0}})", kNotAList},
      {&rigid, "{" + sources + R"(,"board":null,"settings":{"bounce":0,"friction":0,"frames":null}})", "ok"},
      {&rope,
       R"({"sources":[{"owner":"a","points":[[0,0],[9,0]]}],"obstacles":null,"settings":{"stretch":0.5,"stiffness":0.5}})",
       kNotAList},
      {&rope,
       R"({"sources":[{"owner":"a","points":[[0,0],[9,0]]}],"board":null,"settings":{"stretch":0.5,"stiffness":0.5}})",
       "ok"},
  };
  for (const auto& c : cases) {
    auto v = tl::json::parse(c.json);
    // Keeps a slip in a table text apart from a reader's refusal.
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ((*c.read)(*v), c.outcome) << c.json;
  }
}

TEST(RequestRecords, GrowFormRefusesItsOwnKeysTwice) {
  // Left open on purpose: each tail adds its keys and the closing brace. The empty source list is
  // no obstacle, as the readers leave that check to the start.
  const std::string head = R"({"sources":[],"settings":[0.5,0.5],)";
  // Also behind an ignored key that the text repeats first.
  for (const char* tail : {R"("grow":{},"grow":{"fill":1}})", R"("grow":{},"container":[],"container":[]})",
                           R"("x":1,"x":2,"grow":{},"grow":{"fill":1}})",
                           R"("x":1,"x":2,"grow":{},"container":[],"container":[]})"}) {
    auto v = tl::json::parse(head + tail);
    ASSERT_TRUE(v);
    auto r = read_jelly_request(*v);
    ASSERT_FALSE(r) << tail;
    // The tails repeat `grow` in some cases and `container` in others, so just the common
    // beginning is compared. Each repeated value would be acceptable alone; it is the repetition
    // that is refused.
    EXPECT_TRUE(r.error().starts_with("duplicate field `")) << r.error();
  }
}

// The array form lists the values in the order of the record's fields.
TEST(RequestRecords, ParticleRequestAsAnArrayInFieldOrder) {
  // Stamp size, area, obstacles, board, settings; the settings array in turn holds mode, count and
  // spread. Moving a field in either record changes what such a request means, and this test then
  // fails.
  auto v = tl::json::parse(R"([[4,6],[[[0,0],[50,0],[50,50]]],[],[100,100],["flock",7,0.5]])");
  ASSERT_TRUE(v);
  auto r = read_particle_request(*v);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stamp_size, (ostrel_physics::Point{4, 6}));
  // A single ring in the area list stays one entry, not one for each of its three points.
  EXPECT_EQ(r->area.size(), 1u);
  ASSERT_TRUE(r->board);
  EXPECT_EQ(r->settings.count, 7u);
  EXPECT_EQ(r->settings.mode, ostrel_physics::particles::ParticleMode::Flock);
}

TEST(RequestRecords, EveryRepeatedKeyIsSeen) {
  struct Row {
    const char* settings;
    const char* error;  // nullptr: read
  };
  // What counts is where a key's second use stands, not its first. With seed, count, seed, count
  // the second `seed` comes first and is reported; with seed, count, count, seed it is `count`. In
  // the row with `frames`, `count` and `seed` both appear earlier, yet `frames` is the first to
  // repeat. Keys the record does not name may repeat freely, as the last row shows.
  const Row rows[] = {
      {R"({"strength":1,"x":1,"x":2,"count":4,"count":5})", "duplicate field `count`"},
      {R"({"x":1,"x":2,"strength":1,"strength":2})", "duplicate field `strength`"},
      {R"({"x":1,"y":1,"x":2,"y":2,"strength":1,"count":4,"count":5})", "duplicate field `count`"},
      {R"({"strength":1,"seed":1,"count":4,"seed":2,"count":5})", "duplicate field `seed`"},
      {R"({"strength":1,"seed":1,"count":4,"count":5,"seed":2})", "duplicate field `count`"},
      {R"({"count":4,"seed":1,"frames":2,"frames":3,"seed":2,"count":5,"strength":1})", "duplicate field `frames`"},
      {R"({"strength":1,"x":1,"x":2,"y":1,"y":2,"z":0,"z":1})", nullptr},
  };
  for (const auto& row : rows) {
    // The parser must accept repeated keys and keep them visible, since the reader can report only
    // what the parsed value still holds.
    auto v = tl::json::parse(std::string(R"({"stampSize":[30,20],"origin":[100,100],"board":[300,300],"settings":)") +
                             row.settings + "}");
    ASSERT_TRUE(v) << row.settings;
    auto r = read_burst_request(*v);
    // A row that should fail but reads gives "read", which matches no expected error, so the
    // mismatch is reported without asking a successful result for its error.
    if (row.error)
      EXPECT_EQ(r ? std::string("read") : r.error(), row.error) << row.settings;
    else
      EXPECT_TRUE(r) << row.settings << ": " << r.error();
  }
}

}  // namespace
}  // namespace app_lib::live
