/*
 * Compares whole output strings of format_number and confidence_bands_svg, so rounding, attribute
 * order and path order are all pinned. The edge helper moves points, sigmas and the closed flag
 * into one edge, and the overlay call then turns a list of such edges into one group of paths.
 */
#include "tracer/scrivet-cli/uncertainty.hpp"

#include <gtest/gtest.h>

namespace scrivet_cli::uncertainty {
namespace {

using scrivet_trace::planar::PlanarEdge;

PlanarEdge edge(std::vector<scrivet_trace::planar::Point> pts, std::vector<double> sig, bool closed) {
  PlanarEdge e;
  e.points = std::move(pts);
  e.sigmas = std::move(sig);
  e.closed = closed;
  return e;
}

TEST(UncertaintyOverlay, NumberText) {
  // At most three decimals are kept and trailing zeros go, so 2.3456 gives 2.346; -0.0004 rounds
  // to 0 and drops its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {2, "2"}, {1.5, "1.5"}, {2.3456, "2.346"}, {1.0005, "1"}, {-0.0004, "0"}, {100, "100"}, {1.25, "1.25"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(format_number(v), text);
}

TEST(UncertaintyOverlay, BandsOfOpenAndClosedEdges) {
  const std::string svg = "<?xml?><svg viewBox=\"-0.5 -0.5 20 20\" width=\"20\"><path/></svg>";
  const auto open = edge({{10, 5}, {12, 5}}, {0.25, 0.5}, false);
  const auto square = edge({{5, 5}, {6, 5}, {6, 6}, {5, 6}}, {0.5, 0.5, 0.5, 0.5}, true);
  const auto border = edge({{-0.5, 3}, {-0.5, 9}, {19.5, 19.5}}, {1, 1, 1}, false);
  const auto one = edge({{3, 3}}, {1}, false);
  // Only the first edge gets a path. With k = 2 its sigmas 0.25 and 0.5 become offsets 0.5 and 1,
  // so (10, 5) gives y 5.5 and 4.5, and (12, 5) gives 6 and 4.
  EXPECT_EQ(confidence_bands_svg(svg, {open, border, one}, 20, 20, 2),
            "<svg viewBox=\"-0.5 -0.5 20 20\" width=\"20\"><g fill=\"#e5484d\" fill-opacity=\"0.55\" "
            "fill-rule=\"evenodd\" data-k=\"2\"><path d=\"M10 5.5L12 6L12 4L10 4.5Z\" data-sigma-mean=\"0.375\" "
            "data-sigma-max=\"0.5\"/></g></svg>");
  // A closed edge gives two rings, and evenodd fills only the strip between them. Each corner
  // moves 1.25 * 0.5 = 0.625 along its diagonal, about 0.442 per axis: 5 becomes 5.442 and 4.558.
  const auto sq = confidence_bands_svg("no tag", {square}, 20, 20, 1.25);
  EXPECT_EQ(sq,
            "<svg xmlns=\"http://www.w3.org/2000/svg\"><g fill=\"#e5484d\" fill-opacity=\"0.55\" fill-rule=\"evenodd\" "
            "data-k=\"1.25\"><path d=\"M5.442 5.442L5.558 5.442L5.558 5.558L5.442 5.558ZM4.558 6.442L6.442 6.442"
            "L6.442 4.558L4.558 4.558Z\" data-sigma-mean=\"0.5\" data-sigma-max=\"0.5\"/></g></svg>");
  // Coincident neighbours leave the point where it is.
  EXPECT_NE(confidence_bands_svg("", {edge({{3, 3}, {3, 3}}, {1, 1}, false)}, 20, 20, 2).find("M3 3L3 3L3 3L3 3Z"),
            std::string::npos);
}

}  // namespace
}  // namespace scrivet_cli::uncertainty
