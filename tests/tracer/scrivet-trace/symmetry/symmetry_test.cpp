#include "tracer/scrivet-trace/symmetry/symmetry.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include "tests/common/own_process.hpp"

using namespace scrivet_trace;
using namespace scrivet_trace::symmetry;

namespace {
// A centred 2x2 square of label 1 on an 6x4 background of label 0.
std::vector<std::uint16_t> square(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0) {
  std::vector<std::uint16_t> l(w * h, 0);
  for (std::size_t y = y0; y < y0 + 2; ++y)
    for (std::size_t x = x0; x < x0 + 2; ++x) l[y * w + x] = 1;
  return l;
}
}  // namespace

TEST(Mirrors, BothAxesOrOne) {
  auto l = square(6, 4, 2, 1);
  planar::PlanarMap m = planar::build_map(l, 6, 4, 2);
  std::vector<std::uint64_t> ink = {0, 1};
  MirrorSet s = detect_mirrors(m, l, ink);
  ASSERT_EQ(s.mirrors.size(), 2u);
  EXPECT_EQ(s.mirrors[0], (Mirror{MirrorAxis::FlipX, 5}));
  EXPECT_EQ(s.mirrors[1], (Mirror{MirrorAxis::FlipY, 3}));
  // The square's ring pairs with itself, reversed.
  for (std::size_t e = 0; e < m.edges.size(); ++e) {
    ASSERT_TRUE(s.pairings[0][e]);
    EXPECT_EQ(s.pairings[0][e]->partner, e);
    EXPECT_TRUE(s.pairings[0][e]->reversed);
    EXPECT_EQ(self_mirrors(s, e).size(), 2u);
    EXPECT_FALSE(mirror_source(s, e));
  }
  auto off = square(6, 4, 1, 1);
  planar::PlanarMap m2 = planar::build_map(off, 6, 4, 2);
  MirrorSet s2 = detect_mirrors(m2, off, ink);
  ASSERT_EQ(s2.mirrors.size(), 1u);
  EXPECT_EQ(s2.mirrors[0].axis, MirrorAxis::FlipY);
  // Two squares of different labels but one ink mirror each other left-right.
  std::vector<std::uint16_t> two(24, 0);
  for (std::size_t y = 1; y < 3; ++y) {
    two[y * 6 + 0] = two[y * 6 + 1] = 1;
    two[y * 6 + 4] = two[y * 6 + 5] = 2;
  }
  planar::PlanarMap m3 = planar::build_map(two, 6, 4, 3);
  std::vector<std::uint64_t> same = {0, 1, 1}, differ = {0, 1, 2};
  MirrorSet s3 = detect_mirrors(m3, two, same);
  ASSERT_EQ(s3.mirrors.size(), 2u);
  EXPECT_EQ(detect_mirrors(m3, two, differ).mirrors.size(), 1u);
  bool sourced = false;
  for (std::size_t e = 0; e < m3.edges.size(); ++e)
    if (auto src = mirror_source(s3, e)) {
      EXPECT_LT(src->partner, e);
      sourced = true;
    }
  EXPECT_TRUE(sourced);
}

TEST(Mirrors, OnePixelHoldsBothWithSpanZero) {
  const std::vector<std::uint16_t> l = {0};
  const planar::PlanarMap m = planar::build_map(l, 1, 1, 1);
  const std::vector<std::uint64_t> ink = {0};
  const MirrorSet s = detect_mirrors(m, l, ink);
  EXPECT_EQ(s.mirrors, (std::vector<Mirror>{{MirrorAxis::FlipX, 0}, {MirrorAxis::FlipY, 0}}));
}

TEST(Mirrors, MirrorsOfTestsColoursOnly) {
  // Labels 1 and 2 share ink 1; label 3 has no ink and matches only another pixel without one.
  const std::vector<std::uint64_t> ink = {0, 1, 1};
  const struct {
    std::vector<std::uint16_t> labels;
    std::size_t w, h;
    std::vector<Mirror> mirrors;
  } rows[] = {
      {{1, 0, 2, 1, 0, 2}, 3, 2, {{MirrorAxis::FlipX, 2}, {MirrorAxis::FlipY, 1}}},
      {{1, 0, 0, 0, 0, 2}, 3, 2, {}},
      {{1, 0, 2, 0, 0, 0}, 3, 2, {{MirrorAxis::FlipX, 2}}},
      {{3, 0, 3}, 3, 1, {{MirrorAxis::FlipX, 2}, {MirrorAxis::FlipY, 0}}},
      {{3, 0, 1}, 3, 1, {{MirrorAxis::FlipY, 0}}},
      {{0}, 1, 1, {{MirrorAxis::FlipX, 0}, {MirrorAxis::FlipY, 0}}},
      {{0, 0}, 3, 1, {}},  // fewer labels than pixels
      {{}, 0, 4, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(mirrors_of(r.labels, ink, r.w, r.h), r.mirrors) << r.w << "x" << r.h;
}

TEST(Mirrors, EdgesSplitDifferentlyFailThePairing) {
  // Colours A B B A in both rows, but the left column is two regions of ink A: its boundary with the
  // middle is cut at their junction, the right column's is not, so left-right fails to pair.
  const std::vector<std::uint16_t> l = {1, 0, 0, 3, 2, 0, 0, 3};
  const planar::PlanarMap m = planar::build_map(l, 4, 2, 4);
  const std::vector<std::uint64_t> ink = {1, 0, 0, 0};
  const MirrorSet s = detect_mirrors(m, l, ink);
  EXPECT_EQ(s.mirrors, (std::vector<Mirror>{{MirrorAxis::FlipY, 1}}));
  ASSERT_EQ(s.pairings.size(), 1u);
  EXPECT_EQ(s.pairings[0].size(), m.edges.size());
}

TEST(Mirrors, EnforcementMakesPairsExact) {
  auto l = square(6, 4, 2, 1);
  planar::PlanarMap m = planar::build_map(l, 6, 4, 2);
  std::vector<std::uint64_t> ink = {0, 1};
  MirrorSet s = detect_mirrors(m, l, ink);
  EXPECT_EQ(enforce_mirrors(m, s), 0u);  // already symmetric
  for (auto& e : m.edges)
    for (auto& p : e.points) p.x += 0.1;  // refined asymmetrically
  EXPECT_GT(enforce_mirrors(m, s), 0u);
  for (const auto& e : m.edges) {
    double sx = 0;
    for (const auto& p : e.points) sx += p.x;
    EXPECT_NEAR(sx / static_cast<double>(e.points.size()), 2.5, 1e-9);
  }
  EXPECT_EQ(enforce_mirrors(m, MirrorSet{}), 0u);
  // A partner that lost a point (junction trimming) leaves the edge as it is.
  MirrorSet cross;
  cross.mirrors = {{MirrorAxis::FlipX, 5}};
  planar::PlanarMap two;
  two.edges.resize(2);
  two.edges[0].points = {{1, 0.2}, {1, 1}, {1, 2}};
  two.edges[1].points = {{4, 0}, {4, 2}};
  cross.pairings = {{EdgePair{1, 0, false}, EdgePair{0, 0, false}}};
  const planar::PlanarMap kept = two;
  EXPECT_EQ(enforce_mirrors(two, cross), 0u);
  EXPECT_EQ(two.edges[0].points, kept.edges[0].points);
  EXPECT_EQ(two.edges[1].points, kept.edges[1].points);
}

TEST(Mirrors, TopBottomPassStartsFromTheLeftRightPass) {
  // A 2x1 island centred in a 4x3 picture: both mirrors, each closed edge its own reversed partner.
  const std::vector<std::uint16_t> l = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
  planar::PlanarMap m = planar::build_map(l, 4, 3, 2);
  const MirrorSet s = detect_mirrors(m, l, std::vector<std::uint64_t>{0, 1});
  ASSERT_EQ(s.mirrors.size(), 2u);
  ASSERT_EQ(m.edges.size(), 2u);
  EXPECT_EQ(s.pairings[0][1], (EdgePair{1, 4, true}));
  EXPECT_EQ(s.pairings[1][1], (EdgePair{1, 1, true}));
  auto& island = m.edges[1].points;
  ASSERT_EQ(island.size(), 6u);
  island[0].x += 0.25;  // (0.5, 0.5) refined to (0.75, 0.5)
  // Left-right moves points 0 and 4; top-bottom then averages the moved points 0 and 4 with
  // their mirrors 1 and 3, from the left-right result: six moves in all.
  EXPECT_EQ(enforce_mirrors(m, s), 6u);
  const std::vector<planar::Point> want = {{0.5625, 0.5}, {0.5625, 1.5}, {1.5, 1.5}, {2.4375, 1.5}, {2.4375, 0.5}, {1.5, 0.5}};
  EXPECT_EQ(island, want);
}

// SCRIVET_TIMING is read once per process: each case runs in a process of its own.
TEST(MirrorsSwitch, TimingLines) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_TIMING", "1", 1);
  auto l = square(6, 4, 2, 1);
  planar::PlanarMap m = planar::build_map(l, 6, 4, 2);
  std::vector<std::uint64_t> ink = {0, 1};
  testing::internal::CaptureStderr();
  detect_mirrors(m, l, ink);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string n = std::to_string(m.edges.size());
  EXPECT_TRUE(std::regex_match(err, std::regex("  \\[t\\] symmetry: mirrors_of [0-9]+\\.[0-9] ms \\(2 candidates hold\\)\n"
                                               "(  \\[t\\] symmetry: pair_edges [0-9]+\\.[0-9] ms \\(" + n + " edges\\)\n){2}")))
      << err;
}
