#include "tracer/scrivet-trace/planar/junctions/junctions.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <optional>
#include <string>

#include "tests/common/own_process.hpp"
#include "tracer/scrivet-trace/planar/refine.hpp"

using namespace scrivet_trace::planar;
using namespace scrivet_trace::planar::junctions;

TEST(Junctions, PolyFitLine) {
  std::vector<double> x = {0, 1, 2, 3}, y = {1, 3, 5, 7}, w = {1, 1, 1, 1};
  auto f = poly_fit(x, y, w, 1, 4);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->coef[0], 1, 1e-12);
  EXPECT_NEAR(f->coef[1], 2, 1e-12);
  EXPECT_EQ(f->coef[2], 0);
  std::vector<double> same = {1, 1, 1};
  EXPECT_FALSE(poly_fit(same, same, same, 1, 3));
}

TEST(Junctions, IntersectionAndParallelRefusal) {
  std::vector<EndLine> cross = {{{1, 0}, 0.3, 0.01}, {{0, 1}, -0.2, 0.01}};
  auto hit = intersect_lines(cross, {0, 0});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->first.x, 0.3, 1e-12);
  EXPECT_NEAR(hit->first.y, -0.2, 1e-12);
  EXPECT_NEAR(hit->second, 0.1, 1e-12);  // sqrt(1 / (1 / 0.01))
  std::vector<EndLine> parallel = {{{1, 0}, 0.3, 0.01}, {{1, 0.01}, 0.2, 0.01}};
  EXPECT_FALSE(intersect_lines(parallel, {0, 0}));
  std::vector<EndLine> far = {{{1, 0}, 1.6, 0.01}, {{0, 1}, 0, 0.01}};
  EXPECT_FALSE(intersect_lines(far, {0, 0}));
}

TEST(Junctions, CrossOfFourRegionsStaysAtTheMeetingPoint) {
  // Four 8x8 quadrants: the junction at the centre corner is where all four boundaries meet.
  const std::size_t w = 16, h = 16;
  std::vector<std::uint16_t> labels(w * h);
  for (std::size_t i = 0; i < w * h; ++i) labels[i] = static_cast<std::uint16_t>((i % w >= 8) + 2 * (i / w >= 8));
  PlanarMap m = build_map(labels, w, h, 4);
  junctions::refine_junctions(m);
  bool found = false;
  for (const auto& e : m.edges)
    for (const Point* p : {&e.points.front(), &e.points.back()})
      if (std::fabs(p->x - 7.5) < 0.01 && std::fabs(p->y - 7.5) < 0.01) found = true;
  EXPECT_TRUE(found);
}

TEST(Taper, FitOfACircleTouchingTheAxis) {
  // Points of a circle of radius 2 touching the axis at t = 1.
  std::vector<std::pair<double, double>> pts;
  for (int k = 1; k < 12; ++k) {
    const double a = -1.2 + 0.2 * k;
    pts.emplace_back(1 + 2 * std::sin(a), 2 - 2 * std::cos(a));
  }
  auto f = taper_fit(pts);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->tip, 1.0, 1e-3);
  EXPECT_NEAR(f->radius, 2.0, 1e-3);
  std::vector<std::pair<double, double>> few = {{0, 1}, {1, 1}, {2, 0.01}, {3, 7}};
  EXPECT_FALSE(taper_fit(few));
}

TEST(Taper, BandLimitsAreStrict) {
  // Points on a circle of radius 4 touching the axis at t = 1; the fourth at the band's limit is
  // kept only strictly inside 0.05 < w < 6, and with three points left there is no fit.
  auto on_circle = [](double w) { return std::pair<double, double>{1 + std::sqrt(16 - (w - 4) * (w - 4)), w}; };
  const struct {
    double w;
    bool kept;
  } rows[] = {{0.05, false}, {0.0500001, true}, {5.9999, true}, {6.0, false}};
  for (const auto& r : rows) {
    const std::vector<std::pair<double, double>> pts = {on_circle(1), on_circle(2), on_circle(3), on_circle(r.w)};
    const auto f = taper_fit(pts);
    ASSERT_EQ(f.has_value(), r.kept) << r.w;
    if (f) {
      EXPECT_EQ(f->count, 4u) << r.w;
      EXPECT_NEAR(f->tip, 1.0, 1e-6) << r.w;
      EXPECT_NEAR(f->radius, 4.0, 1e-6) << r.w;
    }
  }
}

TEST(Taper, RefinementStepsLookBothWaysFromOneCentre) {
  // Each halving step weighs g - s and g + s around the same g. Stepping right from the point just
  // moved to left would end this fit at 5.0906228687746884.
  const std::vector<std::pair<double, double>> pts = {{3, 5}, {3, 1}, {6.5, 0.5}, {2.5, 4}};
  const auto f = taper_fit(pts);
  ASSERT_TRUE(f);
  EXPECT_DOUBLE_EQ(f->tip, 5.0906228720620286);
}

TEST(Taper, TipLimits) {
  // A node at (0, 0) with arms along +x and -x (the widest pair: the axis is +x) and a third edge
  // that leaves within 55 degrees of it and bends onto a circle of radius 2 touching the axis at
  // sign * g. A long tail keeps the shortest edge from deciding the 9 px row.
  auto taper_map = [](double g, double sign, double arm, bool tail) {
    PlanarMap m;
    m.width = m.height = 64;
    auto add = [&](std::vector<Point> pts) {
      PlanarEdge e;
      e.points = std::move(pts);
      e.sigmas.assign(e.points.size(), 0.5);
      e.left = 0;
      e.right = 1;
      m.edges.push_back(std::move(e));
    };
    std::vector<Point> a, b, c{{0, 0}};
    for (int i = 0; i <= static_cast<int>(arm); ++i) {
      a.push_back({static_cast<double>(i), 0});
      b.push_back({-static_cast<double>(i), 0});
    }
    for (double t = 1; t < g - 2.5; t += 1) c.push_back({sign * t, 0.01});
    for (int k = 0; k <= 20; ++k) {
      const double an = -1.5 + 0.2 * k;
      c.push_back({sign * (g + 2 * std::sin(an)), 2 - 2 * std::cos(an)});
    }
    if (tail) c.push_back({sign * g, 20});
    add(a);
    add(b);
    add(c);
    return m;
  };
  const std::vector<EdgeEnd> ends = {{0, true}, {1, true}, {2, true}};
  const struct {
    const char* name;
    double g, sign, arm;
    bool tail;
    std::optional<double> x;
  } rows[] = {
      {"3 px, shortest edge 6: over 0.35 x 6", 3, 1, 6, false, std::nullopt},
      {"3 px, shortest edge 10", 3, 1, 10, false, 3.0},
      {"3 px against the axis", 3, -1, 10, false, -3.0},
      {"7.5 px", 7.5, 1, 40, true, 7.5},
      {"9 px: over 8", 9, 1, 40, true, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const PlanarMap m = taper_map(r.g, r.sign, r.arm, r.tail);
    const auto hit = taper_step(m, {0, 0}, ends);
    ASSERT_EQ(hit.has_value(), r.x.has_value());
    if (!hit) continue;
    EXPECT_NEAR(hit->first.x, *r.x, 1e-6);
    EXPECT_EQ(hit->first.y, 0.0);
    EXPECT_GE(hit->second, 0.05);
    EXPECT_LE(hit->second, 1.0);
  }
}

TEST(Taper, CutsWhatLiesBehindTheTip) {
  // A node with arms along +x and -x and a third edge that bends onto a circle touching the axis 3 px
  // out: the node moves to the tip. The +x arm is a one-pixel line that reaches 2.5 px out and turns
  // back past the node, behind the tip all the way: its points go, however far along it, while four
  // are left.
  PlanarMap m;
  m.width = m.height = 64;
  const double ox = 19.5, oy = 19.5;  // corner (20, 20)
  const NodeId node = 20 * 65 + 20;
  auto add = [&](std::vector<Point> pts, NodeId far) {
    PlanarEdge e;
    for (Point& p : pts) p = {p.x + ox, p.y + oy};
    e.points = std::move(pts);
    e.sigmas.assign(e.points.size(), 0.5);
    e.start = node;
    e.end = far;
    e.left = 0;
    e.right = 1;
    m.edges.push_back(std::move(e));
  };
  std::vector<Point> a{{0, 0}, {1, 0}, {2, 0}, {2.5, 0}}, b, c{{0, 0}};
  for (double x = 2; x >= -12; x -= 1) a.push_back({x, 0.5 * (2.5 - x)});
  for (int i = 0; i <= 10; ++i) b.push_back({-static_cast<double>(i), 0});
  for (int k = 0; k <= 20; ++k) {
    const double an = -1.5 + 0.2 * k;
    c.push_back({3 + 2 * std::sin(an), 2 - 2 * std::cos(an)});
  }
  add(a, 0);
  add(b, 1);
  add(c, 2);
  const std::size_t before = m.edges[0].points.size();
  junctions::refine_junctions(m);
  EXPECT_NEAR(m.edges[0].points.front().x, ox + 3, 1e-6);
  EXPECT_EQ(before, 19u);
  EXPECT_EQ(m.edges[0].points.size(), 4u);
}

TEST(Junctions, EndLinesNeedTwoSamplesInside) {
  // An interior edge's samples skip the end, its neighbour and the far end: 4 points give none.
  const struct {
    std::size_t points;
    bool border, line;
  } rows[] = {{4, false, false}, {5, false, true}, {2, true, true}, {2, false, false}};
  for (const auto& r : rows) {
    PlanarMap m;
    m.width = m.height = 16;
    PlanarEdge e;
    for (std::size_t i = 0; i < r.points; ++i) e.points.push_back({static_cast<double>(i), 0.1 * static_cast<double>(i * i)});
    e.sigmas.assign(r.points, 0.5);
    e.left = 0;
    e.right = r.border ? OUTSIDE_FACE : 1;
    m.edges.push_back(e);
    EXPECT_EQ(end_line(m, {0, 0}, EdgeEnd{0, true}).has_value(), r.line) << r.points << " " << r.border;
  }
}

TEST(Junctions, DebugNumbers) {
  const struct {
    double v;
    const char* text;
  } rows[] = {{2.0, "2.0"},      {0.25, "0.25"},   {-1.5, "-1.5"}, {1e-4, "0.0001"}, {5e-5, "5e-5"},
              {-2.5e-5, "-2.5e-5"}, {1e-6, "1e-6"}, {0.0, "0.0"},   {1e16, "1e16"},   {9.5e15, "9500000000000000.0"}};
  for (const auto& r : rows) EXPECT_EQ(debug_number(r.v), r.text) << r.v;
}

TEST(Junctions, BorderEndLinesAndFallback) {
  // A two-region split: the inner boundary meets the image border at two degree-2 nodes, where the
  // border end lines (variance 1e-6) pin the junction on the border line.
  const std::size_t w = 10, h = 6;
  std::vector<std::uint16_t> labels(w * h);
  for (std::size_t i = 0; i < w * h; ++i) labels[i] = i % w >= 5;
  PlanarMap m = build_map(labels, w, h, 2);
  for (std::size_t i = 0; i < m.edges.size(); ++i) {
    const auto& e = m.edges[i];
    if (e.closed || !(e.left == OUTSIDE_FACE || e.right == OUTSIDE_FACE)) continue;
    auto l = end_line(m, e.points.front(), EdgeEnd{i, true});
    ASSERT_TRUE(l);
    EXPECT_EQ(l->variance, 1e-6);
  }
  junctions::refine_junctions(m);
  for (const auto& e : m.edges) {
    if (e.closed) continue;
    for (const Point& p : {e.points.front(), e.points.back()}) {
      const bool on_border = std::fabs(p.y + 0.5) < 1e-6 || std::fabs(p.y - 5.5) < 1e-6;
      EXPECT_TRUE(on_border) << p.x << "," << p.y;
    }
  }
}

// SCRIVET_JDBG is read once per process: each case runs in a process of its own.
TEST(JunctionsSwitch, FitLineRoundsItsSamples) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_JDBG", "1", 1);
  PlanarMap m;
  m.width = m.height = 4;
  m.face_count = 2;
  PlanarEdge e;
  e.points = {{0, 0}, {0.06, 0}, {0.35, 0}, {0.41, 0}, {0.47, 0}, {0.6, 0}};
  e.sigmas.assign(6, 0.5);
  e.left = 0;
  e.right = 1;
  m.edges.push_back(e);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(end_line(m, {0, 0}, EdgeEnd{0, true}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("JFIT n=3/3 ts=[0.35, 0.41, 0.47] rs=[0.0, 0.0, 0.0] ws=[4.0, 4.0, 4.0] lin=[")) << err;
  EXPECT_TRUE(err.ends_with(" quad=None\n")) << err;
}
