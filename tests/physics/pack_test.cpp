// The pack run: counts, limits and drops from the request; messages; determinism; the pointer kick.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/pack.hpp"

namespace {

using namespace ostrel_physics;
using namespace ostrel_physics::pack;

Ring square(float x, float y, float s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}; }

// The outline is centred on the origin, and everything except the stamp and the 100 x 100 board
// stays at its default. Tests change single fields of the returned copy.
PackRequest board_request(float side = 10) {
  PackRequest r;
  r.stamps.push_back({{side, side}, {square(-side / 2, -side / 2, side)}});
  r.board = std::array<float, 2>{100, 100};
  return r;
}

TEST(Pack, ContainerPiecesAndRegions) {
  EXPECT_TRUE(container_pieces({}).empty());
  // A 2-point polygon gives no piece and the ones after it keep their order.
  const auto pieces = container_pieces({{{0, 0}, {1, 0}}, square(0, 0, 1), square(5, 5, 2)});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1].points.front(), (Point{5, 5}));
  // The cleaned polygon makes the piece: a repeated point is dropped, not the whole polygon.
  const auto repeated = container_pieces({{{0, 0}, {1, 0}, {1, 0}, {0, 1}}});
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0].points.size(), 3u);
  // The result is optional, and an empty input is not a failure: it gives a present but empty
  // list, which is why the next check but one can dereference it directly.
  const auto walls = container_polygons({square(0, 0, 4)}, {});
  ASSERT_TRUE(walls);
  EXPECT_FALSE(walls->empty());
  EXPECT_TRUE(container_polygons({}, {})->empty());
  const auto regions = container_regions({{{10, 10}, {square(-5, -5, 10)}}, {{0, 4}, {}}, {{4, 4}, {}}});
  ASSERT_EQ(regions.size(), 2u);  // no outline and no size: no region; no outline: the size rectangle
  EXPECT_EQ(regions[1].area, 16.0f);
  EXPECT_TRUE(container_regions({}).empty());
  // The flag is already set when the call begins. The same stamp gives a region above, so the
  // empty list here comes from the stop alone.
  std::atomic<bool> stop{true};
  EXPECT_TRUE(container_regions({{{10, 10}, {square(-5, -5, 10)}}}, &stop).empty());
}

TEST(Pack, StampPicksWalkDownAndDrawTwice) {
  shapes::SplitMix state{5};
  // Arguments 0 and 3 are a half-open range walked from its end, and the stamp is i mod 2: i = 2,
  // 1, 0 gives 0, 1, 0.
  const auto picks = stamp_picks(0, 3, 2, 0.0f, state);
  ASSERT_EQ(picks.size(), 3u);
  EXPECT_EQ(picks[0].stamp, 0u);  // i = 2, 1, 0
  EXPECT_EQ(picks[1].stamp, 1u);
  EXPECT_EQ(picks[2].stamp, 0u);
  for (const auto& p : picks) EXPECT_EQ(p.size, 1.0f);  // no jitter
  // Each draw adds the constant once, so three picks of two draws make six additions. The draws
  // happen even with zero jitter, so the jitter setting does not shift the random sequence.
  EXPECT_EQ(state.state, 5u + 6u * 0x9E3779B97F4A7C15ull);
  EXPECT_TRUE(stamp_picks(3, 3, 2, 0.5f, state).empty());
  // The size factor never falls below 0.05, the angle offset stays within 0.35.
  for (const auto& p : stamp_picks(0, 50, 3, 10.0f, state)) {
    EXPECT_GE(p.size, 0.05f);
    EXPECT_LE(std::fabs(p.angle), 0.35f);
  }
}

TEST(Pack, TenSquareOnHundredBoardQueues48) {
  auto run = start(board_request());
  ASSERT_TRUE(run) << run.error();
  // The same 48 comes from copy_count below: 1e4 × 0.8 × 0.6 / 100 = 48.
  EXPECT_EQ(run->count(), 48u);
  EXPECT_EQ(run->queue().size(), 48u);
  EXPECT_EQ(run->drops_per_frame(), 2u);
  EXPECT_EQ(run->total_frames(), 240u);
  std::size_t before = 0;
  // Two drops a frame is an upper bound. The test does not ask for all 48 copies after 40 frames,
  // only that some have dropped and that no frame exceeded the limit.
  for (int f = 0; f < 40 && run->step(); ++f) {
    std::size_t now = run->stamp_indices().size();
    EXPECT_LE(now - before, 2u);
    before = now;
  }
  EXPECT_GT(before, 0u);
  auto e = run->body_entries();
  // Each body takes four consecutive floats, starting with x and y and ending with the size
  // factor, which is 1 without jitter. There is no lower check on y, so a copy still above the top
  // edge would pass.
  ASSERT_EQ(e.size(), 4 * before);
  for (std::size_t i = 0; i < before; ++i) {  // every copy stays inside the board
    EXPECT_GT(e[4 * i], 0.0f);
    EXPECT_LT(e[4 * i], 100.0f);
    EXPECT_LT(e[4 * i + 1], 100.0f);
    EXPECT_EQ(e[4 * i + 3], 1.0f);
  }
}

TEST(Pack, JoinedPiecesKeepListOrder) {
  const region::ConvexPiece a{{{0, 0}, {1, 0}, {0, 1}}}, b{{{2, 0}, {3, 0}, {2, 1}}}, c{{{4, 0}, {5, 0}, {4, 1}}};
  // Lists are joined in order, and the empty one in the middle leaves no gap. The last check shows
  // that pieces of the first argument come before those of the second.
  const auto j = joined_pieces({}, {{a, b}, {}, {c}});
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0].points, a.points);
  EXPECT_EQ(j[1].points, b.points);
  EXPECT_EQ(j[2].points, c.points);
  EXPECT_TRUE(joined_pieces({}, {}).empty());
  EXPECT_EQ(joined_pieces({c}, {{a}}).front().points, c.points);
}

TEST(Pack, CountsAndFrameLimits) {
  struct Case {
    std::optional<std::uint32_t> given;
    std::uint32_t count;
  };
  // A given count is held to 1..1500 and the area arguments do not change it.
  for (auto c : {Case{0, 1}, Case{5000, 1500}, Case{7, 7}}) EXPECT_EQ(copy_count(c.given, 1e4, 0.8f, 0, 100), c.count);
  EXPECT_EQ(copy_count(std::nullopt, 1e4, 0.8f, 0, 100), 48u);
  // In f32: 1e4 × 0.175f is 1750 and × 0.6f is 1050, so 10.5 rounds up (in f64 it is 10.4999998).
  EXPECT_EQ(copy_count(std::nullopt, 1e4, 0.175f, 0, 100), 11u);
  // With no given count, a fill of zero or NaN still gives one copy, so a run never starts with
  // nothing to drop.
  EXPECT_EQ(copy_count(std::nullopt, 1e4, 0.0f, 0, 100), 1u);
  EXPECT_EQ(copy_count(std::nullopt, 1e4, NAN, 0, 100), 1u);
  struct F {
    std::optional<std::uint32_t> given;
    std::uint32_t total;
  };
  // No value means 240 frames; a given one is held to 10..1800.
  for (auto f : {F{std::nullopt, 240}, F{0, 10}, F{3, 10}, F{10, 10}, F{500, 500}, F{5000, 1800}, F{99999, 1800}})
    EXPECT_EQ(frame_limit(f.given), f.total);
  EXPECT_EQ(drops_per_frame(1), 1u);
  EXPECT_EQ(drops_per_frame(46), 2u);
  // 1500 is the highest count, so at 34 a frame even the longest queue can be emptied in 45
  // frames.
  EXPECT_EQ(drops_per_frame(1500), 34u);
}

TEST(Pack, Messages) {
  PackRequest r = board_request();
  // A stamp without an outline needs a positive width and height to stand in for it; 0 x 10 leaves
  // no usable stamp.
  r.stamps = {{{0, 10}, {}}};
  EXPECT_EQ(start(r).error(), kSelectStamps);
  r = board_request();
  r.board.reset();
  EXPECT_EQ(start(r).error(), kSelectContainer);
  r.container = Rings{{{0, 0}, {5, 5}}};
  EXPECT_EQ(start(r).error(), kSelectContainer);
  r.board = std::array<float, 2>{800, 600};
  EXPECT_TRUE(start(r));  // a two-point container counts as absent
  r.board.reset();
  // Three points are enough to count as a container, but on one line they enclose nothing, so the
  // message differs from the one for a missing container.
  r.container = Rings{{{0, 0}, {10, 0}, {20, 0}}};
  EXPECT_EQ(start(r).error(), kClosedContainer);
  r.container = Rings{square(0, 0, 1e9f)};
  EXPECT_EQ(start(r).error(), "도형이나 보드가 너무 크거나 서로 너무 멀리 떨어져 있어 시뮬레이션할 수 없습니다.");
}

TEST(Pack, SkippedStampsAndSizeRectangle) {
  PackRequest r = board_request();
  // The zero-width stamp is left out and the rest are renumbered: the 20 x 10 rectangle is 0 and
  // the square is 1. Picks are made from i = 5 down to 0, so reading the queue from its back gives
  // 0, 1, 0, 1, 0, 1.
  r.stamps = {{{20, 10}, {}}, {{0, 10}, {}}, {{10, 10}, {square(-5, -5, 10)}}};
  r.settings.count = 6;
  auto run = start(r);
  ASSERT_TRUE(run);
  std::vector<std::uint64_t> order;
  for (auto it = run->queue().rbegin(); it != run->queue().rend(); ++it) order.push_back(it->stamp);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 0, 1, 0, 1}));
}

TEST(Pack, SameSeedSameQueueJitterRange) {
  PackRequest r = board_request();
  r.settings.size_jitter = 1;
  r.settings.seed = 9;
  auto a = start(r), b = start(r);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->queue().size(), b->queue().size());
  for (std::size_t i = 0; i < a->queue().size(); ++i) {
    EXPECT_EQ(a->queue()[i].size, b->queue()[i].size);
    EXPECT_EQ(a->queue()[i].angle, b->queue()[i].angle);
    EXPECT_GE(a->queue()[i].size, 0.5f);
    EXPECT_LT(a->queue()[i].size, 1.5f);
  }
  // Both runs take the same number of steps, and the comparison after them is exact, without a
  // tolerance.
  for (int f = 0; f < 30; ++f) {
    a->step();
    b->step();
  }
  EXPECT_EQ(a->body_entries(), b->body_entries());
  // A negative jitter acts as none: each size factor is exactly 1.
  r.settings.size_jitter = -1;
  auto c = start(r);
  for (const auto& e : c->queue()) EXPECT_EQ(e.size, 1.0f);
}

TEST(Pack, HoleStaysEmpty) {
  PackRequest r = board_request(4);
  Ring hole = square(30, 30, 40);
  // The direction matters: a ring running the same way as the outline would count as filled and
  // cut nothing.
  std::reverse(hole.begin(), hole.end());
  r.board.reset();
  r.container = Rings{square(0, 0, 100), hole};
  r.settings.gravity = false;
  auto run = start(r);
  ASSERT_TRUE(run);
  // Without gravity the copies are not pulled to one side. The check below looks at body centres
  // and allows them one unit past the hole's edge at 30 and 70.
  for (int f = 0; f < 20; ++f) run->step();
  auto e = run->body_entries();
  ASSERT_FALSE(e.empty());
  for (std::size_t i = 0; i < e.size(); i += 4)
    EXPECT_FALSE(e[i] > 31 && e[i] < 69 && e[i + 1] > 31 && e[i + 1] < 69) << e[i] << "," << e[i + 1];
}

TEST(Pack, KickOncePerPress) {
  PackRequest r = board_request();
  r.settings.gravity = false;
  r.settings.count = 1;
  auto run = start(r);
  ASSERT_TRUE(run);
  // The first step drops the single copy, so there is a body whose centre the pointer can be
  // placed on. With gravity off, the later change in y comes from the kick.
  run->step();
  auto e = run->body_entries();
  ASSERT_EQ(e.size(), 4u);
  run->set_pointer({e[0], e[1], 10, true});  // exactly under the pointer: kicked towards -y
  run->step();
  auto after = run->body_entries();
  EXPECT_LT(after[1], e[1]);
  EXPECT_FALSE(run->is_at_rest());
  EXPECT_TRUE(run->move_obstacle(0, {}) == false);  // no obstacle: refused
}

TEST(Pack, ObstacleSplitAndMove) {
  PackRequest r = board_request();
  r.obstacles = {{square(40, 60, 20)}, {{{0, 0}, {1, 1}}}};  // the second is dropped
  auto run = start(r);
  ASSERT_TRUE(run);
  // The dropped obstacle keeps no index, so 1 is refused here and flagged_poses reports one pose
  // at the end.
  EXPECT_FALSE(run->move_obstacle(1, {}));
  EXPECT_TRUE(run->move_obstacle(0, {5, 0, 0.1f, 1, 1}));
  // A shift of 1e12 is refused by the return value, and the run must still step normally
  // afterwards.
  EXPECT_FALSE(run->move_obstacle(0, {1e12f, 0, 0, 1, 1}));
  for (int f = 0; f < 10; ++f) run->step();
  auto poses = run->flagged_poses();
  ASSERT_TRUE(poses);
  EXPECT_EQ(poses->size(), 1u);
}

}  // namespace
