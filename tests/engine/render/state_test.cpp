/*
 * Checks how the renderer picks its worker count and how its caches decide between a hit, a
 * refusal and an eviction. The thread tests go from the pure value table to the environment
 * variable read by new_renderer. The cache tests drive BoundedCache with explicit byte sizes and
 * frame numbers, since the frame of last use decides what may be dropped. The last test looks at
 * cached stroke outlines through a RenderState and compares each with one computed in a new state.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <string>

#include "common/env.hpp"
#include "engine/render/render.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_render;

// An unset variable gives one less than the processor count, at most 8, and 0 if the count is
// unknown. A set value is taken as written and not held to 8, so "+12" gives 12. Text other than
// digits after at most one plus sign gives 0, as does a number above 65535. Empty is not the same
// as unset: with 4 processors they give 0 and 3.
TEST(RenderThreads, ValueAndProcessorTable) {
  struct Case {
    std::optional<std::string> value;
    std::optional<unsigned> cpus;
    std::uint16_t want;
  };
  const Case cases[] = {
      {std::nullopt, 4u, 3},  {std::nullopt, 1u, 0},   {std::nullopt, 32u, 8}, {std::nullopt, std::nullopt, 0},
      {"+12", 4u, 12},        {"0007", 4u, 7},          {"65535", 4u, 65535},   {"0", 4u, 0},
      {"-1", 4u, 0},          {"+", 4u, 0},             {"abc", 4u, 0},         {"65536", 4u, 0},
      {"", 4u, 0},            {"3 ", 4u, 0},            {"++3", 4u, 0},         {" 3", 4u, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thread_count_from(c.value, c.cpus), c.want) << (c.value ? *c.value : "(unset)");
}

TEST(RenderThreads, RendererTakesTheSwitch) {
  // The override has to stay in scope until new_renderer has read the variable.
  tl::env::ScopedOverride o("TINDREL_RENDER_THREADS", "5");
  EXPECT_EQ(new_renderer().thread_count, 5);
}

// The variable is read at every renderer creation: a change between two creations is seen.
TEST(RenderThreads, SwitchIsReadAtEveryCreation) {
  const char* before = std::getenv("TINDREL_RENDER_THREADS");
  // The text is copied because setenv may invalidate the pointer from getenv. The optional keeps
  // an unset variable apart from an empty one, so the end of the test can restore either state.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  for (const char* v : {"2", "3", "0"}) {
    ::setenv("TINDREL_RENDER_THREADS", v, 1);
    // EXPECT rather than ASSERT: a failure must not leave the test before the variable is restored
    // below.
    EXPECT_EQ(new_renderer().thread_count, std::stoi(v)) << v;
  }
  if (saved) ::setenv("TINDREL_RENDER_THREADS", saved->c_str(), 1);
  else ::unsetenv("TINDREL_RENDER_THREADS");
}

// Stands in for a cached object's owner. Each newly made Obj holds its own int, so two living ones
// have different addresses, while a copy shares the address.
struct Obj {
  const void* get() const { return p.get(); }
  std::shared_ptr<int> p = std::make_shared<int>(0);
};

// The second part is 0 throughout, so only the address tells these keys apart.
CacheKey key_of(const Obj& o) { return {reinterpret_cast<std::uintptr_t>(o.get()), 0}; }

TEST(BoundedCache, ValueOverBudgetIsRefusedAndOldEntryGoes) {
  BoundedCache<Obj, int> c(100, 10);
  Obj a, b;
  ASSERT_TRUE(c.insert(key_of(a), a, std::make_shared<int>(1), 40, 1));
  ASSERT_TRUE(c.insert(key_of(b), b, std::make_shared<int>(2), 40, 1));
  // 101 bytes can never fit a budget of 100. The refusal still removes the value stored earlier
  // under the same key, so only b's 40 bytes remain and no outdated value for a is served.
  EXPECT_FALSE(c.insert(key_of(a), a, std::make_shared<int>(3), 101, 2));
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.used_bytes(), 40u);
  EXPECT_NE(c.lookup(key_of(b), b, 2), nullptr);
}

TEST(BoundedCache, EvictsOnlyOlderFramesDownToSevenEighths) {
  BoundedCache<Obj, int> c(800, 100);
  std::vector<Obj> objs(9);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(c.insert(key_of(objs[i]), objs[i], std::make_shared<int>(i), 100, 1));
  // Used in frame 2: protected.
  ASSERT_NE(c.lookup(key_of(objs[7]), objs[7], 2), nullptr);
  // Eight entries fill the 800 bytes and the ninth would make 900. Getting down to seven eighths,
  // 700, takes at least two evictions, and those must come from the entries last used in frame 1.
  ASSERT_TRUE(c.insert(key_of(objs[8]), objs[8], std::make_shared<int>(8), 100, 2));
  EXPECT_LE(c.used_bytes(), 700u);
  EXPECT_NE(c.lookup(key_of(objs[7]), objs[7], 2), nullptr);
  EXPECT_EQ(c.lookup(key_of(objs[0]), objs[0], 2), nullptr);  // least recently used went first
}

TEST(BoundedCache, FullInAFrameRefusesWithoutRescan) {
  BoundedCache<Obj, int> c(200, 100);
  Obj a, b, x, y;
  ASSERT_TRUE(c.insert(key_of(a), a, std::make_shared<int>(1), 100, 5));
  ASSERT_TRUE(c.insert(key_of(b), b, std::make_shared<int>(2), 100, 5));
  // Both entries belong to frame 5, the frame of this insert, so neither may be evicted and the
  // cache reports itself full. Further inserts in that frame are refused too, and the entries
  // stay.
  EXPECT_FALSE(c.insert(key_of(x), x, std::make_shared<int>(3), 50, 5));
  EXPECT_TRUE(c.full());
  EXPECT_FALSE(c.insert(key_of(y), y, std::make_shared<int>(4), 50, 5));
  EXPECT_EQ(c.size(), 2u);
}

TEST(BoundedCache, SameAddressOtherObjectIsAMiss) {
  BoundedCache<Obj, int> c(200, 100);
  Obj a, other;
  ASSERT_TRUE(c.insert(key_of(a), a, std::make_shared<int>(1), 10, 1));
  // A matching key is not enough, the object must be the same one as well. Otherwise a new object
  // at a reused address would get the value of the old one.
  EXPECT_EQ(c.lookup(key_of(a), other, 1), nullptr);
}

TEST(BoundedCache, TrimKeepsThreeRecentFrames) {
  BoundedCache<Obj, int> c(1000, 1);
  Obj a, b;
  ASSERT_TRUE(c.insert(key_of(a), a, std::make_shared<int>(1), 10, 7));  // three renders ago at frame 10
  ASSERT_TRUE(c.insert(key_of(b), b, std::make_shared<int>(2), 10, 6));  // four renders ago
  // Trimming goes by age and not by need: only 20 of 1000 bytes are in use, yet b is dropped.
  c.trim(10);
  EXPECT_NE(c.lookup(key_of(a), a, 10), nullptr);
  EXPECT_EQ(c.lookup(key_of(b), b, 10), nullptr);
}

// The stroke outline cache keys (stroke, width, tolerance level): a width whose bits differ from
// another's just where the level's would does not take the other's outline.
TEST(StrokeOutlineCache, KeyedByWidthAndLevel) {
  RenderState rs = new_renderer();
  rs.current_path_node = NodeRef::make(
      tindrel_doc::node::Node::path_with_appearance(1, tindrel_geom::path::line_path({0, 0}, {100, 30}), {}));
  const auto stroke = tindrel_doc::appearance::new_stroke_layer(
      tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f}, 2.0);
  const CurvePath path = tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::line_path({0, 0}, {100, 30}));
  const PathRef first = outlined_stroke_cached(rs, 4.0, path, stroke, 2.0);  // level 0
  ASSERT_TRUE(first);
  // Flipping bit 1 of the mantissa gives 2 + 2^-50, a different key but practically the same
  // stroke.
  const double twin = std::bit_cast<double>(std::bit_cast<std::uint64_t>(2.0) ^ (std::uint64_t{1} << 1));
  struct Row {
    double scale, width;
    // Scale 5 shares the level of scale 4, so it returns the first outline; scale 8 has another
    // level. The twin must miss at both scales.
    bool same;
  } rows[] = {{5.0, 2.0, true}, {8.0, 2.0, false}, {8.0, twin, false}, {4.0, twin, false}};
  for (const Row& r : rows) {
    const PathRef got = outlined_stroke_cached(rs, r.scale, path, stroke, r.width);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.get() == first.get(), r.same) << r.scale << " " << r.width;
    RenderState fresh = new_renderer();
    fresh.current_path_node = rs.current_path_node;
    // Equal content is checked as well as identity: an outline wrongly taken from another key
    // would differ from the one a new state computes for the same node.
    EXPECT_EQ(*got, *outlined_stroke_cached(fresh, r.scale, path, stroke, r.width)) << r.scale << " " << r.width;
  }
}

}  // namespace
