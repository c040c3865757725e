// A liquid particle against the melt solids, the seeded burst, signed distances, group selections and
// posed rings.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/melt_helpers.hpp"
#include "physics/melt_shared.hpp"

namespace ostrel_physics::melt {
namespace {

// A solid at the origin whose field is the plane x = 5 (inside for x < 5), cell 0.5.
solids::SolidRun plane_solid(bool with_field = true) {
  solids::SolidRun run{engine::World(1.0f, {0, 0}), {}, {}, {}, {}, {}};
  solids::SolidState s;
  if (with_field) {
    Field f;
    f.cell = 0.5f;
    f.width = 40;
    f.height = 40;
    f.origin = {0, -10};
    for (std::uint64_t j = 0; j < f.height; ++j)
      for (std::uint64_t i = 0; i < f.width; ++i) f.values.push_back((static_cast<float>(i) + 0.5f) * f.cell - 5.0f);
    s.field = f;
  }
  run.solids.push_back(s);
  return run;
}

TEST(AdvanceParticle, PushOutCapSlideAndImpulse) {
  auto run = plane_solid();
  std::vector<solids::LiquidImpulse> imp(1);
  Point p{4.7f, 0}, v{-1, 0};
  advance_particle(run, {4.7f, 0}, p, v, 2.0f, imp);
  EXPECT_NEAR(p[0], 5.05f, 1e-4);  // out to 0.05 beyond the surface
  EXPECT_NEAR(v[0], 0.0f, 1e-6);   // the inward part of the velocity removed
  EXPECT_NEAR(imp[0].fx, -2.0f, 1e-4);
  EXPECT_EQ(imp[0].mass, 2.0f);
  Point deep{2.5f, 0}, away{3, 0};
  std::vector<solids::LiquidImpulse> none(1);
  advance_particle(run, {2.5f, 0}, deep, away, 1.0f, none);
  EXPECT_NEAR(deep[0], 3.5f, 1e-4);  // moved by the cap of 1
  EXPECT_EQ(away, (Point{3, 0}));    // moving away already: velocity and record untouched
  EXPECT_EQ(none[0].mass, 0.0f);
  // Crossing into the solid from outside: put back where it stood relative to the solid.
  Point in{4, 0}, vel{-6, 0};
  advance_particle(run, {6, 0}, in, vel, 1.0f, none);
  EXPECT_NEAR(in[0], 6.0f, 1e-4);
  auto bare = plane_solid(false);
  Point q{4, 0}, w{-1, 0};
  advance_particle(bare, {4, 0}, q, w, 1.0f, none);
  EXPECT_EQ(q, (Point{4, 0}));
}

TEST(MeltBurst, PicksDirectionsAndDistances) {
  std::uint32_t s = 1;
  auto picks = random_indices({{7, 8}, {9, 9}}, 1, s, 5);
  for (const auto& p : picks) {
    EXPECT_EQ(p.point, (Point{7, 8}));
    EXPECT_GE(p.weight, 0.5f);
    EXPECT_LE(p.weight, 1.5f);
  }
  std::uint32_t a = 1, b = 1;
  std::vector<Point> sums{{4, 0}, {0, 0}};
  auto dirs = average_job(sums, {2, 0}, {0, 0}, a, 10, 1, 5);
  EXPECT_EQ(sums[0], (Point{2, 0}));
  EXPECT_EQ(sums[1], (Point{0, 0}));  // count 0 divides by 1
  EXPECT_EQ(dirs[1].speed, 0.0f);     // a centroid at the origin does not move
  EXPECT_GT(dirs[0].speed, 0.0f);
  // Two draws for the first centre, three for the second.
  for (int i = 0; i < 5; ++i) xorshift_draw(b);
  EXPECT_EQ(a, b);
  auto sd = cell_signed_distance_job({1, 0, 0}, {2, 0, 0}, {0, 3, NAN}, 0.5f);
  EXPECT_EQ(sd, (std::vector<float>{-0.75f, 1.25f, (1000000.0f - 0.5f) * 0.5f}));
}

TEST(MeltBurst, ValueNoiseSmoothsWithTheSquareFirst) {
  // The smooth weights are (3 - 2 f) × f², the square first; ((3 - 2 f) × f) × f rounds otherwise. The
  // first lattice point of a 1/64 grid where the two give different noise values is checked.
  const std::uint32_t W = 71;
  auto corner = [&](std::uint32_t xp, std::uint32_t yp) {
    std::uint32_t h = xp ^ (W * 0x4BF19F61u) ^ yp;
    h = (h ^ (h >> 13)) * 0x4BF19F61u;
    return static_cast<float>(static_cast<double>(h ^ (h >> 16)) / 4294967296.0);
  };
  const std::uint32_t x0 = 0, y0 = 0, x1 = 0x165667B1u, y1 = 0x27D4EB2Fu;
  auto mix = [&](float sx, float sy) {
    return corner(x1, y1) * sx * sy + corner(x0, y1) * (1 - sx) * sy + corner(x1, y0) * sx * (1 - sy) +
           corner(x0, y0) * (1 - sx) * (1 - sy);
  };
  bool found = false;
  for (int i = 1; i < 64 && !found; ++i)
    for (int j = 1; j < 64 && !found; ++j) {
      const float fx = i / 64.0f + 0.001f, fy = j / 64.0f + 0.003f;
      const float want = mix((3 - 2 * fx) * (fx * fx), (3 - 2 * fy) * (fy * fy));
      if (want == mix((3 - 2 * fx) * fx * fx, (3 - 2 * fy) * fy * fy)) continue;
      found = true;
      EXPECT_EQ(burst_value_noise(1.0f, W, {fx, fy}), want) << fx << " " << fy;
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(burst_value_noise(1.0f, W, {0, 0}), corner(x0, y0));  // on a lattice corner
}

TEST(MeltSelections, GroupsBoxesAndMeltKinds) {
  std::vector<Point> pos{{0, 0}, {1, 1}, {2, 2}, {5, 5}};
  std::vector<std::uint16_t> group{0, 0, 1, 0};
  std::vector<std::uint32_t> kind{0, 1, 1, 0x100};
  const std::array<float, 4> box{0, 2, 0, 2};
  using V = std::vector<std::vector<std::uint64_t>>;
  EXPECT_EQ(group_particles_in_box(pos, group, kind, 3, box, MeltFilter::All), (V{{0, 1}, {2}, {}}));
  EXPECT_EQ(group_particles_in_box(pos, group, kind, 2, box, MeltFilter::Melting), (V{{1}, {2}}));
  EXPECT_EQ(group_particles_in_box(pos, group, kind, 2, {0, 9, 0, 9}, MeltFilter::Solid), (V{{0, 3}, {}}));
  EXPECT_EQ(flagged_group_particles_in_box(pos, group, kind, 2, box), (V{{1}, {2}}));
  EXPECT_EQ(unflagged_group_particles_in_box(pos, group, kind, 2, {0, 9, 0, 9}), (V{{0, 3}, {}}));
}

TEST(PosedRings, AboutTheItemCentre) {
  std::vector<PosedItem> items{{{{{0, 0}, {2, 0}, {2, 2}}, {{5, 5}}}, {0, 0}, {2, 2}}};
  auto r = box_centres_and_rings(items, {{1, 0, 0, 1, 1}});
  ASSERT_EQ(r.size(), 1u);  // the one-point ring is left out
  EXPECT_EQ(r[0][1], (Point{3, 0}));
  auto turned = box_centres_and_rings(items, {{0, 0, 3.14159265f, 1, 1}});
  EXPECT_NEAR(turned[0][0][0], 2.0f, 1e-5);
  EXPECT_NEAR(turned[0][0][1], 2.0f, 1e-5);
  EXPECT_TRUE(box_centres_and_rings({{{{{1, 1}}}, {0, 0}, {1, 1}}}, {{}}).empty());
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

// Cell 1, radius 0.35: the nearest particle strictly closer than one cell decides; ties go to the first met
// (rows from cy - 1 up, columns from cx - 1 up).
TEST(FrameNeighbourhood, SettledNearTheNearestParticleWithinACell) {
  struct Case {
    const char* what;
    std::vector<Point> now, before;
    Point p;
    bool want;
  } cases[] = {
      {"exactly one cell away counts as none", {{1.0f, 0.5f}}, {{1.0f, 0.5f}}, {0.0f, 0.5f}, false},
      {"still particle just inside a cell", {{0.9f, 0.5f}}, {{0.9f, 0.5f}}, {0.0f, 0.5f}, true},
      {"moved particle", {{0.5f, 0.5f}}, {{0.0f, 0.5f}}, {0.5f, 0.6f}, false},
      // Equal distances 0.5: particle 0 (row -1 cell) is met before particle 1 (row 0) and it moved.
      {"tie goes to the earlier cell", {{0.5f, -0.25f}, {0.5f, 0.75f}}, {{0.0f, -0.25f}, {0.5f, 0.75f}}, {0.5f, 0.25f},
       false},
      {"no previous entry", {{0.5f, 0.5f}}, {}, {0.5f, 0.5f}, false},
  };
  for (const auto& c : cases) {
    FrameNeighbourhood nb;
    nb.cell = 1.0f;
    nb.radius = 0.35f;
    nb.positions = &c.now;
    nb.previous = &c.before;
    std::vector<std::array<std::int32_t, 3>> items;
    for (std::size_t k = 0; k < c.now.size(); ++k)
      items.push_back({detail::sat_i32(std::floor(c.now[k][0])), detail::sat_i32(std::floor(c.now[k][1])),
                       static_cast<std::int32_t>(k)});
    nb.index = field::build_point_grid(items, 4'194'304);
    EXPECT_EQ(nb.settled_near(c.p), c.want) << c.what;
  }
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltLiquid, WallSamplesAndSettingsFromTheViscosity) {
  // A wall segment of length 10: 10 samples per edge, 20 per row, 40 in all, rows at 0.5 and 1.5 off it.
  const auto w = wall_samples({0, 0}, {10, 0}, {0, 1});
  ASSERT_EQ(w.size(), 40u);
  EXPECT_EQ(w[0], (Point{0, 0.5f}));
  EXPECT_EQ(w[20], (Point{0, 1.5f}));
  struct Case {
    float b, c1, c2, c3, c4, visc, wall;
  };
  for (const auto& c : {Case{0, 0.02f, 0.05f, 2.4f, 0.2f, 60, 100}, Case{1, 0.9f, 1, 5.6f, 1, 1560, 500}}) {
    LiquidInput in;
    in.b = c.b;
    in.positions = {{1, 1}};
    in.obstacle_loops = {{}, {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}};
    const auto [liquid, records] = build_liquid(in);
    EXPECT_FLOAT_EQ(liquid->params.viscosity, c.c1);
    EXPECT_FLOAT_EQ(liquid->params.boundary_viscosity, c.c2);
    EXPECT_FLOAT_EQ(liquid->params.cohesion, c.c3);
    EXPECT_FLOAT_EQ(liquid->params.adhesion, c.c4);
    EXPECT_EQ(liquid->params.max_density_iterations, 12u);
    EXPECT_EQ(liquid->params.max_divergence_iterations, 8u);
    EXPECT_EQ(liquid->params.rest_density, 1000.0f);
    EXPECT_EQ(liquid->params.cohesion_boost, 40.0f);
    EXPECT_FLOAT_EQ(liquid->thick.viscosity_coefficient, c.visc);
    EXPECT_FLOAT_EQ(liquid->thick.wall_coefficient, c.wall);
    // The empty obstacle is recorded absent; without a board the only group is the second obstacle's.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0].present);
    EXPECT_TRUE(records[1].present);
    EXPECT_EQ(records[1].index, 0u);
    EXPECT_EQ(records[1].centre, (Point{2, 2}));
    EXPECT_EQ(liquid->solids.size(), 1u);
  }
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltColourHistory, PackedWordsReuseUnchangedRecords) {
  const auto white = colour::rgb_to_ryb({1, 1, 1}), red = colour::rgb_to_ryb({1, 0, 0});
  const std::vector<colour::PaintRecord> before{white, red};
  const std::vector<std::uint32_t> words{0x123456, 0x654321};
  EXPECT_EQ(packed_colour_job(before, &words, 0, white), 0x123456u);  // unchanged: the previous word
  EXPECT_EQ(packed_colour_job(before, nullptr, 0, white), 0xffffffu);
  EXPECT_EQ(packed_colour_job(before, &words, 1, white), 0xffffffu);  // changed: packed afresh
  EXPECT_EQ(packed_colour_job(before, &words, 2, red), packed_colour_job({}, nullptr, 0, red));  // past the lists
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltFrameNeighbourhood, PastTheLastFrameAndFrameZero) {
  MeltRun run;
  run.spacing = 2;
  run.frames = {{{0, 0}}, {{3, 3}}};
  const auto late = run.frame_neighbourhood(5, {0});
  EXPECT_EQ(late.positions, &run.frames[1]);  // the last stored frame
  EXPECT_EQ(late.previous, &run.frames[0]);
  EXPECT_FLOAT_EQ(late.cell, 1.8f);
  EXPECT_FLOAT_EQ(late.radius, 0.7f);
  const auto first = run.frame_neighbourhood(0, {0});
  EXPECT_EQ(first.previous, first.positions);  // frame 0 is its own previous frame
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

TEST(MeltGridFields, EdgePointsScaleTheEdgeBeforeDividing) {
  // Point k of an edge of m samples is p + edge × k / m, the product first: 5.1 × 1 / 6 is 0.849999964 (the
  // fraction first would give 0.850000024).
  const auto s = outline_samples({{{0, 0}, {5.1f, 0}}}, 1.0f);
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s[1][0], 5.1f / 6.0f);
  EXPECT_EQ(s[4][0], 5.1f * 4.0f / 6.0f);
  // A field inside everywhere along the segment returns its first sample point, formed the same way.
  // 10.3 × 1 / 11 is 0.936363637 (0.936363697 with the fraction first).
  Field f;
  f.cell = 2.0f;
  f.origin = {-10, -10};
  f.width = f.height = 20;
  f.values.assign(400, -1.0f);
  const auto q = f.first_inside_on_segment({0, 1}, {10.3f, 1});
  ASSERT_TRUE(q);
  EXPECT_EQ((*q)[0], 10.3f / 11.0f);
}

}  // namespace
}  // namespace ostrel_physics::melt

namespace ostrel_physics::melt {
namespace {

// The per-particle tests of the frame selections: group, melt kind, then the box (bounds included).
TEST(MeltSelections, ParticleInBoxPredicates) {
  const std::vector<Point> P{{1, 1}, {1, 1}, {5, 5}, {0, 0}, {1, 1}};
  const std::vector<std::uint16_t> g{0, 0, 0, 0, 1};
  const std::vector<std::uint32_t> k{1, 0, 1, 1, 1};
  const ParticleBoxContext c{&P, &g, &k, 0, {0, 1, 0, 1}};
  struct Row {
    std::size_t i;
    bool melting, solid;
  };
  for (const auto& r : {Row{0, true, false}, Row{1, false, true}, Row{2, false, false}, Row{3, true, false},
                        Row{4, false, false}}) {
    EXPECT_EQ(melting_particle_in_box(c, r.i), r.melting) << r.i;
    EXPECT_EQ(solid_particle_in_box(c, r.i), r.solid) << r.i;
  }
}

TEST(MeltSolids, FrameAtReadsTheLastStoredFrameBeyondTheEnd) {
  solids::SolidRun sr{engine::World(1.0f, {0, 0}), {}, {}, {}, {}, {}};
  EXPECT_FALSE(sr.frame_at(0));
  sr.frames = {{{1, 2, 3}}, {{4, 5, 6}}};
  ASSERT_TRUE(sr.frame_at(0));
  EXPECT_EQ((*sr.frame_at(0))[0].x, 1.0f);
  EXPECT_EQ((*sr.frame_at(9))[0].x, 4.0f);
}

}  // namespace
}  // namespace ostrel_physics::melt
