#include "tracer/scrivet-cli/rings.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tracer/scrivet-cli/emit_regions.hpp"

namespace scrivet_cli {
namespace {

using pathdata::Line;

TracedPath box(double x, double y, double w, double h) {
  return TracedPath{{x, y}, {Line{{x + w, y}}, Line{{x + w, y + h}}, Line{{x, y + h}}, Line{{x, y}}}, true};
}

TEST(FaceNesting, SmallestContainerIsParentAndTinyRingsAreNotOuter) {
  // Face 0: big box; face 1: medium box inside it; face 2: small box inside both; face 3: 0.5x0.5 speck.
  std::vector<TracedPath> edges = {box(0, 0, 100, 100), box(10, 10, 50, 50), box(20, 20, 5, 5), box(70, 70, 0.5, 0.5)};
  std::vector<std::vector<Ring>> faces = {{{{0, false}}}, {{{1, false}}}, {{{2, false}}}, {{{3, false}}}};
  const auto n = rings::face_nesting(faces, edges);
  EXPECT_EQ(n.parent[0], std::nullopt);
  EXPECT_EQ(n.parent[1], std::optional<std::size_t>(0));
  EXPECT_EQ(n.parent[2], std::optional<std::size_t>(1));
  EXPECT_TRUE(n.outer[3].empty());
  EXPECT_EQ(n.parent[3], std::nullopt);
  EXPECT_EQ(n.ring_probes[0][0].probes.size(), 4u);  // one probe per side of a box
}

// Many faces, so the ring index has cells of many sizes: a 12 x 12 field of small boxes in four
// quarter boxes in one frame, and beside it boxes reaching over the quarters' border, held by the
// frame alone. Each face's parent is the smallest box that holds it.
TEST(FaceNesting, ManyFacesFindTheirSmallestContainer) {
  std::vector<TracedPath> edges = {box(0, 0, 240, 240)};
  for (int q = 0; q < 4; ++q) edges.push_back(box(2 + 118 * (q % 2), 2 + 118 * (q / 2), 116, 116));
  std::vector<std::optional<std::size_t>> want = {std::nullopt, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      edges.push_back(box(5 + 19.5 * i, 5 + 19.5 * j, 6, 6));
      want.push_back(1 + (i >= 6) + 2 * (j >= 6));
    }
  for (int k = 0; k < 3; ++k) {
    edges.push_back(box(110, 20 + 70 * k, 18, 4));  // over the border between two quarters
    want.push_back(0);
  }
  std::vector<std::vector<Ring>> faces;
  for (std::size_t e = 0; e < edges.size(); ++e) faces.push_back({{{e, false}}});
  const auto n = rings::face_nesting(faces, edges);
  ASSERT_EQ(n.parent.size(), want.size());
  for (std::size_t f = 0; f < want.size(); ++f) EXPECT_EQ(n.parent[f], want[f]) << "face " << f;
}

TEST(RingProbe, LongestSidesFirstPastSidesWithoutProbe) {
  // A 10 x 10 box with five spikes of no width up from its top: their ten sides are the longest but
  // have nothing inside either side of them, so the probes come from the box's sides, longest first
  // and in ring order among equals.
  std::vector<Point> ring{{0, 0}, {10, 0}, {10, 10}};
  for (double x : {9.0, 7.0, 5.0, 3.0, 1.0}) {
    ring.push_back({x, 10});
    ring.push_back({x, 60});
    ring.push_back({x, 10});
  }
  ring.push_back({0, 10});
  const auto probe = rings::ring_probe(ring);
  EXPECT_EQ(probe.probes, (std::vector<Point>{{5, 1}, {9, 5}, {1, 5}, {8, 9}, {6, 9}}));
}

TEST(FaceNesting, HoleRingIsNotOuterAndEqualAreasNeverNest) {
  std::vector<TracedPath> edges = {box(0, 0, 10, 10), box(2, 2, 4, 4), box(20, 0, 10, 10)};
  std::vector<std::vector<Ring>> faces = {{{{0, false}}, {{1, false}}}, {{{2, false}}}};
  const auto n = rings::face_nesting(faces, edges);
  EXPECT_EQ(n.outer[0], (std::vector<std::size_t>{0}));
  EXPECT_EQ(n.parent[1], std::nullopt);
  std::vector<std::vector<Ring>> twins = {{{{0, false}}}, {{{0, true}}}};
  const auto t = rings::face_nesting(twins, edges);
  EXPECT_EQ(t.parent[0], std::nullopt);
  EXPECT_EQ(t.parent[1], std::nullopt);
}

TEST(RegionSiblings, SamePaintMergedShapesKeptApart) {
  std::vector<TracedPath> edges = {box(0, 0, 2, 2), box(5, 0, 2, 2), box(10, 0, 2, 2)};
  std::vector<std::vector<Ring>> rings = {{{{0, false}}}, {{{1, false}}}, {{{2, false}}}};
  OuterLists outer = {{0}, {0}, {0}};
  std::vector<std::vector<std::size_t>> holes(3), children(3);
  children[1] = {};
  emit::Primitives prims = {std::nullopt, std::nullopt, emit::Primitive{emit::Circle{1, 11, 1}}};
  std::vector<std::string> paints = {"#ff0000", "#ff0000", "#ff0000"}, attrs(3), ids = {"red-1", "red-2", "red-3"};
  emit::SettledPaths settled;
  emit::ReuseEntries reuse;
  emit::StrokeElements strokes;
  emit::SeamOverrides seam;
  emit::RegionInputs in{rings, outer, holes, children, edges, prims, paints, attrs, ids, settled, reuse, strokes, seam, 0};
  emit::PaintOrder order;
  std::string out;
  emit::write_region_siblings({0, 1, 2}, in, order, out);
  EXPECT_EQ(out,
            "<path id=\"red-1\" d=\"M0,0L2,0L2,2L0,2L0,0ZM5,0L7,0L7,2L5,2L5,0Z\" fill=\"#ff0000\" fill-rule=\"evenodd\"/>"
            "<circle id=\"red-3\" cx=\"11\" cy=\"1\" r=\"1\" fill=\"#ff0000\"/>");
  EXPECT_EQ(order, (emit::PaintOrder{{0, 0}, {1, 0}, {2, 1}}));
}

TEST(RegionSiblings, PaintsInterleavedAndRewrittenWithSeams) {
  // Red, blue, red, blue side by side; the first blue holds a face painted inside it.
  std::vector<TracedPath> edges = {box(0, 0, 2, 2), box(5, 0, 2, 2), box(10, 0, 2, 2), box(15, 0, 2, 2),
                                   box(6, 0, 1, 1)};
  std::vector<std::vector<Ring>> rings = {{{{0, false}}}, {{{1, false}}}, {{{2, false}}}, {{{3, false}}}, {{{4, false}}}};
  OuterLists outer = {{0}, {0}, {0}, {0}, {0}};
  std::vector<std::vector<std::size_t>> holes(5), children(5);
  children[1] = {4};
  emit::Primitives prims(5);
  std::vector<std::string> paints = {"#ff0000", "#0000ff", "#ff0000", "#0000ff", "#ffffff"}, attrs(5),
                           ids = {"r1", "b1", "r2", "b2", "w1"};
  emit::SettledPaths settled;
  emit::ReuseEntries reuse;
  emit::StrokeElements strokes;
  emit::SeamOverrides none;
  emit::RegionInputs in{rings, outer, holes, children, edges, prims, paints, attrs, ids, settled, reuse, strokes, none, 0};
  emit::PaintOrder order;
  emit::WrittenFaces written;
  std::string out;
  emit::write_region_siblings({0, 1, 2, 3}, in, order, out, &written);
  EXPECT_EQ(out,
            "<path id=\"r1\" d=\"M0,0L2,0L2,2L0,2L0,0ZM10,0L12,0L12,2L10,2L10,0Z\" fill=\"#ff0000\" fill-rule=\"evenodd\"/>"
            "<g id=\"b1-group\"><path id=\"b1\" d=\"M5,0L7,0L7,2L5,2L5,0ZM15,0L17,0L17,2L15,2L15,0Z\" fill=\"#0000ff\" "
            "fill-rule=\"evenodd\"/><path id=\"w1\" d=\"M6,0L7,0L7,1L6,1L6,0Z\" fill=\"#ffffff\" "
            "fill-rule=\"evenodd\"/></g>");
  EXPECT_EQ(order, (emit::PaintOrder{{0, 0}, {2, 0}, {1, 1}, {3, 1}, {4, 2}}));

  // A seam on the second red face: the rewrite from the first writing equals a fresh one.
  emit::SeamOverrides seam;
  seam[{2, 2}] = box(10, 0, 3, 2);
  emit::RegionInputs again{rings, outer, holes, children, edges, prims, paints, attrs, ids, settled, reuse, strokes, seam, 0};
  std::string reused, fresh;
  emit::PaintOrder unused;
  emit::write_region_siblings({0, 1, 2, 3}, again, unused, reused, &written);
  emit::write_region_siblings({0, 1, 2, 3}, again, unused, fresh);
  EXPECT_EQ(reused, fresh);
  EXPECT_NE(reused.find("M10,0L13,0"), std::string::npos);
}

TEST(PolygonIndex, AnswersAsTheSideBySideTest) {
  // A jagged star of 240 points, a comb whose tall teeth fill every band, and a flat sliver.
  std::vector<std::vector<Point>> polygons(3);
  for (int k = 0; k < 240; ++k) {
    const double a = k * 6.283185307179586 / 240, r = k % 2 ? 20.0 : 35.0 + (k % 7);
    polygons[0].push_back({50 + r * std::cos(a), 50 + r * std::sin(a)});
  }
  for (int k = 0; k < 40; ++k) {
    polygons[1].push_back({k * 2.0, 0});
    polygons[1].push_back({k * 2.0 + 1, 90});
  }
  polygons[1].push_back({80, -5});
  polygons[1].push_back({0, -5});
  for (int k = 0; k < 40; ++k) polygons[2].push_back({k * 1.0, k % 2 ? 10.0 : 10.0});
  for (const auto& poly : polygons) {
    const rings::PolygonIndex index = rings::index_polygon(poly);
    for (double y = -6; y <= 96; y += 0.5)
      for (double x = -3; x <= 93; x += 0.75)
        ASSERT_EQ(rings::point_in_polygon({x, y}, poly, index), rings::point_in_polygon({x, y}, poly)) << x << "," << y;
    EXPECT_FALSE(rings::point_in_polygon({50, std::nan("")}, poly, index));
  }
  EXPECT_FALSE(rings::index_polygon(polygons[0]).first.empty());
  EXPECT_TRUE(rings::index_polygon(polygons[1]).first.empty());
}

}  // namespace
}  // namespace scrivet_cli
