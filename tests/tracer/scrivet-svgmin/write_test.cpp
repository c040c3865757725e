/*
 * Checks that path data and shape attributes are written in their shortest form. Numbers are
 * shortened within a tolerance and a limit on decimals, then the writer picks commands and
 * separators that save characters. The writer keeps the text so far and the current point, which
 * later relative coordinates start from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracer/scrivet-svgmin/write.hpp"

namespace {

using scrivet_cli::pathdata::Arc;
using scrivet_cli::pathdata::Cubic;
using scrivet_cli::pathdata::Line;
using scrivet_svgmin::Point;
using scrivet_svgmin::Segment;
using namespace scrivet_svgmin::write;

TEST(FormatNumber, Examples) {
  EXPECT_EQ(format_number(12.0, 0, 9), "12");
  EXPECT_EQ(format_number(0.25, 0, 2), ".25");
  EXPECT_EQ(format_number(-0.5, 0, 9), "-.5");
  EXPECT_EQ(format_number(-0.001, 0.01, 9), "0");
  // 1.23 is off by 0.00456, within 0.005, while 1.2 would be off by more than 0.03.
  EXPECT_EQ(format_number(1.23456, 0.005, 6), "1.23");
  EXPECT_EQ(format_number(0.1, 0, 9), ".1");
  EXPECT_EQ(format_number(2.5, 0, 0), "2");  // ties to even
}

std::string write(const std::vector<std::pair<Point, std::vector<Segment>>>& subpaths, bool closed = false,
                  double tol = 0, std::uint64_t dec = 9) {
  PathWriter w(tol, dec);
  // One writer serves all subpaths, so a later one can start relative to where the last ended. The
  // final argument is true just for the first, while nothing has been written.
  for (const auto& [start, segs] : subpaths) write_path_data(w, start, segs, closed, w.out.empty());
  return w.out;
}

TEST(PathWriter, ShortestForms) {
  EXPECT_EQ(write({{{10, 10}, {Line{{20, 20}}}}}), "M10 10 20 20");
  EXPECT_EQ(write({{{0, 0}, {Line{{30, 0}}, Line{{30, 5}}}}}), "M0 0H30V5");
  // The second dot can only start a new number, so no space is needed; a minus sign does the same
  // below.
  EXPECT_EQ(write({{{0, 0}, {Line{{1.5, 0.5}}}}}), "M0 0 1.5.5");
  EXPECT_EQ(write({{{0, 0}, {Line{{1, -2}}}}}), "M0 0 1-2");
  // Arc flags are single digits, so 1, 0 and the x of 10 run together as 1010.
  EXPECT_EQ(write({{{0, 0}, {Arc{5, 5, 0, true, false, {10, 10}}}}}), "M0 0A5 5 0 1010 10");
  // A later subpath may start with a relative move.
  EXPECT_EQ(write({{{100, 100}, {Line{{200, 100}}}}, {{101, 101}, {Line{{103, 103}}}}}), "M100 100H200m-99 1 2 2");
}

TEST(PathWriter, ClosingLineAndSmoothCubics) {
  EXPECT_EQ(write({{{0, 0}, {Line{{10, 0}}, Line{{10, 10}}, Line{{0, 0}}}}}, true), "M0 0H10V10Z");
  // The second cubic's first control point, (10, -10), mirrors (10, 10) about the joint (10, 0),
  // so S can leave it out.
  EXPECT_EQ(write({{{0, 0}, {Cubic{{0, 10}, {10, 10}, {10, 0}}, Cubic{{10, -10}, {20, -10}, {20, 0}}}}}),
            "M0 0C0 10 10 10 10 0S20-10 20 0");
  // Relative numbers come from the written current point, so no drift accumulates.
  std::vector<Segment> steps;
  for (int i = 1; i <= 50; ++i) steps.push_back(Line{{i * 1.004, i * 1.004}});
  PathWriter w(0.01, 2);
  write_path_data(w, {0, 0}, steps, false, true);
  // Fifty steps each rounded to 1 would end at 50, which is 0.2 short.
  EXPECT_TRUE(w.current.x > 50.2 - 0.01 && w.current.x < 50.2 + 0.01) << w.current.x;
}

TEST(FormAttributes, Shapes) {
  using scrivet_svgmin::FormKind;
  auto c = form_attributes({FormKind::Circle, {5, 10, 20, 0, 0}}, 0, 9);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->element, "circle");
  EXPECT_EQ(c->text, "cx=\"10\" cy=\"20\" r=\"5\"");
  // The values are the two radii, the angle and the centre. A quarter turn just swaps the radii,
  // while the 0.785 turn below cannot be put in rx and ry and gives no result.
  auto e = form_attributes({FormKind::Ellipse, {4, 2, 1.5707963267948966, 0, 0}}, 0, 9);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "cx=\"0\" cy=\"0\" rx=\"2\" ry=\"4\"");
  EXPECT_FALSE(form_attributes({FormKind::Ellipse, {4, 2, 0.785, 0, 0}}, 0, 9));
  auto r = form_attributes({FormKind::Rect, {1, 2, 3, 4, 0}}, 0, 9);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "x=\"1\" y=\"2\" width=\"3\" height=\"4\"");
  EXPECT_EQ(r->count, 4u);
}

}  // namespace
