/*
 * Pins the SVG text that write_mono_document and write_coverage_document produce. Heads and
 * documents without drawn shapes are compared whole, drawn paths by the part that matters. The
 * maps are either built from labels and drawn through line_paths, or made by hand with one closed
 * edge. Paths and primitives are matched to the map's edges by position, so they must keep the
 * edge order.
 */
#include "tracer/scrivet-cli/mono.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace scrivet_cli::mono {
namespace {

namespace planar = scrivet_trace::planar;

// Edge paths of a map: its points as lines.
std::vector<TracedPath> line_paths(const planar::PlanarMap& map) {
  std::vector<TracedPath> out;
  for (const auto& e : map.edges) {
    TracedPath p{e.points.front(), {}, e.closed};
    for (std::size_t k = 1; k < e.points.size(); ++k) p.segments.push_back(pathdata::Line{e.points[k]});
    if (e.closed) p.segments.push_back(pathdata::Line{e.points.front()});
    out.push_back(std::move(p));
  }
  return out;
}

// The marks {0, 1, 1} paint faces 1 and 2, so the edge between them has black on both sides and
// must not be drawn.
TEST(MonoDocument, AdjacentBlackFacesJoinAndNoBlackGivesNoPath) {
  const std::vector<std::uint16_t> labels = {0, 0, 0, 0,  //
                                             0, 1, 2, 0,  //
                                             0, 0, 0, 0};
  const auto map = planar::build_map(labels, 4, 3, 3);
  const auto paths = line_paths(map);
  const std::string doc = write_mono_document(map, {0, 1, 1}, paths, {}, false, 4, 3);
  const std::string head =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 4 3\" width=\"4\" height=\"3\">"
      "<rect id=\"white-1\" x=\"-0.5\" y=\"-0.5\" width=\"4\" height=\"3\" fill=\"#ffffff\"/>";
  // A search limited to position 0 is a prefix test.
  ASSERT_EQ(doc.rfind(head, 0), 0u) << doc;
  EXPECT_NE(doc.find("<path id=\"black-1\" d=\"M"), std::string::npos);
  EXPECT_EQ(doc.find("Z", doc.find("Z") + 1), std::string::npos) << doc;  // one ring around both faces
  EXPECT_EQ(write_mono_document(map, {0, 0, 0}, paths, {}, false, 4, 3), head + "</svg>");
  EXPECT_EQ(write_mono_document(map, {0, 0, 0}, paths, {}, true, 4, 3),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 4 3\" width=\"4\" height=\"3\"></svg>");
}

// One black face bounded by one closed edge: a ring of area 0.25 or less is left out, 0.26 is written,
// and an edge with a fitted circle is written as the circle's two arcs.
TEST(MonoDocument, TinyRingsLeftOutAndCirclesWrittenAsArcs) {
  planar::PlanarMap map;
  map.width = 4;
  map.height = 4;
  map.face_count = 2;
  planar::PlanarEdge e;
  e.closed = true;
  // Black face 1 lies on one side only, so this edge is an outline. Its own points stay empty: the
  // shape comes from the paths passed beside the map.
  e.left = 1;
  e.right = 0;
  map.edges = {e};
  auto square = [](double side) {
    return TracedPath{{1, 1}, {pathdata::Line{{1 + side, 1}}, pathdata::Line{{1 + side, 1 + side}},
                               pathdata::Line{{1, 1 + side}}, pathdata::Line{{1, 1}}}, true};
  };
  const std::string none = write_mono_document(map, {0, 1}, {square(0.5)}, {}, true, 4, 4);
  EXPECT_EQ(none.find("<path"), std::string::npos) << none;
  const std::string kept = write_mono_document(map, {0, 1}, {square(std::sqrt(0.26))}, {}, true, 4, 4);
  EXPECT_NE(kept.find("<path id=\"black-1\" d=\"M1.00,1.00L1.51,1.00"), std::string::npos) << kept;
  emit::Primitives circle = {emit::Primitive{emit::Circle{1, 2, 2}}};
  // The circle replaces the square passed for the same edge. Its arcs end 2.00 apart, more than
  // radii of 0.99 can span, and SVG scales such radii up until they fit.
  const std::string arcs = write_mono_document(map, {0, 1}, {square(2)}, circle, true, 4, 4);
  EXPECT_NE(arcs.find("d=\"M1.00,2.00A0.99,0.99 0 1 0 3.00,2.00A0.99,0.99 0 1 0 1.00,2.00Z\""), std::string::npos)
      << arcs;
}

TEST(CoverageDocument, EmptyPathStays) {
  // Two points enclose nothing, so no ring is written. The last argument asks for the white
  // rectangle, the opposite sense of write_mono_document's flag.
  EXPECT_EQ(write_coverage_document({{{0, 0}, {1, 0}}}, 2, 2, true),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 2 2\" width=\"2\" height=\"2\"><rect "
            "x=\"-0.5\" y=\"-0.5\" width=\"2\" height=\"2\" fill=\"#ffffff\"/><path d=\"\" fill=\"#000000\" "
            "fill-rule=\"evenodd\"/></svg>");
  const auto doc = write_coverage_document({{{0, 0}, {1, 0}, {1, 1}}}, 2, 2, false);
  EXPECT_EQ(doc.find("<rect"), std::string::npos);
  EXPECT_NE(doc.find("d=\"M0.00,0.00"), std::string::npos) << doc;
}

}  // namespace
}  // namespace scrivet_cli::mono
