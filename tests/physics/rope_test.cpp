// The rope run: resampling and limits, pinned ends, the grab, the board and the non-finite guard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "physics/rope.hpp"

namespace {

using namespace ostrel_physics;
using namespace ostrel_physics::rope;

// Builds the shared request: one open, three-point source on a 100 by 100 board with gravity on.
// The tests vary only the pinning and the frame count, or change the returned copy.
RopeRequest line(bool pin, std::optional<std::uint32_t> frames = std::nullopt) {
  RopeRequest r;
  r.sources.push_back({"l", {{10.3f, 20.7f}, {55.1f, 33.9f}, {90.2f, 21.4f}}, false});
  r.settings = {0.2f, 0.5f, true, pin, frames};
  r.board = std::array<float, 2>{100, 100};
  return r;
}

// Compares bytes rather than values, so even 0 and -0 count as different.
bool bit_equal(Point a, Point b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Rope, SegmentLengthsAndTurnAngles) {
  const std::vector<Point> sq{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT_EQ(segment_lengths(sq, true), (std::vector<float>{2, 2, 2, 2}));
  EXPECT_EQ(segment_lengths(sq, false), (std::vector<float>{2, 2, 2}));
  // Edges (2, 0) and (0, 2) have cross product 2 * 2 - 0 * 0 = 4 and dot product 0, hence atan2(4,
  // 0).
  const float q = std::atan2(4.0f, 0.0f);  // a quarter turn to the left
  EXPECT_EQ(turn_angles(sq, true), (std::vector<float>{q, q, q, q}));
  // An open rope keeps one angle per point; its ends have no second edge and get 0.
  EXPECT_EQ(turn_angles(sq, false), (std::vector<float>{0, q, q, 0}));
}

TEST(Rope, AllRopePointsRecordAfterRecord) {
  // The empty middle record must add nothing and must not disturb the order of its neighbours.
  const std::vector<RopeRecord> records{{nullptr, {{0, 0}, {1, 0}}, 1}, {nullptr, {}, 0}, {nullptr, {{5, 5}}, 0}};
  EXPECT_EQ(all_rope_points(records), (std::vector<Point>{{0, 0}, {1, 0}, {5, 5}}));
  EXPECT_TRUE(all_rope_points({}).empty());
}

TEST(Rope, RopeSourceStepSkipsShortAndTinySources) {
  // The two-point source is refused when closed but accepted when open, because a loop needs three
  // points. The tiny one has three points but measures only 0.0008 in all.
  const std::vector<RopeSource> sources{{"closed2", {{0, 0}, {4, 0}}, true},
                                        {"tiny", {{0, 0}, {0.0004f, 0}, {0.0008f, 0}}, false},
                                        {"open2", {{0, 0}, {4, 0}}, false},
                                        {"closed3", {{0, 0}, {4, 0}, {0, 4}}, true}};
  // The cursor belongs to the caller and moves past refused sources too: the first call skips 0
  // and 1, returns 2 and leaves the cursor at 3.
  std::size_t next = 0;
  auto a = rope_source_next(sources, next);
  ASSERT_TRUE(a);
  // Records point into the caller's list, so that list must outlive them and must not reallocate
  // meanwhile.
  EXPECT_EQ(a->source, &sources[2]);
  EXPECT_EQ(next, 3u);
  auto b = rope_source_next(sources, next);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->source, &sources[3]);
  EXPECT_FALSE(rope_source_next(sources, next));
  EXPECT_FALSE(rope_source_next(sources, next));  // an exhausted walk stays empty
  const auto records = rope_records(sources);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].points, (std::vector<Point>{{0, 0}, {4, 0}}));
  EXPECT_TRUE(rope_records({}).empty());
}

TEST(Rope, PinnedOpenRopeKeepsItsEndsBitEqual) {
  auto run = start(line(true, 10));
  ASSERT_TRUE(run);
  // Outlines are flat x, y lists: 120 segments need 121 points on an open rope, which makes 242
  // floats.
  EXPECT_EQ(run->outlines()[0].rest.size(), 2u * 121);
  // The starting state counts as a frame, so a run of 10 frames allows 9 steps.
  int steps = 0;
  while (run->step()) ++steps;
  EXPECT_EQ(steps, 9);
  const auto& p = run->positions();
  // Pinned ends must hold the exact input floats; a tolerance here would hide rounding from
  // resampling or drift from the solver.
  EXPECT_TRUE(bit_equal(p.front(), Point{10.3f, 20.7f}));
  EXPECT_TRUE(bit_equal(p.back(), Point{90.2f, 21.4f}));
  EXPECT_GT(p[60][1], 30.0f);  // the middle sagged
  auto before = run->shapes();
  // Stepping a finished run is allowed: it reports false and leaves the shapes as they were.
  EXPECT_FALSE(run->step());
  EXPECT_EQ(run->shapes(), before);
}

TEST(Rope, LimitsAndMessages) {
  struct F {
    std::optional<std::uint32_t> frames;
    std::uint32_t total;
  };
  // No count gives the default 300, 5 is raised to the minimum of 10, and 5000 is cut to 1800.
  for (auto f : {F{std::nullopt, 300}, F{5, 10}, F{5000, 1800}}) EXPECT_EQ(start(line(false, f.frames))->total_frames(), f.total);
  RopeRequest none;
  // Each source fails in its own way: a single point, two points 0.00001 apart, and a line only
  // 0.0005 long. With no usable source left, start returns a message instead of an empty run.
  none.sources.push_back({"dot", {{1, 1}}, false});
  none.sources.push_back({"close", {{1, 1}, {1.00001f, 1}}, false});
  none.sources.push_back({"short", {{1, 1}, {1.0005f, 1}}, false});
  EXPECT_EQ(start(none).error(), kSelectLines);
  RopeRequest sq;
  sq.sources.push_back({"sq", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, true});
  // Pinning is requested on purpose: a loop has no ends, so the setting must leave its masses and
  // its taut flag alone.
  sq.settings.pin_ends = true;
  auto run = start(sq);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->positions().size(), 120u);  // closed: no duplicated closing point
  for (float w : run->base_inverse_masses()) EXPECT_GT(w, 0.0f);  // a loop pins nothing
  EXPECT_FALSE(run->strands()[0].taut);
}

TEST(Rope, GrabFollowsAndReleaseRestores) {
  auto r = line(false);
  // Without gravity, the pointer is what moves the held point in this test.
  r.settings.gravity = false;
  auto run = start(r);
  ASSERT_TRUE(run);
  Point mid = run->positions()[60];
  // The rope is about 84 long, so its points lie about 0.7 apart and a radius of 3 takes
  // neighbours of point 60 as well. Held points get inverse mass 0, which keeps the solver from
  // moving them.
  run->set_pointer({mid[0], mid[1], 3, true});
  EXPECT_EQ(run->inverse_masses()[60], 0.0f);
  run->set_pointer({mid[0], mid[1] + 10, 3, true});
  run->step();
  EXPECT_NEAR(run->positions()[60][1], mid[1] + 10, 1e-3f);
  // Release must put back the base masses exactly, or a point would stay frozen after the grab.
  run->set_pointer({mid[0], mid[1] + 10, 3, false});
  EXPECT_EQ(run->inverse_masses(), run->base_inverse_masses());
  run->set_pointer({500, 500, 1, true});  // far from every point: nothing grabbed
  EXPECT_EQ(run->inverse_masses(), run->base_inverse_masses());
}

TEST(Rope, GrabbedPointTakesThePointerShareOfEachSubstepInItsOrder) {
  // The share is the pointer's move times (y + 1), then over 20: after the last substep the end point
  // held at (0, 0) lies at 1.60302818 * 20 / 20 = 1.60302806 in f32, not at the move itself.
  RopeRequest r;
  r.sources.push_back({"l", {{0, 0}, {100, 0}}, false});
  r.settings = {0.2f, 0.5f, false, false, std::nullopt};
  auto run = start(r);
  ASSERT_TRUE(run);
  // Points on this rope are about 100 / 120 = 0.83 apart, so the radius of 0.001 holds the end
  // point alone. Pressing exactly on it makes its offset zero, and the later position shows only
  // the pointer's share.
  run->set_pointer({0, 0, 0.001f, true});
  ASSERT_EQ(run->inverse_masses()[0], 0.0f);
  run->set_pointer({1.60302818f, 0, 0.001f, true});
  ASSERT_TRUE(run->step());
  EXPECT_EQ(run->positions()[0][0], 1.60302806f);
}

TEST(Rope, FallsOntoTheBoardFloor) {
  // 400 frames leave room for all 200 steps, so the run doesn't end before the rope has had time
  // to fall. Y grows downwards, which puts the floor at y = 100.
  auto r = line(false, 400);
  auto run = start(r);
  ASSERT_TRUE(run);
  for (int f = 0; f < 200; ++f) run->step();
  for (const auto& p : run->positions()) {
    EXPECT_LE(p[1], 100.0f);
    EXPECT_GE(p[0], 0.0f);
    EXPECT_LE(p[0], 100.0f);
  }
}

TEST(Rope, TwoStrandsShapes) {
  RopeRequest r;
  r.sources.push_back({"a", {{0, 0}, {100, 0}}, false});
  r.sources.push_back({"b", {{0, 10}, {3, 10}, {0, 13}}, true});
  r.settings = {0.5f, 0, false, false, std::nullopt};
  auto run = start(r);
  ASSERT_TRUE(run);
  auto s = run->shapes();
  ASSERT_EQ(s.size(), 2u);
  // Strands are index ranges into the shared positions, and each shape holds two floats per point
  // of its range.
  EXPECT_EQ(s[0].size(), 2 * (run->strands()[0].end - run->strands()[0].start));
  EXPECT_GE(s[1].size(), 6u);
  for (int f = 0; f < 5; ++f) EXPECT_TRUE(run->step());
}

TEST(Rope, DedupCloseAndNonFinitePoints) {
  const std::vector<Point> pts{{0, 0}, {0, 0.00005f}, {1, 0}, {NAN, 0}, {1, 1}, {0, 0}};
  // The second point lies 0.00005 from the first and is dropped, as is the NaN point. The last
  // point repeats the first, so it goes only when the ring is closed.
  EXPECT_EQ(dedup_close_points(pts, true), (std::vector<Point>{{0, 0}, {1, 0}, {1, 1}}));
  EXPECT_EQ(dedup_close_points(pts, false), (std::vector<Point>{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
  EXPECT_EQ(dedup_close_points({{0, 0}, {1, 0}}, true).size(), 2u);  // the closing rule needs 3
}

TEST(Rope, ObstaclePolylinesAndGrabbedPoints) {
  using Pairs = std::vector<std::array<std::uint32_t, 2>>;
  // The last index wraps round to 0, which closes the ring.
  EXPECT_EQ(segment_index_pairs(0, 4, 4), (Pairs{{0, 1}, {1, 2}, {2, 3}, {3, 0}}));
  EXPECT_EQ(segment_index_pairs(1, 3, 4), (Pairs{{1, 2}, {2, 3}}));  // a part of the range, counted from 0
  // A ring of size 0 and a range that starts past its end both give no pairs.
  EXPECT_TRUE(segment_index_pairs(0, 0, 0).empty());
  EXPECT_TRUE(segment_index_pairs(3, 2, 4).empty());
  EXPECT_TRUE(build_ropes({}).empty());
  const auto obstacles = build_ropes({Ring{{0, 0}, {4, 0}}, Ring{{0, 0}, {4, 0}, {4, 4}, {0, 4}}});
  ASSERT_EQ(obstacles.size(), 1u);  // a ring of 2 points is no obstacle
  EXPECT_EQ(obstacles[0].segments, (Pairs{{0, 1}, {1, 2}, {2, 3}, {3, 0}}));
  EXPECT_EQ(obstacles[0].box.max_x, 4.0f);
  // Arguments are the candidate indices, inverse masses, positions and pointer. Results follow the
  // candidate order, 2 before 0, and each offset is position minus pointer: (3, 5) - (1, 1) = (2,
  // 4).
  const auto g = grabbed_points({2, 0, 1}, {1, 0, 2}, {{1, 1}, {2, 2}, {3, 5}}, {1, 1});
  ASSERT_EQ(g.size(), 2u);  // the pinned point 1 is left out
  EXPECT_EQ(g[0].index, 2u);
  EXPECT_EQ(g[0].offset, (Point{2, 4}));
  EXPECT_EQ(g[1].index, 0u);
  EXPECT_EQ(g[1].offset, (Point{0, 0}));
}

}  // namespace
