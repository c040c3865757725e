// The marble run: resampling, frame limits, gestures, displacements, presets and the work cap.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include <tbb/global_control.h>

#include "common/hash.hpp"
#include "physics/marble.hpp"

namespace {

using namespace ostrel_physics;
using namespace ostrel_physics::marble;

// Runs marbling end to end: outlines go into a request, start() resamples them into rings,
// set_pointer() queues drops and strokes, and step() applies what is queued before
// frame_positions() is read. The early tests compare with numbers that can be worked out by hand,
// and a plain reference integration checks the stroke code bit for bit. The last tests hash the
// raw float bytes of whole frames, so the order of pointer calls, steps and hashing is part of
// what they pin. The helper here supplies the common input, one owner with one square whose
// closing point is not repeated.
MarbleRequest square_request(float s = 10) {
  MarbleRequest r;
  r.sources.push_back({"sq", {{{0, 0}, {s, 0}, {s, s}, {0, s}}}});
  return r;
}

TEST(Marble, RingsOfOneOwnerKeepListOrder) {
  // Each ring carries its owner's index second. Owner 1 holds places 0, 2 and 3, with a ring of
  // owner 0 in between, so the expected list shows that filtering keeps the order.
  const std::vector<MarbleRing> rings{{{{0, 0}}, 1}, {{{1, 1}}, 0}, {{{2, 2}}, 1}, {{{3, 3}}, 1}};
  EXPECT_EQ(rings_of_owner(rings, 1), (std::vector<std::vector<Point>>{{{0, 0}}, {{2, 2}}, {{3, 3}}}));
  EXPECT_TRUE(rings_of_owner(rings, 2).empty());
  MarbleRequest r;
  for (const char* o : {"a", "b", "c"}) r.sources.push_back({o, {{{0, 0}, {1, 0}, {1, 1}}}});
  auto run = start(r);
  ASSERT_TRUE(run);
  std::vector<SourceRecord> sources;
  // The range is half open: 1 to 3 gives owners 1 and 2 ("b" and "c"), which is why sources[1] is
  // compared with the rings of owner 2. Equal ends, as in 2 to 2 below, give nothing.
  source_rings(*run, 1, 3, sources);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].owner, "b");
  EXPECT_EQ(sources[1].rings, rings_of_owner(run->rings(), 2));
  EXPECT_EQ(run->source_layers().size(), 3u);
  const auto records = source_records(*run, 1, 3);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].owner, "c");
  EXPECT_TRUE(source_records(*run, 2, 2).empty());
}

TEST(Marble, CombPointsWithinTheRadius) {
  CombLine line;
  line.i = -2;
  line.last = 2;
  line.direction = {1, 0};
  line.spacing = 1;
  line.radius = 1.5f;
  // Places -2 to 2 at spacing 1 lie at offsets -2 to 2, and a radius of 1.5 leaves -1, 0 and 1.
  // The call does not use the line up: the same line is read again below, and only
  // comb_points_next moves it on.
  EXPECT_EQ(comb_points(line), (std::vector<Point>{{-1, 0}, {0, 0}, {1, 0}}));
  line.radius = 1;  // an offset exactly at the radius is not taken
  EXPECT_EQ(comb_points(line), (std::vector<Point>{{0, 0}}));
  EXPECT_EQ(comb_points_next(line), (Point{0, 0}));
  EXPECT_FALSE(comb_points_next(line));
  EXPECT_TRUE(line.done);
  EXPECT_FALSE(comb_points_next(line));  // used up, it stays so
  line = {};
  EXPECT_TRUE(comb_points(line).empty());
}

TEST(Marble, ResamplesToUnitSteps) {
  auto run = start(square_request());
  ASSERT_TRUE(run);
  ASSERT_EQ(run->rings().size(), 1u);
  // Each edge of length 10 gives 10 points, its start included and its end left to the next edge,
  // so 4 × 10 = 40 without duplicated corners.
  EXPECT_EQ(run->rings()[0].points.size(), 40u);
  auto r = square_request();
  r.sources[0].loops[0].push_back({0, 0});  // a repeated first point is dropped
  EXPECT_EQ(start(r)->rings()[0].points.size(), 40u);
  // A point at least 1e-6 from the last one taken is taken and starts its own edge: the bottom edge is
  // then (0,0)-(1e-6,0) plus nine points up to (10,0); one nearer is skipped with its edge.
  struct Case {
    float dx;
    std::size_t points;
  } cases[] = {{1e-6f, 41u}, {std::nextafter(1e-6f, 0.0f), 31u}};
  // The other three edges give 30 points in both cases. At 1e-6 the bottom adds 1 for the tiny
  // edge and 10 for the rest, 41 in all; just below, only (0,0) is left of it, which makes 31.
  for (const auto& c : cases) {
    MarbleRequest q;
    q.sources.push_back({"sq", {{{0, 0}, {c.dx, 0}, {10, 0}, {10, 10}, {0, 10}}}});
    auto run = start(q);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->rings()[0].points.size(), c.points) << c.dx;
  }
}

TEST(Marble, FramesAndMessages) {
  struct F {
    std::optional<std::uint32_t> frames;
    std::uint32_t total;
  };
  // An unset count means 1800 frames; a given one is held to 10 to 18000, so 0 and 5 both become
  // 10.
  for (auto f : {F{std::nullopt, 1800}, F{0, 10}, F{5, 10}, F{20000, 18000}}) {
    auto r = square_request();
    r.settings.frames = f.frames;
    EXPECT_EQ(start(r)->total_frames(), f.total);
  }
  MarbleRequest none;
  EXPECT_EQ(start(none).error(), kSelectShapes);
  // Neither loop is usable, one having a NaN and the other only two points, so the error is the
  // same as for a request with no sources.
  none.sources.push_back({"a", {{{0, 0}, {NAN, 1}, {1, 1}}, {{0, 0}, {1, 1}}}});
  EXPECT_EQ(start(none).error(), kSelectShapes);
  none.sources.push_back({"b", {{{0, 0}, {3, 0}, {3, 3}}}});
  auto run = start(none);
  ASSERT_TRUE(run);
  // An owner without a usable ring gets no entry, so a place in owners() can differ from the place
  // in the request's sources.
  EXPECT_EQ(run->owners(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(run->frame_positions()[0][0], 0.0f);
}

TEST(Marble, HugeCoordinatesStayWithinTheBudget) {
  // Unit steps along these edges would need about 4e30 points. The count must stay bounded, yet
  // exceed the four corners, so the edges are still subdivided.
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
  // step() uses up the queued drop, which brings the run back to rest.
  EXPECT_TRUE(run->step());
  EXPECT_TRUE(run->is_at_rest());
  // Each of the two moves queues its own stroke, and the release adds no drop because the gesture
  // has already dragged. The first stroke is 3 long with radius 1 and gets 12 steps.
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
  // A point at the drop's very centre has no outward direction, so it goes along +x by the radius:
  // 1 + 3 = 4.
  EXPECT_EQ(displace(Drop{{1, 1}, 3}, {1, 1}), (Point{4, 1}));
  Point d = displace(Drop{{0, 0}, 3}, {4, 0});
  EXPECT_FLOAT_EQ(d[0], 5.0f);  // area outside the drop is kept: 5^2 = 4^2 + 3^2
  // The last value, 1e6, dwarfs the point's distance of 1, so the point makes practically the full
  // half turn, from x = 1 to x = -1.
  Point s = displace(Swirl{{0, 0}, 3.1415927f, 1e6f}, {1, 0});
  EXPECT_NEAR(s[0], -1.0f, 1e-5f);
  // The point lies on the tine's own line, so it takes the whole shift of 2, from 5 to 7.
  Point t = displace(Tine{{0, 0}, {0, 1}, 2, 1}, {0, 5});
  EXPECT_FLOAT_EQ(t[1], 7.0f);
}

// The stroke's integration exactly as written: every step worked out, the four stages summed in order
// (k1 + 2 k2 + 2 k3 + k4, left to right).
Point stroke_as_written(const Stroke& s, Point p) {
  // The teeth are chosen once, from the starting position, and kept for every step even as the
  // point moves. Choosing them again at each step could change the sum and with it the bits.
  const auto near = teeth_near_point(s.offsets, p, s.from, s.to, 4 * s.radius);
  if (near.empty()) return p;
  const Point V{s.strength * (s.to[0] - s.from[0]), s.strength * (s.to[1] - s.from[1])};
  const float r2 = s.radius * s.radius, h = 1.0f / static_cast<float>(s.steps);
  // Each tooth adds the curl of the stream function g × (V[0] wy - V[1] wx), with w the offset
  // from the tooth's place at time t. The field therefore has no divergence and the exact flow
  // keeps areas; at the tooth itself, where w is 0, its share is exactly V.
  auto velocity = [&](Point y, float t) {
    Point out{0, 0};
    for (const auto& a : near) {
      const float wx = y[0] - (s.from[0] + t * (s.to[0] - s.from[0])) - a[0];
      const float wy = y[1] - (s.from[1] + t * (s.to[1] - s.from[1])) - a[1];
      const float g = std::exp(-(wx * wx + wy * wy) / r2), c = 2 * (V[0] * wy - V[1] * wx);
      out[0] += g * (V[0] - c * wy / r2);
      out[1] += g * (V[1] + c * wx / r2);
    }
    return out;
  };
  Point x = p;
  for (std::uint64_t i = 0; i < s.steps; ++i) {
    // Time is worked out from i rather than added up, so rounding does not build up over the
    // steps.
    const float t = static_cast<float>(i) * h;
    const Point k1 = velocity(x, t);
    // The middle stages use t + h / 2 because the teeth move during the step. Regrouping h / 2 * k
    // or h / 6 * sum can change the last bit, and the comparison allows no tolerance.
    const Point k2 = velocity({x[0] + h / 2 * k1[0], x[1] + h / 2 * k1[1]}, t + h / 2);
    const Point k3 = velocity({x[0] + h / 2 * k2[0], x[1] + h / 2 * k2[1]}, t + h / 2);
    const Point k4 = velocity({x[0] + h * k3[0], x[1] + h * k3[1]}, t + h);
    x[0] += h / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0]);
    x[1] += h / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1]);
  }
  return x;
}

TEST(Marble, StrokeIntegratesAsWritten) {
  // The rows hold tooth offsets, start, end, steps, radius and strength. The last one takes a
  // single step and reaches only 4 × 0.4 = 1.6, while the grid runs from (-3, -2) to about (12,
  // 21), so points that must stay put are covered too.
  const Stroke strokes[] = {
      {{{0, 0}}, {0, -5}, {3, 25}, 40, 5, 0.665f},
      {{{-6, 0}, {0, 0}, {6, 0}}, {2, 0}, {9, 12}, 17, 2.5f, 1.0f},
      {{{0, 0}}, {10, 10}, {10.3f, 10.1f}, 1, 0.4f, 0.33f},
  };
  int differ = 0;
  for (const auto& s : strokes)
    for (int j = 0; j < 12; ++j)
      for (int i = 0; i < 12; ++i) {
        const Point p{-3.0f + 1.37f * i, -2.0f + 2.11f * j};
        const Point got = displace(s, p), want = stroke_as_written(s, p);
        differ += got != want;
        EXPECT_EQ(got, want) << p[0] << ", " << p[1];
      }
  EXPECT_EQ(differ, 0);
}

// Resampling in f32: D + (E - D) * (s / k) with k = ceil(|E - D|).
TEST(Marble, ResamplesInSinglePrecision) {
  // The edges are about 7.2, 5.6, 7.53 and 3.4 long, so they give 8 + 6 + 8 + 4 = 26 points.
  const Ring ring{{0.1f, 0.3f}, {7.3f, 0.3f}, {7.3f, 5.9f}, {0.1f, 3.7f}};
  std::vector<Point> want;
  for (std::size_t j = 0; j < ring.size(); ++j) {
    const Point D = ring[j], E = ring[(j + 1) % ring.size()];
    const Point d{E[0] - D[0], E[1] - D[1]};
    const auto k = static_cast<std::uint64_t>(std::ceil(std::hypot(d[0], d[1])));
    want.push_back(D);
    for (std::uint64_t q = 1; q < k; ++q) {
      // The fraction is formed before multiplying by the edge; d × q / k can round differently and
      // would break the exact comparison.
      const float t = static_cast<float>(q) / static_cast<float>(k);
      want.push_back({D[0] + d[0] * t, D[1] + d[1] * t});
    }
  }
  MarbleRequest r;
  r.sources.push_back({"r", {ring}});
  auto run = start(r);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->rings()[0].points, want);
}

TEST(Marble, PresetsShowInFrameZero) {
  for (auto p : {Preset::Combed, Preset::Swirl, Preset::Feather}) {
    auto r = square_request(100);
    r.settings.preset = p;
    auto run = start(r);
    ASSERT_TRUE(run);
    // A preset is applied by start() itself and not queued, so the run is at rest although its
    // first frame already differs from the plain one.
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
  // The hash is captured by reference here; the frame counter below is also called f and hides it,
  // but mix still feeds the hash.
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
      // Only frame 1 releases the pointer. Frame 0 ends held at (7, 60), so the first call of
      // frame 1 is a move that draws a stroke to (13, -10), while frame 2 starts with a fresh
      // press.
      if (f % 2) run->set_pointer({x + 3, 60, 5, false});
      run->step();
      for (const auto& row : run->frame_positions()) mix(row.data(), row.size() * sizeof(float));
    }
  }
  // One value covers all nine frames, three from each scene, so changing the order of scenes or
  // frames changes it too.
  EXPECT_EQ(f.h, 0x167e542ec8ae45c8ull);
}

}  // namespace

namespace {

// Set-ups that each pin the bytes of every frame: few and many marbles, taps, plain and combed strokes,
// the presets, and drops so wide that the point budget runs out inside a later ring. They must come out
// the same on one thread and on many.
struct Scene {
  const char* name;
  int grid;  // grid x grid squares of side `side`, 24 apart
  float side;
  bool comb;
  std::optional<Preset> preset;
  int frames;
  // Replaces the strokes with taps whose places and radii ignore at and stylus.
  bool wide_drops;
  std::uint64_t hash;
  float at = 0;         // added to every coordinate
  float stylus = 5;     // the strokes' radius
};

std::uint64_t scene_hash(const Scene& s) {
  tl::hash::Fnv1a64 f{tl::hash::kFnvShortBasis};
  MarbleRequest r;
  for (int j = 0; j < s.grid; ++j)
    for (int i = 0; i < s.grid; ++i) {
      const float x = s.at + i * 24.0f, y = s.at + j * 24.0f, e = s.side;
      r.sources.push_back({"m" + std::to_string(j), {{{x, y}, {x + e, y}, {x + e, y + e}, {x, y + e}}}});
    }
  r.settings.comb = s.comb;
  r.settings.preset = s.preset;
  auto run = start(r);
  // A run that fails to start gives 0, which matches none of the pinned hashes.
  if (!run) return 0;
  auto mix = [&] {
    for (const auto& row : run->frame_positions()) f.add_bytes(row.data(), row.size() * sizeof(float));
  };
  // Frame zero is hashed before any input, so presets count and a scene contributes frames + 1
  // frames.
  mix();
  const float span = 24.0f * s.grid;
  for (int k = 0; k < s.frames; ++k) {
    if (s.wide_drops) {
      // Two taps per frame: each drop stretches every ring far beyond unit edges.
      for (int t = 0; t < 2; ++t) {
        const float x = 3.0f + 7.0f * (k + t), y = 5.0f + 4.0f * t;
        run->set_pointer({x, y, 2.0e5f * (t + 1), true});
        run->set_pointer({x, y, 2.0e5f * (t + 1), false});
      }
    } else {
      const float x = s.at + 2.0f + 5.5f * k, o = s.at, b = s.stylus;
      run->set_pointer({x, o - 8, b, true});
      run->set_pointer({x + 3, o + span + 8, b, true});
      run->set_pointer({x + 1, o + span / 2, b, true});
      // On other frames the pointer stays down, and the next frame's first call joins on with a
      // stroke. The release has to come before the tap, whose press would otherwise be taken as
      // one more move of the drag.
      if (k % 3 == 2) {
        run->set_pointer({x + 1, o + span / 2, b, false});
        run->set_pointer({o + span / 3, o + span / 3, 3, true});  // a tap
        run->set_pointer({o + span / 3, o + span / 3, 3, false});
      }
    }
    run->step();
    mix();
  }
  return f.h;
}

TEST(Marble, SceneFramesKeepTheirBitsOnAnyThreadCount) {
  // Rows that leave out the last two fields get offset 0 and stylus 5. At 40000 neighbouring
  // floats are 1/256 apart, so that row pins much coarser rounding than the ones near the origin.
  const Scene scenes[] = {
      {"one marble", 1, 16, false, std::nullopt, 6, false, 0xaad34ddc817a5aaaull},
      {"many marbles", 5, 16, false, std::nullopt, 4, false, 0x0b0f7fcc06b71054ull},
      {"many marbles, comb", 3, 16, true, std::nullopt, 3, false, 0x554efff3f14b5713ull},
      {"combed preset", 3, 20, false, Preset::Combed, 3, false, 0xe326a675842c1f2aull},
      {"feather preset", 3, 20, false, Preset::Feather, 3, false, 0xed8a1d978986dee9ull},
      {"swirl preset, comb", 2, 16, true, Preset::Swirl, 2, false, 0x843535440fd90a85ull},
      {"budget runs out", 3, 20, false, std::nullopt, 3, true, 0x9b19026792cb636aull},
      {"far from the origin", 3, 16, true, std::nullopt, 4, false, 0x381af3e49ab09a8bull, 40000.0f},
      {"below the origin", 3, 16, false, std::nullopt, 4, false, 0x08c91bc51faf58a8ull, -60.0f},
      {"fine stylus", 2, 16, false, std::nullopt, 4, false, 0xae3ffc1ddb495249ull, 0.0f, 0.4f},
      {"wide stylus", 3, 16, false, std::nullopt, 3, false, 0xd5181f4094267be3ull, 0.0f, 30.0f},
  };
  for (const auto& s : scenes) {
    for (int threads : {1, 0}) {
      // The cap lasts as long as this object, to the end of the pass, so the following pass with 0
      // runs without it. Both passes are held to the same pinned hash.
      std::optional<tbb::global_control> one;
      if (threads == 1) one.emplace(tbb::global_control::max_allowed_parallelism, 1);
      const auto h = scene_hash(s);
      EXPECT_EQ(h, s.hash) << s.name << (threads == 1 ? ", one thread" : ", all threads");
    }
  }
}

}  // namespace
