// The marble run: resampling, frame limits, gestures, displacements, presets and the work cap.
#include <gtest/gtest.h>

#include <cmath>

#include "common/hash.hpp"
#include "physics/marble.hpp"

namespace {

using namespace ostrel_physics;
using namespace ostrel_physics::marble;

MarbleRequest square_request(float s = 10) {
  MarbleRequest r;
  r.sources.push_back({"sq", {{{0, 0}, {s, 0}, {s, s}, {0, s}}}});
  return r;
}

TEST(Marble, RingsOfOneOwnerKeepListOrder) {
  const std::vector<MarbleRing> rings{{{{0, 0}}, 1}, {{{1, 1}}, 0}, {{{2, 2}}, 1}, {{{3, 3}}, 1}};
  EXPECT_EQ(rings_of_owner(rings, 1), (std::vector<std::vector<Point>>{{{0, 0}}, {{2, 2}}, {{3, 3}}}));
  EXPECT_TRUE(rings_of_owner(rings, 2).empty());
}

TEST(Marble, ResamplesToUnitSteps) {
  auto run = start(square_request());
  ASSERT_TRUE(run);
  ASSERT_EQ(run->rings().size(), 1u);
  EXPECT_EQ(run->rings()[0].points.size(), 40u);
  auto r = square_request();
  r.sources[0].loops[0].push_back({0, 0});  // a repeated first point is dropped
  EXPECT_EQ(start(r)->rings()[0].points.size(), 40u);
}

TEST(Marble, FramesAndMessages) {
  struct F {
    std::optional<std::uint32_t> frames;
    std::uint32_t total;
  };
  for (auto f : {F{std::nullopt, 1800}, F{0, 10}, F{5, 10}, F{20000, 18000}}) {
    auto r = square_request();
    r.settings.frames = f.frames;
    EXPECT_EQ(start(r)->total_frames(), f.total);
  }
  MarbleRequest none;
  EXPECT_EQ(start(none).error(), kSelectShapes);
  none.sources.push_back({"a", {{{0, 0}, {NAN, 1}, {1, 1}}, {{0, 0}, {1, 1}}}});
  EXPECT_EQ(start(none).error(), kSelectShapes);
  none.sources.push_back({"b", {{{0, 0}, {3, 0}, {3, 3}}}});
  auto run = start(none);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->owners(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(run->frame_positions()[0][0], 0.0f);
}

TEST(Marble, HugeCoordinatesStayWithinTheBudget) {
  auto run = start(square_request(1e30f));
  ASSERT_TRUE(run);
  EXPECT_LE(run->rings()[0].points.size(), kPointBudget + 4);
  EXPECT_GT(run->rings()[0].points.size(), 4u);
}

TEST(Marble, TapDropsDragStrokes) {
  auto run = start(square_request());
  ASSERT_TRUE(run);
  run->set_pointer({5, 5, 2, true});
  run->set_pointer({5.1f, 5, 2, true});  // below 0.25: nothing
  run->set_pointer({20, 20, 2, false});  // release anywhere: one drop at the press point
  ASSERT_EQ(run->pending().size(), 1u);
  EXPECT_EQ(std::get<Drop>(run->pending()[0]).at, (Point{5, 5}));
  EXPECT_FALSE(run->is_at_rest());
  EXPECT_TRUE(run->step());
  EXPECT_TRUE(run->is_at_rest());
  run->set_pointer({0, 5, 1, true});
  run->set_pointer({3, 5, 1, true});
  run->set_pointer({6, 6, 1, true});
  run->set_pointer({6, 6, 1, false});
  ASSERT_EQ(run->pending().size(), 2u);
  EXPECT_EQ(std::get<Stroke>(run->pending()[0]).steps, 12u);
  run->set_pointer({NAN, 1, 1, true});  // ignored
  EXPECT_EQ(run->pending().size(), 2u);
}

TEST(Marble, Displacements) {
  EXPECT_EQ(displace(Drop{{1, 1}, 3}, {1, 1}), (Point{4, 1}));
  Point d = displace(Drop{{0, 0}, 3}, {4, 0});
  EXPECT_FLOAT_EQ(d[0], 5.0f);  // area outside the drop is kept: 5^2 = 4^2 + 3^2
  Point s = displace(Swirl{{0, 0}, 3.1415927f, 1e6f}, {1, 0});
  EXPECT_NEAR(s[0], -1.0f, 1e-5f);
  Point t = displace(Tine{{0, 0}, {0, 1}, 2, 1}, {0, 5});
  EXPECT_FLOAT_EQ(t[1], 7.0f);
}

TEST(Marble, PresetsShowInFrameZero) {
  for (auto p : {Preset::Combed, Preset::Swirl, Preset::Feather}) {
    auto r = square_request(100);
    r.settings.preset = p;
    auto run = start(r);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->is_at_rest());
    auto plain = start(square_request(100));
    EXPECT_NE(run->frame_positions(), plain->frame_positions());
  }
}

}  // namespace

namespace {

// Strokes across a grid of squares, plain, combed and after a preset: the frames' bytes are pinned, so
// a faster integration must give the same positions to the bit.
TEST(Marble, StrokeFramesKeepTheirBits) {
  tl::hash::Fnv1a64 f{tl::hash::kFnvShortBasis};
  auto mix = [&f](const void* p, std::size_t n) { f.add_bytes(p, n); };
  for (int scene = 0; scene < 3; ++scene) {
    MarbleRequest r;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        float x = i * 24.0f, y = j * 24.0f;
        r.sources.push_back({"m", {{{x, y}, {x + 16, y}, {x + 16, y + 16}, {x, y + 16}}}});
      }
    r.settings.comb = scene == 1;
    if (scene == 2) r.settings.preset = Preset::Swirl;
    auto run = start(r);
    ASSERT_TRUE(run);
    for (int f = 0; f < 3; ++f) {
      float x = 4.0f + 9.0f * f;
      run->set_pointer({x, -10, 5, true});
      run->set_pointer({x + 3, 60, 5, true});
      if (f % 2) run->set_pointer({x + 3, 60, 5, false});
      run->step();
      for (const auto& row : run->frame_positions()) mix(row.data(), row.size() * sizeof(float));
    }
  }
  EXPECT_EQ(f.h, 0xa8708354edd5ec49ull);
}

}  // namespace
