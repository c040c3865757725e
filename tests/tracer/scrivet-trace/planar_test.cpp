/*
 * Checks how a raster of labels is cut into edges between faces, how the nodes of that cut are
 * indexed, and how the edges close into rings around each face. Pixel centres lie on whole
 * coordinates, so corners lie on halves, and corners are numbered row by row over a lattice of (w
 * + 1) x (h + 1) nodes. Map tests build from a small label grid, then compare exact results or
 * pass the map to a checker that works the sides and cracks out again from the labels. Ring tests
 * go one step further, feeding the built map to the ring walk. The random cases use fixed seeds,
 * so a failing round repeats.
 */
#include "tracer/scrivet-trace/planar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace pl = scrivet_trace::planar;
using pl::Point;

namespace {

// Taking a vector by const reference lets the tests pass a braced list such as {0} as the labels.
pl::PlanarMap build(const std::vector<std::uint16_t>& labels, std::uint64_t w, std::uint64_t h, std::uint64_t faces) {
  return pl::build_map(labels, w, h, faces);
}

std::uint16_t label_at(const std::vector<std::uint16_t>& labels, std::uint64_t w, std::uint64_t h, double x, double y) {
  // The sign test has to come before the casts below, since converting a negative double to an
  // unsigned type is undefined. Positions off the raster read as the outside face, so border
  // cracks need no special case in the callers.
  if (x < 0 || y < 0 || x >= static_cast<double>(w) || y >= static_cast<double>(h)) return pl::OUTSIDE_FACE;
  return labels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
}

// Every unit step of every edge has edge.left on its left and edge.right on its right (image
// orientation), and every crack of the label map is walked exactly once.
void check_map(const std::vector<std::uint16_t>& labels, std::uint64_t w, std::uint64_t h, const pl::PlanarMap& map) {
  std::size_t steps = 0;
  for (const auto& e : map.edges) {
    // An ASSERT here returns from this helper only; the calling test carries on with its own
    // checks.
    ASSERT_EQ(e.points.size(), e.sigmas.size());
    ASSERT_NE(e.left, e.right);
    std::size_t n = e.points.size();
    // A closed edge does not repeat its first point, so its n points make n segments, the last one
    // wrapping round; an open edge of n points makes n - 1.
    std::size_t segs = e.closed ? n : n - 1;
    for (std::size_t i = 0; i < segs; ++i) {
      Point a = e.points[i], b = e.points[(i + 1) % n];
      double dx = b.x - a.x, dy = b.y - a.y;
      // Exact comparison works because the coordinates are halves, which doubles hold without
      // error. It also rejects repeated points and diagonal steps.
      ASSERT_EQ(std::fabs(dx) + std::fabs(dy), 1.0);
      double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
      // Half a pixel to the left of the step, with y growing downwards. Going down from (-0.5,
      // -0.5) to (-0.5, 0.5), the middle is (-0.5, 0) and the offset (0.5, 0): the left sample is
      // pixel (0, 0) and the right one (-1, 0), outside.
      double ox = dy * 0.5, oy = -dx * 0.5;
      EXPECT_EQ(label_at(labels, w, h, std::round(mx + ox), std::round(my + oy)), e.left);
      EXPECT_EQ(label_at(labels, w, h, std::round(mx - ox), std::round(my - oy)), e.right);
      ++steps;
    }
  }
  std::size_t cracks = 0;
  // Starting at -1 lets the top and left borders count as cracks against the outside face, while
  // the guards below skip the row and column that lie wholly outside. A single pixel gives four:
  // one from (-1, 0), one from (0, -1) and two from (0, 0).
  for (std::int64_t y = -1; y < static_cast<std::int64_t>(h); ++y)
    for (std::int64_t x = -1; x < static_cast<std::int64_t>(w); ++x) {
      auto here = label_at(labels, w, h, double(x), double(y));
      if (y >= 0 && here != label_at(labels, w, h, double(x + 1), double(y))) ++cracks;
      if (x >= 0 && here != label_at(labels, w, h, double(x), double(y + 1))) ++cracks;
    }
  EXPECT_EQ(steps, cracks);
}

// True when the points a, b, c follow each other (either direction, cyclically for closed edges).
bool has_run(const pl::PlanarMap& map, Point a, Point b, Point c) {
  for (const auto& e : map.edges) {
    std::size_t n = e.points.size();
    // An open edge stops two points short of its end, so the wrap below takes effect for closed
    // edges only. Adding 2 to i, rather than taking it from n, avoids unsigned underflow on short
    // edges.
    for (std::size_t i = 0; i + (e.closed ? 0 : 2) < n; ++i) {
      Point p = e.points[i], q = e.points[(i + 1) % n], r = e.points[(i + 2) % n];
      if (q == b && ((p == a && r == c) || (p == c && r == a))) return true;
    }
  }
  return false;
}

}  // namespace

// With no junction on the loop, the edge starts and ends at the same node, the top left corner,
// and runs down the left side first, which puts the pixel on its left.
TEST(PlanarMap, OnePixelIsOneClosedEdge) {
  auto map = build({0}, 1, 1, 1);
  ASSERT_EQ(map.edges.size(), 1u);
  const auto& e = map.edges[0];
  EXPECT_EQ(e.points, (std::vector<Point>{{-0.5, -0.5}, {-0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5}}));
  EXPECT_EQ(e.sigmas, (std::vector<double>(4, 0.5)));
  EXPECT_EQ(e.left, 0);
  EXPECT_EQ(e.right, pl::OUTSIDE_FACE);
  EXPECT_EQ(e.start, 0u);
  EXPECT_EQ(e.end, 0u);
  EXPECT_TRUE(e.closed);
  EXPECT_EQ(e.weight, 1.0);
}

TEST(PlanarMap, CheckerboardKeepsItsCentreJunction) {
  std::vector<std::uint16_t> labels{0, 1, 1, 0};
  auto map = build(labels, 2, 2, 2);
  check_map(labels, 2, 2, map);
  // Both diagonals match, so the centre (node 4) is not split and keeps all four cracks. The 12
  // cracks make four one-step edges from the centre to the border midpoints and four two-step
  // edges round the corners.
  ASSERT_EQ(map.edges.size(), 8u);
  int from_centre = 0, corner_edges = 0;
  for (const auto& e : map.edges) {
    EXPECT_FALSE(e.closed);
    if (e.start == 4 || e.end == 4) {
      ++from_centre;
      EXPECT_EQ(e.points.size(), 2u);
    } else {
      ++corner_edges;
      EXPECT_EQ(e.points.size(), 3u);
    }
  }
  EXPECT_EQ(from_centre, 4);
  EXPECT_EQ(corner_edges, 4);
}

TEST(PlanarMap, SaddleSplitsFollowTheSharedDiagonal) {
  // TL = BR: west and south cracks move to the second node (13 = 4 + 9), wrapping pixel BL.
  std::vector<std::uint16_t> main_diag{0, 1, 2, 0};
  auto m1 = build(main_diag, 2, 2, 3);
  check_map(main_diag, 2, 2, m1);
  // Once split, each of the two nodes at the centre joins just two cracks, so edges run through
  // them and neither id may appear as an end.
  for (const auto& e : m1.edges) {
    EXPECT_NE(e.start, 4u);
    EXPECT_NE(e.start, 13u);
    EXPECT_NE(e.end, 4u);
    EXPECT_NE(e.end, 13u);
  }
  EXPECT_TRUE(has_run(m1, {-0.5, 0.5}, {0.5, 0.5}, {0.5, 1.5}));
  EXPECT_TRUE(has_run(m1, {0.5, -0.5}, {0.5, 0.5}, {1.5, 0.5}));
  // TR = BL: east and south cracks move, wrapping pixel BR.
  std::vector<std::uint16_t> anti_diag{1, 0, 0, 2};
  auto m2 = build(anti_diag, 2, 2, 3);
  check_map(anti_diag, 2, 2, m2);
  EXPECT_TRUE(has_run(m2, {1.5, 0.5}, {0.5, 0.5}, {0.5, 1.5}));
  EXPECT_TRUE(has_run(m2, {-0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5}));
}

TEST(PlanarMap, TJunction) {
  // 0 0
  // 1 2  -> the centre-bottom corner of the top row meets three labels.
  std::vector<std::uint16_t> labels{0, 0, 1, 2};
  auto map = build(labels, 2, 2, 3);
  check_map(labels, 2, 2, map);
  int at_centre = 0;
  // Each end counts by itself, so an edge that left the centre and came back would count twice.
  // The cracks to the west, east and south meet here; there is none to the north, between the two
  // equal labels.
  for (const auto& e : map.edges) at_centre += (e.start == 4) + (e.end == 4);
  EXPECT_EQ(at_centre, 3);
}

TEST(PlanarMap, RandomMapsKeepTheSideConvention) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::uint64_t w = 1 + rng() % 7, h = 1 + rng() % 7;
    std::vector<std::uint16_t> labels(w * h);
    for (auto& v : labels) v = static_cast<std::uint16_t>(rng() % 3);
    auto map = build(labels, w, h, 3);
    check_map(labels, w, h, map);
    // The shortest loop goes round one pixel and has four points; the shortest open edge is a
    // single step.
    for (const auto& e : map.edges) EXPECT_GE(e.points.size(), e.closed ? 4u : 2u);
  }
  // Runs of one label, and rows that repeat the one above or change a little: the scan compares four
  // labels at a time and must still find every crack between and after them.
  for (int round = 0; round < 40; ++round) {
    std::uint64_t w = 1 + rng() % 23, h = 1 + rng() % 9;
    std::vector<std::uint16_t> labels(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        std::uint16_t& v = labels[y * w + x];
        // Filling in raster order means the pixels above and to the left are already set. Below
        // the first row, three in four pixels copy the one above; the rest mostly extend the run
        // on their left, and a fresh label is drawn otherwise.
        if (y > 0 && rng() % 4 != 0) v = labels[(y - 1) * w + x];
        else v = x > 0 && rng() % 5 != 0 ? labels[y * w + x - 1] : static_cast<std::uint16_t>(rng() % 3);
      }
    auto map = build(labels, w, h, 3);
    check_map(labels, w, h, map);
  }
}

// Nodes in order, each node's cracks in crack order: a few cracks, and enough of them for the index's
// radix passes (ids within 8 bits, one pass, and within 16 bits and past them, two), against sorting the
// (node, crack) pairs.
TEST(PlanarMap, NodeIndexOrdersNodesThenCracks) {
  const std::vector<pl::Crack> few{{70000, 5, 0, 1}, {5, 70001, 0, 1}, {65536, 70000, 0, 1}, {1, 65536, 0, 1},
                                   {70000, 1, 0, 1}};
  const pl::NodeIndex idx = pl::NodeIndex::build(few);
  EXPECT_EQ(idx.nodes, (std::vector<pl::NodeId>{1, 5, 65536, 70000, 70001}));
  // Node k owns the cracks from offsets[k] up to offsets[k + 1]. Node 70000 is the fourth, so its
  // slice is 6 to 9 and holds cracks 0, 2 and 4. The last offset is 10, two ends for each of the
  // five cracks.
  EXPECT_EQ(idx.offsets, (std::vector<std::uint64_t>{0, 2, 4, 6, 9, 10}));
  EXPECT_EQ(idx.cracks, (std::vector<std::uint64_t>{3, 4, 0, 1, 2, 3, 0, 2, 4, 1}));
  std::mt19937 rng(3);
  for (const pl::NodeId ids : {200u, 60000u, 200000u}) {
    std::vector<pl::Crack> many(40000);
    for (auto& c : many) c = {static_cast<pl::NodeId>(rng() % ids), static_cast<pl::NodeId>(rng() % ids), 0, 1};
    std::vector<std::pair<pl::NodeId, std::uint64_t>> pairs;
    // Both ends may draw the same id here; such a crack is then listed twice under its node, and
    // the index must do the same.
    for (std::uint64_t i = 0; i < many.size(); ++i) pairs.push_back({many[i].a, i}), pairs.push_back({many[i].b, i});
    std::sort(pairs.begin(), pairs.end());
    const pl::NodeIndex big = pl::NodeIndex::build(many);
    // The sizes are asserted first because the loops below index the pairs by the offsets.
    ASSERT_EQ(big.cracks.size(), pairs.size());
    ASSERT_EQ(big.offsets.size(), big.nodes.size() + 1);
    for (std::size_t k = 0; k < big.nodes.size(); ++k)
      for (std::uint64_t j = big.offsets[k]; j < big.offsets[k + 1]; ++j) {
        EXPECT_EQ(pairs[j].first, big.nodes[k]);
        EXPECT_EQ(pairs[j].second, big.cracks[j]);
      }
  }
}

// Corners whose cracks in part (or all, or none) move to a second corner past the lattice: the index made
// from the one before is the one made afresh.
TEST(PlanarMap, NodeIndexResplitAsBuiltAfresh) {
  std::mt19937 rng(9);
  // Ids are drawn below 400, so a moved id (5000 to 5399) can't collide with one that stayed, and
  // moved nodes sort after all the others.
  constexpr pl::NodeId kLattice = 5000;
  for (int round = 0; round < 20; ++round) {
    std::vector<pl::Crack> cracks(300);
    for (auto& c : cracks) {
      c.a = static_cast<pl::NodeId>(rng() % 400);
      // The two ends must differ so that exactly one of them is the node being split when a crack
      // is moved below.
      do c.b = static_cast<pl::NodeId>(rng() % 400);
      while (c.b == c.a);
    }
    const pl::NodeIndex before = pl::NodeIndex::build(cracks);
    std::vector<std::size_t> split;
    for (std::size_t k = 0; k < before.nodes.size(); ++k) {
      if (rng() % 3 != 0) continue;
      // Nodes are recorded in ascending order, and a node stays on the list even if the draws
      // below move none of its cracks.
      split.push_back(k);
      const pl::NodeId t = before.nodes[k];
      for (std::uint64_t j = before.offsets[k]; j < before.offsets[k + 1]; ++j) {
        if (rng() % 2 != 0 && round % 4 != 0) continue;  // every fourth round moves all of them
        pl::Crack& c = cracks[before.cracks[j]];
        (c.a == t ? c.a : c.b) = t + kLattice;
      }
    }
    // The old index describes the cracks before the moves, while the cracks passed in already
    // carry their new ends.
    const pl::NodeIndex got = pl::NodeIndex::resplit(before, cracks, split, kLattice);
    const pl::NodeIndex want = pl::NodeIndex::build(cracks);
    EXPECT_EQ(got.nodes, want.nodes) << round;
    EXPECT_EQ(got.offsets, want.offsets) << round;
    EXPECT_EQ(got.cracks, want.cracks) << round;
  }
}

TEST(PlanarMap, IslandRunsDownItsLeftSideFirst) {
  std::vector<std::uint16_t> labels{0, 0, 0, 0, 1, 0, 0, 0, 0};
  auto map = build(labels, 3, 3, 2);
  ASSERT_EQ(map.edges.size(), 2u);
  // The border loop and the island are separate closed edges, and the test accepts them in either
  // order.
  const auto& island = map.edges[0].left == 1 ? map.edges[0] : map.edges[1];
  EXPECT_TRUE(island.closed);
  EXPECT_EQ(island.points, (std::vector<Point>{{0.5, 0.5}, {0.5, 1.5}, {1.5, 1.5}, {1.5, 0.5}}));
  EXPECT_EQ(island.right, 0);
}

TEST(PlanarMap, LimitsAndEmpty) {
  std::vector<std::uint16_t> none;
  EXPECT_TRUE(build(none, 0, 5, 0).edges.empty());
  EXPECT_TRUE(build(none, 5, 0, 0).edges.empty());
  try {
    // The lattice would have 65537 x 65537 = 4295098369 corners, past the 32-bit range. The label
    // vector is empty too, so the size limit has to be reported ahead of the mismatch in label
    // count.
    build(none, 65536, 65536, 1);
    FAIL();
  } catch (const pl::RasterTooLarge& e) {
    EXPECT_STREQ(e.what(), "planar node id exceeds u32; the raster is too large to subdivide");
  }
  // N = 2^32 exactly: every id fits, the count does not.
  try {
    build(none, 65535, 65535, 1);
    FAIL();
  } catch (const pl::RasterTooLarge& e) {
    EXPECT_STREQ(e.what(), "planar node count exceeds u32; the raster is too large to subdivide");
  }
  // Two labels can't fill a 2 x 2 raster.
  EXPECT_THROW(build({0, 0}, 2, 2, 1), std::logic_error);
}

TEST(PlanarMap, NodePoints) {
  std::vector<pl::NodeId> ids{0, 4, 13, 8};
  // Ids from 9 up name the second node of a split corner and fold back onto the lattice: 13 - 9 =
  // 4, hence the same point twice.
  EXPECT_EQ(pl::junctions::node_points(ids, 2, 2),
            (std::vector<Point>{{-0.5, -0.5}, {0.5, 0.5}, {0.5, 0.5}, {1.5, 1.5}}));
}

namespace {

// A reversed step walks its edge from end to start, so the two nodes swap roles.
pl::NodeId ring_start(const pl::PlanarMap& m, const pl::RingStep& s) {
  return s.reversed ? m.edges[s.edge].end : m.edges[s.edge].start;
}
pl::NodeId ring_end(const pl::PlanarMap& m, const pl::RingStep& s) {
  return s.reversed ? m.edges[s.edge].start : m.edges[s.edge].end;
}

void check_rings(const pl::PlanarMap& map, const pl::FaceRings& rings) {
  ASSERT_EQ(rings.size(), map.face_count);
  for (std::size_t f = 0; f < rings.size(); ++f)
    for (const auto& ring : rings[f]) {
      ASSERT_FALSE(ring.empty());
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto& e = map.edges[ring[i].edge];
        // A face lies on the left of the edges it walks forwards and on the right of those it
        // walks reversed. The wrap in the next check also makes the last step close onto the
        // first.
        EXPECT_EQ(ring[i].reversed ? e.right : e.left, f);
        EXPECT_EQ(ring_end(map, ring[i]), ring_start(map, ring[(i + 1) % ring.size()]));
      }
    }
}

}  // namespace

TEST(FaceRings, IslandAndHole) {
  std::vector<std::uint16_t> labels{0, 0, 0, 0, 1, 0, 0, 0, 0};
  auto map = build(labels, 3, 3, 3);  // face 2 is named by no edge
  auto rings = pl::face_rings(map);
  check_rings(map, rings);
  ASSERT_EQ(rings[1].size(), 1u);
  std::size_t island = map.edges[0].left == 1 ? 0 : 1;
  EXPECT_EQ(rings[1][0], (pl::Ring{{island, false}}));
  ASSERT_EQ(rings[0].size(), 2u);  // border loop and the hole
  // The rings of face 0 come in the order of their edges, so the hole's position depends on which
  // edge is the island. It is the island's own edge, walked backwards.
  EXPECT_EQ(rings[0][island == 0 ? 0 : 1], (pl::Ring{{island, true}}));
  EXPECT_TRUE(rings[2].empty());
}

TEST(FaceRings, OneLabel) {
  auto map = build({0, 0, 0, 0}, 2, 2, 1);
  auto rings = pl::face_rings(map);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0], (std::vector<pl::Ring>{{{0, false}}}));
}

TEST(FaceRings, CheckerboardLobes) {
  auto map = build({0, 1, 1, 0}, 2, 2, 2);
  auto rings = pl::face_rings(map);
  check_rings(map, rings);
  // The face 0 pixels get a ring each, made of two centre edges and one corner edge. Face 1 is
  // walked as one ring of six edges that passes through the centre twice.
  ASSERT_EQ(rings[0].size(), 2u);
  for (const auto& r : rings[0]) {
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(ring_start(map, r.front()), 4u);
  }
  ASSERT_EQ(rings[1].size(), 1u);
  EXPECT_EQ(rings[1][0].size(), 6u);
  EXPECT_EQ(ring_start(map, rings[1][0].front()), 1u);  // the top border midpoint
  int centre_visits = 0;
  for (const auto& s : rings[1][0]) centre_visits += ring_end(map, s) == 4u;
  EXPECT_EQ(centre_visits, 2);
}

TEST(FaceRings, RandomMapsCloseAndShareEdgesBothWays) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::uint64_t w = 1 + rng() % 6, h = 1 + rng() % 6;
    std::vector<std::uint16_t> labels(w * h);
    for (auto& v : labels) v = static_cast<std::uint16_t>(rng() % 4);
    auto map = build(labels, w, h, 4);
    auto rings = pl::face_rings(map);
    check_rings(map, rings);
    std::vector<int> forward(map.edges.size()), backward(map.edges.size());
    for (const auto& face : rings)
      for (const auto& r : face)
        for (const auto& s : r) ++(s.reversed ? backward : forward)[s.edge];
    // Each edge is used once forwards for its left face and once backwards for its right face, and
    // not at all on a side that is outside.
    for (std::size_t i = 0; i < map.edges.size(); ++i) {
      EXPECT_EQ(forward[i], map.edges[i].left != pl::OUTSIDE_FACE ? 1 : 0);
      EXPECT_EQ(backward[i], map.edges[i].right != pl::OUTSIDE_FACE ? 1 : 0);
    }
  }
}
