// The jelly: meshes with holes, obstacle corners, frame limits, obstacle indexes, the board, the
// element constraints and the pointer hold.
#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cmath>

#include "physics/jelly.hpp"
#include "physics/jelly_shared.hpp"

namespace {

using namespace ostrel_physics;
using namespace ostrel_physics::jelly;

Ring square(float x, float y, float side, bool ccw = true) {
  Ring r{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

Ring regular(int n, float radius) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    double a = 2 * 3.14159265358979 * i / n;
    r.push_back({static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a))});
  }
  return r;
}

JellyRequest request(std::vector<Rings> shapes, std::optional<std::uint32_t> frames = std::nullopt) {
  JellyRequest r;
  for (std::size_t i = 0; i < shapes.size(); ++i) r.sources.push_back({"s" + std::to_string(i), std::move(shapes[i])});
  r.settings.softness = 0.5f;
  r.settings.springback = 0.5f;
  r.settings.frames = frames;
  return r;
}

TEST(Jelly, DegenerateSourcesAskForAShape) {
  const std::vector<std::vector<Rings>> cases = {
      {},                                              // no source
      {{}},                                            // a source without rings
      {{{{0, 0}, {10, 0}}}},                           // two points
      {{{{0, 0}, {5, 5}, {10, 10}}}, {{{3, 3}}}},      // all on a line, and a single point
  };
  for (const auto& c : cases) {
    auto run = JellyRun::start(request(c));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "말랑하게 만들 닫힌 도형이나 글자를 골라주세요.");
  }
}

TEST(Jelly, HoleGivesTwoLoopsAndNoTriangleInside) {
  auto run = JellyRun::start(request({{square(0, 0, 100), square(30, 30, 40, false)}}));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->pieces.size(), 1u);
  const auto& p = run->pieces[0];
  EXPECT_EQ(p.boundary.size(), 2u);
  EXPECT_GT(p.triangles.size(), 30u);
  for (std::size_t t = 0; t < p.triangles.size(); t += 3) {
    float cx = 0, cy = 0;
    for (int k = 0; k < 3; ++k) {
      cx += p.rest[2 * p.triangles[t + k]] / 3;
      cy += p.rest[2 * p.triangles[t + k] + 1] / 3;
    }
    EXPECT_FALSE(cx > 30.01f && cx < 69.99f && cy > 30.01f && cy < 69.99f) << cx << ", " << cy;
    EXPECT_TRUE(cx > -0.01f && cx < 100.01f && cy > -0.01f && cy < 100.01f);
  }
  // Every element's rest shape has area; masses come from the elements.
  for (const auto& e : run->elements) EXPECT_GT(e.rest_area, 0.0f);
  for (float w : run->inverse_masses) EXPECT_GT(w, 0.0f);
}

TEST(Jelly, ObstacleCorners) {
  struct Case {
    Rings rings;
    std::size_t corners;
  };
  const Case cases[] = {
      {{square(0, 0, 10)}, 4},
      {{square(0, 0, 10, false)}, 4},
      {{regular(20, 10)}, 0},
      {{regular(12, 10)}, 12},
      {{square(0, 0, 30), square(10, 10, 10, false)}, 4},  // the hole's corners are reflex
      {{{{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}}, 3},  // a zero-length edge: no corner at its ends
  };
  for (const auto& c : cases) {
    auto m = mesh_obstacle(0, c.rings, c.rings, {1, 1});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->corners.size(), c.corners);
  }
  EXPECT_FALSE(mesh_obstacle(0, {{{1, 1}, {1, 1}, {1, 1}}}, {}, {1, 1}));
  // The orientation probe: the fill lies inside the outer square and outside the hole.
  const Rings holed{square(0, 0, 30), square(10, 10, 10, false)};
  EXPECT_TRUE(region::bbox_pretest(holed, holed[0]));
  EXPECT_FALSE(region::bbox_pretest(holed, holed[1]));
  EXPECT_FALSE(region::bbox_pretest(holed, Ring{{1, 1}, {1, 1}}));
  // Built at scale (2, 1), the record keeps the unscaled rings; rebuilt from them at (1, 1) it is the start's.
  Rings unit{square(0, 0, 10)}, wide{{{0, 0}, {20, 0}, {20, 10}, {0, 10}}};
  auto scaled = mesh_obstacle(3, wide, unit, {2, 1});
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->scale, (Point{2, 1}));
  EXPECT_EQ(scaled->rings, unit);
  EXPECT_EQ(scaled->bounds_max, (Point{20, 10}));
  auto back = mesh_obstacle(3, scaled->rings, scaled->rings, {1, 1});
  auto first = mesh_obstacle(3, unit, unit, {1, 1});
  ASSERT_TRUE(back && first);
  EXPECT_EQ(back->corners, first->corners);
  EXPECT_EQ(back->bounds_min, first->bounds_min);
  EXPECT_EQ(back->bounds_max, first->bounds_max);
  EXPECT_EQ(back->scale, first->scale);
  EXPECT_EQ(back->body, 3u);
}

TEST(Jelly, TenFramesGiveNineSteps) {
  auto run = JellyRun::start(request({{square(0, 0, 20)}}, 10));
  ASSERT_TRUE(run);
  int steps = 0;
  while (run->step()) ++steps;
  EXPECT_EQ(steps, 9);
  auto before = run->positions;
  EXPECT_FALSE(run->step());
  EXPECT_EQ(run->positions, before);
  EXPECT_EQ(run->frame, 9u);
  for (auto [frames, total] : {std::pair{0u, 10u}, {5u, 10u}, {5000u, 1800u}})
    EXPECT_EQ(JellyRun::start(request({{square(0, 0, 20)}}, frames))->total_frames(), total);
  EXPECT_EQ(JellyRun::start(request({{square(0, 0, 20)}}))->total_frames(), 300u);
}

// A free point with no element: after the substep its velocity is its displacement divided by the
// substep length, then damped; the first rows' start velocities give displacements whose quotient by
// dt and product with 1/dt round apart. A contact vector acts once: 0.4 of the velocity into it and
// 0.7 of the velocity across it are kept, a velocity away from it is kept whole.
TEST(Jelly, SubstepVelocityIsDisplacementOverDt) {
  struct Row {
    Point at, velocity, contact;
  };
  for (const Row& row : {Row{{0.1f, 0.1f}, {12.3f, -40.7f}, {0, 0}}, Row{{0.1f, 0.1f}, {-40.7f, 12.3f}, {0, 0}},
                         Row{{0.1f, 0.1f}, {5, 10}, {0, -2}}, Row{{0.1f, 0.1f}, {5, -10}, {0, -2}}}) {
    auto run = JellyRun::start(request({{square(0, 0, 20)}}));
    ASSERT_TRUE(run);
    run->gravity = {0, 80};
    run->max_fall_speed = 1e6f;
    run->shape_pull = 0;
    run->plasticity = 0.15f;
    run->ball_motion = false;
    run->weightless = false;
    run->cartoon_states.clear();
    run->elements.clear();
    run->piece_ranges = {{0, 1, 0, 0}};
    run->piece_elements = {{0, 0}};
    run->piece_loops = {{}};
    run->piece_boundary_edges = {{}};
    run->positions = run->previous = {row.at};
    run->velocities = {row.velocity};
    run->inverse_masses = {1};
    run->contact_velocities = run->rest_offsets = {{0, 0}};
    run->contacts = {row.contact};
    run->point_piece = {0};
    run->on_boundary = {0};
    run->impact_speeds = {0};
    run->crossing_frames = {0};
    run->bounce_states.resize(1);
    run->cartoon_shapes.resize(1);
    using detail::add, detail::mul, detail::kDt;
    Point p = row.at, v = row.velocity;
    for (int k = 0; k < detail::kSubsteps; ++k) {
      const Point before = p;
      v = add(v, mul(run->gravity, kDt));
      p = add(p, mul(v, kDt));
      v = Point{(p[0] - before[0]) / kDt, (p[1] - before[1]) / kDt};
      if (k == 0 && row.contact != Point{0, 0}) {
        const float l = std::hypot(row.contact[0], row.contact[1]);
        const Point n{row.contact[0] / l, row.contact[1] / l};
        const float vn = v[0] * n[0] + v[1] * n[1];
        const Point vt{v[0] - n[0] * vn, v[1] - n[1] * vn};
        const float kn = vn < 0 ? 0.4f * vn : vn;
        v = Point{0.7f * vt[0] + n[0] * kn, 0.7f * vt[1] + n[1] * kn};
      }
      v = mul(v, 0.998f);
    }
    ASSERT_TRUE(run->step());
    EXPECT_EQ(run->positions[0], p);
    EXPECT_EQ(run->velocities[0], v);
    EXPECT_EQ(run->contacts[0], (Point{0, 0}));
  }
}

TEST(Jelly, ObstacleIndexesAreTheRequestsEntries) {
  // An entry without a ring of three points gives no mesh but keeps its moving body, so index 1
  // names the first square and every request entry has its bounds.
  auto req = request({{square(0, 0, 20)}});
  req.obstacles = {{{{50, 50}, {60, 60}}}, {square(40, 0, 10)}, {square(80, 0, 10)}};
  auto run = JellyRun::start(req);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->obstacle_meshes.size(), 2u);
  EXPECT_EQ(run->obstacle_meshes[0].bounds_min, (Point{40, 0}));
  EXPECT_EQ(run->obstacle_meshes[0].body, 1u);
  EXPECT_EQ(run->obstacle_meshes[1].body, 2u);
  ASSERT_EQ(run->obstacle_bounds.centres.size(), 3u);
  EXPECT_EQ(run->obstacle_bounds.centres[0], (Point{55, 55}));
  EXPECT_EQ(run->obstacle_bounds.centres[1], (Point{45, 5}));
  EXPECT_FALSE(run->flagged_poses());
  EXPECT_TRUE(run->set_obstacle_target(1, {3, -2, 0, 1, 1}));
  EXPECT_TRUE(run->set_obstacle_target(0, {0, 0, 0, 1, 1}));
  EXPECT_FALSE(run->set_obstacle_target(3, {3, -2, 0, 1, 1}));
  EXPECT_FALSE(run->set_obstacle_target(2, {NAN, 0, 0, 1, 1}));
  EXPECT_FALSE(run->set_obstacle_target(2, {2e8f, 0, 0, 1, 1}));
  ASSERT_TRUE(run->step());
  auto poses = run->flagged_poses();
  ASSERT_TRUE(poses);
  ASSERT_EQ(poses->size(), 3u);
  EXPECT_EQ((*poses)[0], moving::Pose{});
  EXPECT_EQ((*poses)[1], (moving::Pose{3, -2, 0, 1, 1}));
  EXPECT_EQ((*poses)[2], moving::Pose{});
}

TEST(Jelly, FallsOntoTheBoardAndStaysOutOfAnObstacle) {
  auto req = request({{square(10, 0, 20)}}, 90);
  req.settings.gravity = true;
  req.board = std::array<float, 2>{100, 100};
  req.obstacles = {{square(0, 60, 100)}};  // a shelf under the piece
  auto run = JellyRun::start(req);
  ASSERT_TRUE(run);
  while (run->step()) {
  }
  float lowest = 0;
  for (const auto& p : run->positions) {
    EXPECT_GE(p[0], 0.0f);
    EXPECT_LE(p[0], 100.0f);
    lowest = std::max(lowest, p[1]);
  }
  EXPECT_GT(lowest, 40.0f);   // it fell
  EXPECT_LT(lowest, 60.5f);   // onto the shelf
}

TEST(Jelly, ElementAtRestAndMinAreaRatio) {
  auto run = JellyRun::start(request({{square(0, 0, 20)}}));
  ASSERT_TRUE(run);
  auto before = run->positions;
  for (std::uint64_t e = 0; e < run->elements.size(); ++e) run->solve_element(e);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_NEAR(run->positions[i][0], before[i][0], 1e-4f);
    EXPECT_NEAR(run->positions[i][1], before[i][1], 1e-4f);
  }
  EXPECT_EQ(run->min_area_ratio(0, 0), INFINITY);
  EXPECT_NEAR(run->min_area_ratio(0, 1), 1.0f, 1e-5f);
  // Scaled by 2 about the origin, the constraints pull every element back toward its rest size.
  for (auto& p : run->positions) p = {2 * p[0], 2 * p[1]};
  float r0 = run->min_area_ratio(0, run->elements.size());
  for (int k = 0; k < 20; ++k)
    for (std::uint64_t e = 0; e < run->elements.size(); ++e) run->solve_element(e);
  EXPECT_GT(r0, 3.9f);
  EXPECT_LT(run->min_area_ratio(0, run->elements.size()), r0);
}

TEST(Jelly, PointerHolds) {
  auto run = JellyRun::start(request({{square(0, 0, 20)}}));
  ASSERT_TRUE(run);
  run->set_pointer({10.37f, 10.71f, 0, true});  // radius 0.001 inside a piece, away from every point
  EXPECT_EQ(run->grab.kind, PointerHold::Kind::None);
  run->set_pointer({10.37f, 10.71f, 0, false});
  run->set_pointer({10, 10, 8, true});
  ASSERT_EQ(run->grab.kind, PointerHold::Kind::Grab);
  for (const auto& g : run->grab.grab) EXPECT_GT(g.weight, 0.0f);
  run->set_pointer({60, 60, 8, true});  // still pressed: the hold goes on
  EXPECT_EQ(run->grab.kind, PointerHold::Kind::Grab);
  EXPECT_FALSE(run->is_at_rest());
  run->step();
  run->set_pointer({60, 60, 8, false});
  EXPECT_EQ(run->grab.kind, PointerHold::Kind::None);
  run->set_pointer({-50, -50, 8, true});
  EXPECT_EQ(run->grab.kind, PointerHold::Kind::Push);
  EXPECT_EQ(run->grab.press, (Point{-50, -50}));
}

TEST(Jelly, RangeAndSize) {
  EXPECT_EQ(JellyRun::start(request({{square(0, 0, 2e9f)}})).error(), rigid::kOutOfRange);
  auto far = request({{square(0, 0, 1)}});
  far.obstacles = {{square(9e7f, 0, 1)}};
  EXPECT_EQ(JellyRun::start(far).error(), rigid::kOutOfRange);
  std::atomic<bool> stop{true};
  EXPECT_EQ(JellyRun::start(request({{square(0, 0, 20)}}), &stop).error(), rigid::kSetupStopped);
}

TEST(Jelly, HangPinsTheTopOnlyWithGravity) {
  auto req = request({{square(0, 0, 40)}}, 20);
  req.settings.hang = Hang{0.5f, 0.5f, 3};
  auto loose = JellyRun::start(req);
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->hang_weights);
  EXPECT_EQ(loose->hang_flow, 0.0f);
  req.settings.gravity = true;
  auto run = JellyRun::start(req);
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->hang_weights);
  EXPECT_EQ(run->hang_weights->size(), run->elements.size());
  EXPECT_FLOAT_EQ(run->hang_flow, 0.11f);
  EXPECT_EQ(run->shape_pull, 0.0f);
  std::vector<std::size_t> pinned;
  for (std::size_t i = 0; i < run->inverse_masses.size(); ++i)
    if (run->inverse_masses[i] == 0) {
      pinned.push_back(i);
      EXPECT_LT(run->positions[i][1], 30.0f);  // the upper part
    }
  ASSERT_FALSE(pinned.empty());
  EXPECT_LT(pinned.size(), run->positions.size());
  auto start = run->positions;
  while (run->step()) {
  }
  for (auto i : pinned) EXPECT_EQ(run->positions[i], start[i]);
  EXPECT_EQ(JellyRun::start(req)->inverse_masses, JellyRun::start(req)->inverse_masses);
}

TEST(Jelly, RangeBoundsSkipNaNAndLeaveEmptyRangesInverted) {
  const std::vector<Point> points{{3, 0}, {NAN, 1}, {-2, 5}, {7, 7}};
  const std::vector<PieceSpan> ranges{{0, 3, 0, 0}, {3, 3, 0, 0}, {3, 4, 0, 0}};
  const auto b = range_bounds(ranges, points);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], (std::array<float, 2>{-2, 3}));
  EXPECT_EQ(b[1], (std::array<float, 2>{INFINITY, -INFINITY}));
  EXPECT_EQ(b[2], (std::array<float, 2>{7, 7}));
}

TEST(Jelly, HangWeightSquaresQFirst) {
  // A triangle far below its piece's hang line (O = 1) in a piece spanning x 0..100: Q = min(gx, 100 - gx) / 12.
  // The weight takes 0.75 × Q², the square first; the first centre where (0.75 Q) Q changes the weight is used.
  const std::vector<PieceSpan> ranges{{0, 3, 0, 1}};
  const std::vector<std::array<float, 2>> extents{{0, 100}};
  const std::vector<HangLine> lines{{-1000, 10}};
  const HangNoise n1{5, 77}, n2{2.5f, 31};
  const JellyElement e{{}, {}, {}, 0, 1, 2, 0, 0};
  bool found = false;
  for (float gx = 0.5f; gx < 11.5f && !found; gx += 0.37f) {
    const std::vector<Point> pts{{gx - 0.25f, 0}, {gx + 0.5f, 0}, {gx - 0.25f, 3}};
    const Point g{(pts[2][0] + (pts[1][0] + pts[0][0])) / 3, (pts[2][1] + (pts[1][1] + pts[0][1])) / 3};
    const float Q = std::min(1.0f, std::max(0.0f, std::min(g[0], 100 - g[0]) / (0.12f * 100)));
    shapes::SplitMix probe{99};
    const float k = detail::noise_at(g[0], n2.cell, n2.seed), r = probe.uniform();
    const float want = (3 - 2 * 1.0f) * (((0.25f + 0.75f * (Q * Q)) * (1.5f * k + 0.12f)) * (0.85f + 0.3f * r) * 1.0f * 1.0f);
    if (want == (3 - 2 * 1.0f) * (((0.25f + 0.75f * Q * Q) * (1.5f * k + 0.12f)) * (0.85f + 0.3f * r) * 1.0f * 1.0f)) continue;
    found = true;
    shapes::SplitMix rng{99};
    EXPECT_EQ(hang_weight(e, pts, ranges, extents, lines, n1, n2, rng), want) << gx;
    EXPECT_EQ(rng.state, probe.state);  // one draw
  }
  EXPECT_TRUE(found);
}

TEST(Jelly, BallLandsAndRebounds) {
  auto req = request({{square(40, 0, 20)}}, 60);
  req.settings.gravity = true;
  req.settings.ball = true;
  req.settings.bounce = 0.5f;
  req.board = std::array<float, 2>{100, 60};
  auto run = JellyRun::start(req);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->ball_motion);
  ASSERT_EQ(run->cartoon_states.size(), 1u);
  EXPECT_EQ(run->bounce_states[0].phase, 2);
  bool landed = false, rebounded = false;
  while (run->step()) {
    if (run->bounce_states[0].phase == 0) landed = true;
    if (landed && run->bounce_states[0].phase == 1) rebounded = true;
    for (const auto& p : run->positions) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  }
  EXPECT_TRUE(landed);
  EXPECT_TRUE(rebounded);
  EXPECT_GT(run->bounce_states[0].impact, 0.0f);
  // Jump without cartoon: ball motion, but no jump and no cartoon states.
  req.settings.ball = false;
  req.settings.jump = true;
  req.settings.cartoon = false;
  auto j = JellyRun::start(req);
  EXPECT_TRUE(j->ball_motion);
  EXPECT_FALSE(j->jump);
  EXPECT_TRUE(j->cartoon_states.empty());
}

TEST(Jelly, CrossedOutlineIsSmoothedFromTheSixthFrame) {
  auto run = JellyRun::start(request({{square(0, 0, 40)}}));
  ASSERT_TRUE(run);
  for (auto& w : run->inverse_masses) w = 0;  // nothing moves but the repair
  const auto& loop = run->piece_loops[0][0];
  ASSERT_GE(loop.size(), 8u);
  // The first outline point thrown across the piece: its two edges cross the far side.
  Point& p0 = run->positions[loop[0]];
  p0 = {20 + (20 - p0[0]) * 1.2f, 20 + (20 - p0[1]) * 1.2f};
  for (int f = 1; f <= 5; ++f) {
    ASSERT_TRUE(run->step());
    EXPECT_TRUE(run->smoothing.empty()) << f;
  }
  ASSERT_TRUE(run->step());
  EXPECT_EQ(run->crossing_frames[0], 6u);
  EXPECT_FALSE(run->smoothing.empty());
  EXPECT_TRUE(std::is_sorted(run->smoothing.begin(), run->smoothing.end()));
}

TEST(Jelly, BurstCutsIntoCellsAndThrowsThemApart) {
  auto req = request({{{{0, 0}, {50, 0}, {50, 40}, {0, 40}}}});  // area 2000: about 10 fragments
  req.settings.burst = JellyBurst{{NAN, 0}, 0.0f, NAN, 4};
  auto still = JellyRun::start(req);
  ASSERT_TRUE(still);
  EXPECT_GT(still->pieces.size(), 3u);
  EXPECT_LE(still->pieces.size(), 10u);
  for (const auto& p : still->pieces) {
    ASSERT_TRUE(p.piece);
    EXPECT_EQ(p.piece->source, 0u);
    EXPECT_GE(p.piece->cell.size(), 3u);
  }
  for (const auto& v : still->velocities) EXPECT_EQ(v, (Point{0, 0}));
  ASSERT_TRUE(still->burst_positions);
  req.settings.burst->strength = 1.0f;
  auto thrown = JellyRun::start(req);
  req.settings.burst->strength = 5.0f;
  auto same = JellyRun::start(req);
  ASSERT_TRUE(thrown && same);
  EXPECT_EQ(thrown->velocities, same->velocities);
  // Each piece flies away from the origin (the centroid, as the given origin is not finite).
  auto centres = piece_mass_centres(thrown->piece_ranges, thrown->positions, thrown->inverse_masses);
  for (std::size_t k = 0; k < centres.size(); ++k) {
    Point d{centres[k][0] - 25, centres[k][1] - 20};
    if (std::hypot(d[0], d[1]) < 5) continue;
    Point v{0, 0};
    const auto& r = thrown->piece_ranges[k];
    for (auto i = r.first_point; i < r.end_point; ++i) v = {v[0] + thrown->velocities[i][0], v[1] + thrown->velocities[i][1]};
    EXPECT_GT(v[0] * d[0] + v[1] * d[1], 0.0f) << k;
  }
  int frames = 0;
  while (thrown->step() && frames < 20) ++frames;
  for (const auto& p : thrown->positions) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
}

TEST(Jelly, GrowInflatesOrFillsTheMould) {
  GrowRequest g;
  g.request = request({{square(40, 40, 20)}}, 60);
  auto plain = JellyRun::start_grow(g);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->grow);  // both amounts 0: the plain run
  g.grow.fill = 0.5f;
  EXPECT_EQ(JellyRun::start_grow(g).error(), "끼울 틀이 될 도형을 고르거나 판을 써 주세요.");
  EXPECT_EQ(check_mould(g).error(), "끼울 틀이 될 도형을 고르거나 판을 써 주세요.");
  g.container = {{{{0, 0}, {1, 1}}}};  // no ring of three points
  EXPECT_EQ(JellyRun::start_grow(g).error(), "끼울 틀이 될 도형을 고르거나 판을 써 주세요.");
  g.container = {{{{0, 0}, {1, 1}, {2, 2}}}};  // a ring with no inside
  EXPECT_EQ(JellyRun::start_grow(g).error(), "끼울 틀의 안쪽이 비어 있습니다.");
  g.container.clear();
  g.request.board = std::array<float, 2>{100, 100};
  auto boarded = JellyRun::start_grow(g);
  ASSERT_TRUE(boarded && boarded->grow);
  EXPECT_EQ(boarded->grow->mould.kind, Mould::Kind::Board);
  EXPECT_EQ(boarded->grow->grow_frames, 60.0f);
  for (int f = 0; f < 10; ++f) ASSERT_TRUE(boarded->step());
  for (const auto& p : boarded->positions) {
    EXPECT_TRUE(p[0] >= 0 && p[0] <= 100 && p[1] >= 0 && p[1] <= 100);
  }
  // Inflating: the rest shape eases to the grown one, the piece swells, and it is not at rest early.
  g.grow = {0.5f, 0.0f};
  auto run = JellyRun::start_grow(g);
  ASSERT_TRUE(run && run->grow);
  EXPECT_EQ(run->grow->grow_frames, 30.0f);
  EXPECT_EQ(run->grow->mould.kind, Mould::Kind::None);
  float a0 = std::fabs(indexed_rings_area(*run, 0, run->positions));
  EXPECT_NEAR(a0, 400.0f, 1.0f);
  for (int f = 0; f < 40; ++f) {
    ASSERT_TRUE(run->step());
    EXPECT_FALSE(run->is_at_rest());
    if (run->frame == 15) {
      EXPECT_EQ(run->grow->grow_progress, 0.5f);  // t = 15 / 30
    }
  }
  EXPECT_EQ(run->grow->grow_progress, 1.0f);
  EXPECT_GT(std::fabs(indexed_rings_area(*run, 0, run->positions)), 1.2f * a0);
}

TEST(Jelly, GrownRestOffsetsFollowTheWeightedCentreAndThePlainMean) {
  EXPECT_EQ(container_rings({{{{0, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}}}, {{{5, 5}, {6, 5}, {6, 6}, {5, 6}}}}).size(), 2u);
  // The offsets are p − Σ w p / W; in the fill mode each piece is first scaled about the plain mean Σ p / n.
  GrowRequest g;
  g.request = request({{square(40, 40, 20)}, {{{70, 10}, {93, 10}, {93, 37}, {70, 37}}}}, 60);
  g.request.board = std::array<float, 2>{100, 100};
  for (const auto& [inflate, fill] : {std::pair{0.5f, 0.0f}, {0.0f, 0.7f}}) {
    g.grow = {inflate, fill};
    auto run = JellyRun::start_grow(g);
    ASSERT_TRUE(run && run->grow);
    const float s = std::min(1.0f, std::max(0.0f, g.request.settings.softness));
    const auto& areas = run->grow->start_areas;
    auto working = run->positions;
    float total = 0;
    for (float a : areas) total += a;
    const float factor = std::min(6.0f, std::max(1.0f, 100.0f * 100.0f * fill / total));
    for (std::size_t i = 0; i < run->piece_ranges.size(); ++i) {
      const auto& r = run->piece_ranges[i];
      grow_piece(*run, i, fill > 0 ? 1.0f : inflate, s, areas[i], working);
      if (fill > 0) {
        const float a = std::max(std::fabs(indexed_rings_area(*run, i, working)), 1e-6f);
        const float k = std::sqrt(std::max(1.0f, areas[i] * factor / a));
        Point c{0, 0};
        for (auto j = r.first_point; j < r.end_point; ++j) c = {c[0] + working[j][0], c[1] + working[j][1]};
        const float n = static_cast<float>(r.end_point - r.first_point);
        c = {c[0] / n, c[1] / n};
        for (auto j = r.first_point; j < r.end_point; ++j)
          working[j] = {(working[j][0] - c[0]) * k + c[0], (working[j][1] - c[1]) * k + c[1]};
      }
    }
    for (const auto& r : run->piece_ranges) {
      float W = 0;
      Point c{0, 0};
      for (auto j = r.first_point; j < r.end_point; ++j) {
        const float w = run->inverse_masses[j] > 0 ? 1.0f / run->inverse_masses[j] : 0.0f;
        W += w;
        c = {c[0] + working[j][0] * w, c[1] + working[j][1] * w};
      }
      c = W > 0 ? Point{c[0] / W, c[1] / W} : Point{0, 0};
      for (auto j = r.first_point; j < r.end_point; ++j)
        ASSERT_EQ(run->grow->grown_rest_offsets[j], (Point{working[j][0] - c[0], working[j][1] - c[1]})) << fill << " " << j;
    }
    EXPECT_EQ(run->grow->grown_rest_edges, grown_rest_edges(run->elements, working));
    EXPECT_EQ(rest_areas(*run, 0, run->piece_ranges.size()), areas);
  }
}

TEST(Jelly, StartScalars) {
  // 50 wide and 100 tall: the fall grows with the selection.
  auto req = request({{{{0, 0}, {50, 0}, {50, 100}, {0, 100}}}});
  req.settings.springback = 0.2f;
  auto still = JellyRun::start(req);
  req.settings.gravity = true;
  auto falling = JellyRun::start(req);
  ASSERT_TRUE(still && falling);
  EXPECT_EQ(still->gravity, (Point{0, 0}));
  EXPECT_TRUE(still->weightless);
  EXPECT_EQ(falling->gravity, (Point{0, 400}));
  EXPECT_FALSE(falling->weightless);
  EXPECT_EQ(falling->max_fall_speed, 500.0f);
  EXPECT_FLOAT_EQ(falling->plasticity, 0.8f * 0.15f);
  EXPECT_FLOAT_EQ(falling->rest_speed, 1.0f);
  ASSERT_FALSE(falling->elements.empty());
  EXPECT_EQ(falling->elements[0].stiffness, (2 * 100.0f * 3) * (2 * 100.0f * 3));  // (2 L (5 - 4 s))^2, s = 0.5
  // Hang without gravity is ignored, the shape pull included.
  req.settings.gravity = false;
  req.settings.hang = Hang{0.5f, 0.5f, 1};
  auto hung = JellyRun::start(req);
  ASSERT_TRUE(hung);
  EXPECT_EQ(hung->shape_pull, still->shape_pull);
  EXPECT_GT(hung->shape_pull, 0.0f);
  for (float w : hung->inverse_masses) EXPECT_GT(w, 0.0f);
}

TEST(Jelly, SeparateRegionsOfOneSourceAreOnePiece) {
  auto run = JellyRun::start(request({{square(0, 0, 20), square(40, 0, 20)}}));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->pieces.size(), 1u);
  EXPECT_EQ(run->pieces[0].boundary.size(), 2u);
  EXPECT_EQ(run->piece_loops[0], run->pieces[0].boundary);
}

TEST(Jelly, ResampledOutlines) {
  struct Case {
    Ring ring;
    std::size_t points;  // 0: dropped
  };
  const Case cases[] = {
      {square(0, 0, 10), 40},                                // a point every unit, the corners once
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 40},     // the repeated closing point goes
      {{{0, 0}, {0.8f, 0}, {0.1f, 0.05f}}, 0},               // three points, first and last nearly one
      {square(0, 0, 0.9f), 0},                               // a dot below one square unit
  };
  for (const auto& c : cases) {
    auto r = resample_ring(c.ring, 1.0f);
    EXPECT_EQ(r.size(), c.points);
  }
  auto r = resample_ring(square(0, 0, 10), 1.0f);
  for (std::size_t k = 0; k < r.size(); ++k) {
    Point a = r[k], b = r[(k + 1) % r.size()];
    EXPECT_NEAR(std::hypot(b[0] - a[0], b[1] - a[1]), 1.0f, 1e-5f);
  }
  // An edge of 10 at spacing 3 gets inner points at (q - p) x t / 3: 10 x 1 / 3 rounds to 3.3333333 in
  // f32, where 10 x (1 / 3) gives 3.3333335.
  auto thirds = resample_ring(square(0, 0, 10), 3.0f);
  ASSERT_EQ(thirds.size(), 12u);
  EXPECT_EQ(thirds[1], (Point{3.3333333f, 0}));
  EXPECT_EQ(thirds[2], (Point{6.6666665f, 0}));
  EXPECT_EQ(thirds[4][1], 3.3333333f);
  // A dot inside a larger ring is dropped as well: no hole.
  auto mesh = mesh_piece({square(0, 0, 10), square(4, 4, 0.5f, false)}, 1.0f);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->loops.size(), 1u);
}

TEST(Jelly, CrossingRingsLeaveTheirOverlapOutside) {
  auto mesh = mesh_piece({square(0, 0, 20), square(10, 10, 20)}, 2.0f);
  ASSERT_TRUE(mesh);
  ASSERT_FALSE(mesh->triangles.empty());
  bool corner10_20 = false, corner20_10 = false;
  for (const auto& p : mesh->points) {
    corner10_20 = corner10_20 || (std::fabs(p[0] - 10) < 1e-4f && std::fabs(p[1] - 20) < 1e-4f);
    corner20_10 = corner20_10 || (std::fabs(p[0] - 20) < 1e-4f && std::fabs(p[1] - 10) < 1e-4f);
  }
  EXPECT_TRUE(corner10_20 && corner20_10);  // the crossings are vertices
  for (const auto& t : mesh->triangles) {
    float cx = 0, cy = 0;
    for (auto v : t) {
      cx += mesh->points[v][0] / 3;
      cy += mesh->points[v][1] / 3;
    }
    EXPECT_FALSE(cx > 10 && cx < 20 && cy > 10 && cy < 20) << cx << ", " << cy;
  }
}

TEST(Jelly, BoardFloorAndWalls) {
  auto req = request({{square(10, 10, 20)}});
  req.settings.ball = true;
  req.board = std::array<float, 2>{100, 50};
  auto run = JellyRun::start(req);
  ASSERT_TRUE(run);
  ASSERT_GE(run->positions.size(), 4u);
  struct Row {
    Point at, before, velocity, expected, contact;
  };
  const Row rows[] = {
      {{5, 50}, {4, 49}, {0, 9}, {5, 50}, {7, 7}},               // on the floor line: no contact
      {{10, 52}, {8, 49}, {1, 3}, {8.6f, 50}, {0, -3}},          // below: back on it with 30 % of the step
      {{-3, 52}, {-0.5f, 49}, {-2, 3}, {0, 50}, {2, -3}},        // floor, then the wall on the rubbed x
      {{-1, 20}, {-1, 20}, {5, 0}, {0, 20}, {7, 7}},             // leaving the wall: clamped, no component
  };
  for (std::size_t i = 0; i < 4; ++i) {
    run->positions[i] = rows[i].at;
    run->previous[i] = rows[i].before;
    run->velocities[i] = rows[i].velocity;
    run->contact_velocities[i] = {7, 7};
  }
  run->collide();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(run->positions[i][0], rows[i].expected[0], 1e-5f) << i;
    EXPECT_EQ(run->positions[i][1], rows[i].expected[1]) << i;
    EXPECT_EQ(run->contact_velocities[i], rows[i].contact) << i;
  }
  float fastest = 0;
  for (const auto& v : run->velocities) fastest = std::max({fastest, v[1], std::fabs(v[0])});
  EXPECT_EQ(run->impact_speeds[0], fastest);
  // Without a board nothing touches and the impact speed is 0.
  run->has_board = false;
  run->positions[1] = {10, 52};
  run->collide();
  EXPECT_EQ(run->positions[1], (Point{10, 52}));
  EXPECT_EQ(run->impact_speeds[0], 0.0f);
}

TEST(Jelly, PushCapsuleOfZeroLengthIsADisc) {
  auto run = JellyRun::start(request({{square(10, 10, 20)}}));
  ASSERT_TRUE(run);
  run->set_pointer({-40, -40, 5, true});
  ASSERT_EQ(run->grab.kind, PointerHold::Kind::Push);
  run->positions[0] = {-40, -40};  // on the anchor
  run->positions[1] = {-38, -40};
  run->collide();
  EXPECT_EQ(run->positions[0], (Point{-35, -40}));
  EXPECT_NEAR(run->positions[1][0], -35.0f, 1e-5f);
  EXPECT_EQ(run->positions[1][1], -40.0f);
}

TEST(Jelly, SameRequestSameFrames) {
  auto req = request({{square(0, 0, 30)}, {square(20, -40, 20)}}, 20);
  req.settings.gravity = true;
  req.settings.ball = true;
  req.settings.burst = JellyBurst{{NAN, NAN}, 0.6f, 0.5f, 9};
  req.board = std::array<float, 2>{120, 60};
  req.obstacles = {{square(60, 40, 10)}};
  auto a = JellyRun::start(req), b = JellyRun::start(req);
  ASSERT_TRUE(a && b);
  for (int f = 0; f < 12; ++f) {
    ASSERT_TRUE(a->step());
    ASSERT_TRUE(b->step());
  }
  EXPECT_EQ(a->positions, b->positions);
  EXPECT_EQ(a->velocities, b->velocities);
  EXPECT_EQ(a->smoothing, b->smoothing);
}

TEST(Jelly, PointListsOfLoopsAndPieces) {
  const std::vector<Point> pos{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  // Loop indices are local to the piece: from its first point 2, loop {2, 0} is points 4 and 2.
  EXPECT_EQ(loop_point_lists({{2, 0}, {1}}, 2, pos), (std::vector<std::vector<Point>>{{{4, 0}, {2, 0}}, {{3, 0}}}));
  // An empty piece gives an empty list in its place.
  const std::vector<PieceSpan> pieces{{0, 2, 0, 0}, {2, 2, 0, 0}, {2, 5, 0, 0}};
  const auto lists = piece_point_lists(pieces, pos);
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0].size(), 2u);
  EXPECT_TRUE(lists[1].empty());
  EXPECT_EQ(lists[2].front(), (Point{2, 0}));
}

TEST(Jelly, PieceRingPointsBoundsAndGrid) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Point> pos{{0, 0}, {1, 0}, {nan, 5}, {2, 2}};
  EXPECT_EQ(points_by_index({1, 0}, 2, pos).size(), 2u);
  EXPECT_EQ(points_by_index({1, 0}, 2, pos)[0], (Point{2, 2}));
  // Piece 0 has points 0 … 1, piece 1 none, piece 2 points 2 … 3 (one with a NaN x).
  const std::vector<PieceSpan> pieces{{0, 2, 0, 0}, {2, 2, 0, 0}, {2, 4, 0, 0}};
  const auto rings = piece_ring_points(pieces, pos, {{{0, 1}}, {}, {{0, 1}}}, 0, 3);
  ASSERT_EQ(rings.size(), 3u);
  EXPECT_EQ(piece_ring_points(pieces, pos, {{{0, 1}}, {}, {{0, 1}}}, 2, 3).front()[0][1], rings[2][0][1]);
  const auto boxes = piece_bounds(rings);
  EXPECT_EQ(boxes[2].min_x, 2.0f);
  EXPECT_EQ(boxes[2].min_y, 2.0f);
  EXPECT_EQ(boxes[2].max_y, 5.0f);
  EXPECT_EQ(boxes[1].min_x, std::numeric_limits<float>::infinity());
  // Boxes (0,0)-(1,1), none, (0.5,0)-(3,1): cell = mean side 1.75, 2 × 1 cells; the empty box stays out.
  const auto grid = PieceGrid::build({{0, 0, 1, 1}, {}, {0.5f, 0, 3, 1}});
  EXPECT_EQ(grid.cell, 1.75f);
  EXPECT_EQ(grid.nx, 2u);
  EXPECT_EQ(grid.ny, 1u);
  const auto ids = [&](Point p) {
    const auto c = grid.candidates(p);
    return std::vector<std::uint32_t>(c.begin(), c.end());
  };
  EXPECT_EQ(ids({0.2f, 0.5f}), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(ids({3, 1}), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(ids({3.5f, 1.75f}), (std::vector<std::uint32_t>{2}));  // the far edge of the last cell
  EXPECT_TRUE(ids({3.6f, 0.5f}).empty());
  EXPECT_TRUE(ids({-0.1f, 0}).empty());
  EXPECT_EQ(PieceGrid::build({{}, {}}).nx, 0u);
  // Pieces smaller than a unit: the cell is their mean side, not 1.
  const auto small = PieceGrid::build({{0, 0, 0.5f, 0.25f}, {1, 0, 1.25f, 0.25f}});
  EXPECT_EQ(small.cell, 0.375f);
  EXPECT_EQ(small.nx, 4u);
  EXPECT_EQ(small.ny, 1u);
  EXPECT_EQ(PieceGrid::build({{0, 0, 0.0005f, 0.0001f}}).cell, 0.001f);
  EXPECT_TRUE(PieceGrid::build({{}}).candidates({0, 0}).empty());
}

TEST(Jelly, OutlineEdgesLoopByLoop) {
  const std::vector<Point> pos{{9, 9}, {0, 0}, {1, 0}, {1, 1}, {5, 5}};
  const auto e = piece_outline_edges({{0, 1, 2}, {}, {3}}, 1, pos);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[2].a, (Point{1, 1}));
  EXPECT_EQ(e[2].b, (Point{0, 0}));  // the last edge back to the ring's first point
  EXPECT_EQ(e[3].ring, 2u);
  EXPECT_EQ(e[3].pos, 0u);
  EXPECT_EQ(e[3].a, e[3].b);
  // The walk resumes where it stood: the empty loop is passed over, then nothing is left.
  OutlineEdgeCursor at;
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(piece_outline_edges_next({{0, 1, 2}, {}, {3}}, 1, pos, at));
  auto last = piece_outline_edges_next({{0, 1, 2}, {}, {3}}, 1, pos, at);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->ring, 2u);
  EXPECT_FALSE(piece_outline_edges_next({{0, 1, 2}, {}, {3}}, 1, pos, at));
}

}  // namespace
