// Parametric shapes laid into their box, and rounded polygon corners.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/affinity/shapes.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace af = tindrel_affinity;
using namespace af_test;
using af::fourcc;

namespace {

constexpr double kPi = std::numbers::pi;

// Expects exactly one subpath. A failed expectation does not stop the test, and a missing result
// comes back as an empty subpath, so callers that index segments assert their count first. The
// outlines are closed, and a straight closing edge is not stored: a plain rectangle has three
// segments, not four.
af::Subpath outline(G& t, std::size_t obj, af::Rect box = {0, 0, 100, 40}, af::Affine tr = {}) {
  auto r = af::special_shape_outline(t.ctx, obj, box, tr);
  EXPECT_TRUE(r && r->size() == 1);
  return r ? r->at(0) : af::Subpath{};
}

void near(af::Point p, af::Point q) {
  EXPECT_NEAR(p.x, q.x, 1e-9);
  EXPECT_NEAR(p.y, q.y, 1e-9);
}

}  // namespace

TEST(AffinityShapes, Rectangles) {
  G t;
  auto plain = [&](std::vector<af::StreamField> f) {
    auto s = outline(t, t.add("ShRR", std::move(f)));
    return s.segments.size();
  };
  std::vector<V> odd = {V{V::Enum{2, 0}}};
  // Corner type 2 with radius 0 stays a plain rectangle and gives no warning; the type matters
  // only once there is a radius.
  EXPECT_EQ(plain({F("ShCR", fv({0})), F("CTyp", arr(odd))}), 3u);
  // A radius without CTyp rounds nothing.
  EXPECT_EQ(plain({F("ShCR", fv({0.5}))}), 3u);
  EXPECT_TRUE(t.warnings().empty());

  // Without AbSz the radius is a fraction of the shorter side: 0.5 * 40 = 20. The single list
  // entry applies to all four corners, giving four edges and four arcs.
  auto rel = outline(t, t.add("ShRR", {F("ShCR", fv({0.5})), F("CTyp", arr({V{V::Enum{0, 0}}}))}));
  ASSERT_EQ(rel.segments.size(), 8u);
  EXPECT_EQ(rel.start, (af::Point{20, 0}));
  EXPECT_EQ(rel.segments[1].end, (af::Point{100, 20}));
  EXPECT_TRUE(t.warnings().empty());

  // With AbSz the radius is a length after the transform. The transform doubles x, so 10 becomes 5
  // along x and stays 10 along y.
  auto abs = outline(t, t.add("ShRR", {F("ShCR", fv({10})), F("CTyp", arr(odd)), F("AbSz", V{V::Bool{true}})}),
                     {0, 0, 100, 40}, {2, 0, 0, 1, 0, 0});
  EXPECT_EQ(abs.start, (af::Point{5, 0}));
  EXPECT_EQ(abs.segments[1].end, (af::Point{100, 10}));
  near(abs.segments[1].c1, {100 - (1 - 0.5522847498307935) * 5, 0});
  EXPECT_EQ(t.warnings(),
            std::vector<std::string>{"rectangles with straight, concave or other corner types (imported with round corners)"});
  // A radius larger than the half size is limited to it.
  auto big = outline(t, t.add("ShRR", {F("ShCR", fv({5})), F("CTyp", arr({V{V::Enum{4, 0}}}))}));
  // 5 * 40 = 200 is cut to half the width, 50, along x.
  EXPECT_EQ(big.start, (af::Point{50, 0}));

  auto r = af::rect_outline(0, 0, 10, 5);
  EXPECT_EQ(r.start, (af::Point{0, 0}));
  ASSERT_EQ(r.segments.size(), 3u);
  // A straight edge is a cubic whose control points both lie on its end point.
  EXPECT_EQ(r.segments[2], (af::CubicSegment{{0, 5}, {0, 5}, {0, 5}}));
  EXPECT_EQ(r.closed, 1);
}

TEST(AffinityShapes, CountsAndPolygons) {
  G t;
  // The side count is held between 3 and 10000, and n straight sides give n - 1 segments: 2
  // becomes 3 sides, 20000 becomes 10000.
  EXPECT_EQ(outline(t, t.add("ShPy", {F("Side", V{V::Int{2}})})).segments.size(), 2u);
  EXPECT_EQ(outline(t, t.add("ShPy", {F("Side", V{V::Int{20000}})})).segments.size(), 9999u);
  // 6.5 rounds to 7 sides.
  EXPECT_EQ(outline(t, t.add("ShPy", {F("Side", flt(6.5))})).segments.size(), 6u);
  // Without Side the polygon has 5 sides.
  EXPECT_EQ(outline(t, t.add("ShPy")).segments.size(), 4u);
  // The last field of a tag counts.
  EXPECT_EQ(outline(t, t.add("ShPy", {F("Side", V{V::Int{3}}), F("Side", V{V::UInt{8}})})).segments.size(), 7u);
  auto poly = outline(t, t.add("ShPy", {F("Side", V{V::Int{4}})}), {0, 0, 10, 10});
  near(poly.start, {5, 0});
  near(poly.segments[0].end, {10, 5});
  // Smoothed with Curv 1: the arc through the vertices.
  auto round = outline(t, t.add("ShPy", {F("Side", V{V::Int{4}}), F("Smth", V{V::Bool{true}}), F("Curv", flt(1))}),
                       {-1, -1, 1, 1});
  // Here the closing piece is a curve, so it is stored and four sides give four segments.
  ASSERT_EQ(round.segments.size(), 4u);
  near(round.segments[0].c1, {0.5522847498307935, -1});

  auto tri = outline(t, t.add("ShpT"));
  EXPECT_EQ(tri.start, (af::Point{50, 0}));
  auto trap = outline(t, t.add("ShTz", {F("PosR", flt(1.5))}));
  // PosR is a fraction of the width and may leave the box: 1.5 * 100 = 150.
  EXPECT_EQ(trap.segments[0].end, (af::Point{150, 0}));
}

TEST(AffinityShapes, StarsNotchesEllipses) {
  G t;
  // Five points alternate with five inner vertices, hence nine segments. A CrcO of 1e-10 counts as
  // zero and does not warn, while 0.01 below does.
  auto star = outline(t, t.add("ShSt", {F("Pnts", V{V::Int{5}}), F("CrcO", flt(1e-10))}), {-1, -1, 1, 1});
  ASSERT_EQ(star.segments.size(), 9u);
  near(star.start, {0, -1});
  // The inner radius defaults to 0.382 of the outer one, and the first inner vertex lies half a
  // point step, π/5, past the top.
  near(star.segments[0].end, {0.382 * std::cos(kPi / 5 - kPi / 2), 0.382 * std::sin(kPi / 5 - kPi / 2)});
  EXPECT_TRUE(t.warnings().empty());
  outline(t, t.add("ShSt", {F("CrcO", flt(0.01))}));
  EXPECT_EQ(t.warnings(), std::vector<std::string>{"stars with rounded or curved points (imported with sharp points)"});

  auto full = outline(t, t.add("ShSS", {F("Side", V{V::Int{4}}), F("COut", flt(1))}), {-1, -1, 1, 1});
  // Sixteen vertices, four for each of the 4 sides.
  EXPECT_EQ(full.segments.size(), 15u);
  near(full.start, {0, -1});

  // A fresh graph keeps the star warning out of the list checked below.
  G h;
  auto heart = outline(h, h.add("Hart"), {0, 0, 10, 20});
  // The ellipse starts at the right middle and runs through the bottom first.
  EXPECT_EQ(heart.start, (af::Point{10, 10}));
  EXPECT_EQ(heart.segments.size(), 4u);
  EXPECT_EQ(heart.segments[0].end, (af::Point{5, 20}));
  EXPECT_EQ(h.warnings(), std::vector<std::string>{
                              "cloud, heart, cog, callout, arrow, tear and other special shapes (imported as their bounding ellipse)"});
  EXPECT_EQ(outline(h, h.add("ShpE")).segments.size(), 4u);
  // A true ellipse adds no warning, so the count stays at the heart's one.
  EXPECT_EQ(h.warnings().size(), 1u);
  EXPECT_FALSE(af::special_shape_outline(h.ctx, 999, {}, {}));
}

TEST(AffinityShapes, Pies) {
  G t;
  auto pie = [&](std::vector<af::StreamField> f) { return outline(t, t.add("ShPi", std::move(f)), {-1, -1, 1, 1}); };
  // Starts at 3π/2: with y flipped for the arc, the bottom of the box.
  auto a = pie({F("AngS", flt(-kPi / 2)), F("AngE", flt(0))});
  near(a.start, {0, 1});
  // Full sweep: four arc pieces back to the start, then the edge to the centre.
  auto full = pie({F("AngS", flt(0)), F("AngE", flt(3 * kPi))});
  ASSERT_EQ(full.segments.size(), 5u);
  near(full.segments[3].end, full.start);
  EXPECT_EQ(full.segments[4].end, (af::Point{0, 0}));
  // π to π/2: a sweep of 3π/2, three pieces ending at angle 5π/2.
  auto back = pie({F("AngS", flt(kPi)), F("AngE", flt(kPi / 2))});
  ASSERT_EQ(back.segments.size(), 4u);
  near(back.segments[2].end, {0, -1});
  // Equal angles: the whole ring (four outer pieces, the edge in, four inner pieces back).
  auto whole = pie({F("AngS", flt(kPi / 4)), F("AngE", flt(kPi / 4)), F("IRad", flt(0.86))});
  ASSERT_EQ(whole.segments.size(), 9u);
  near(whole.segments[3].end, whole.start);
  near(whole.segments[8].end, whole.segments[4].end);
  // AngS defaults to 0, so the quarter ring is one outer piece, the edge in to radius 0.5 and one
  // inner piece back.
  auto ring = pie({F("AngE", flt(kPi / 2)), F("IRad", flt(0.5))});
  ASSERT_EQ(ring.segments.size(), 3u);
  near(ring.segments[1].end, {0, -0.5});
  near(ring.segments[2].end, {0.5, 0});
}

TEST(AffinityShapes, RoundedCorners) {
  std::vector<std::pair<af::Point, double>> square = {{{0, 0}, 100}, {{10, 0}, 100}, {{10, 10}, 100}, {{0, 10}, 100}};
  // Each radius of 100 is cut to half the adjoining edge, 5, so neighbouring arcs meet at the edge
  // middles.
  auto s = af::round_polygon_corners(square, true);
  near(s.start, {0, 5});
  ASSERT_EQ(s.segments.size(), 7u);  // four corners, three edges of length 0 between them
  near(s.segments[0].end, {5, 0});
  near(s.segments[0].c1, {0, 5 - 0.5522847498307935 * 5});
  square[1].second = 0;
  auto sharp = af::round_polygon_corners(square, true);
  bool has_corner = false;
  // A corner of radius 0 keeps its vertex as the end of a segment.
  for (auto& seg : sharp.segments) has_corner |= seg.end == af::Point{10, 0};
  EXPECT_TRUE(has_corner);
  // The ends of an open path have no corner to round, so their radii are ignored.
  auto open = af::round_polygon_corners({{{0, 0}, 5}, {{10, 0}, 5}, {{10, 10}, 5}}, false);
  EXPECT_EQ(open.start, (af::Point{0, 0}));
  EXPECT_EQ(open.segments.back().end, (af::Point{10, 10}));
  auto empty = af::round_polygon_corners({}, true);
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_EQ(empty.start, (af::Point{0, 0}));
}
