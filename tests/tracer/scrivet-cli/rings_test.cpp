#include "tracer/scrivet-cli/rings.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace scrivet_cli
