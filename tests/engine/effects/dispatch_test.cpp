/*
 * Feeds small shapes with known geometry, mostly squares and straight lines, through the effect
 * dispatcher, the distortion functions and the stroke exporter, and compares the results with
 * values worked out by hand. A call to run_effect picks one effect by id, while
 * apply_vector_effect walks a list and hands the path from one entry to the next. The distortion
 * tests skip the dispatcher and call the functions directly, so a wrong number there points at the
 * formula and not at id or parameter handling. The plugin test is the one that changes shared
 * state: it installs a hook and must take it out again.
 */
#include "engine/effects/dispatch.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/effects/distort.hpp"
#include "engine/effects/plugin_seam.hpp"
#include "engine/effects/stroke_export.hpp"
#include "tests/engine/effects/builders.hpp"

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;
using tindrel_geom::Point;
using tindrel_geom::Rect;
using tl::json::Value;

namespace {

using effects_test::params;
// Visible unless told otherwise, so a test has to pass false to get an entry that the list walk
// leaves out.
td::Effect effect(std::string id, Value p = Value::object(), bool visible = true) { return {std::move(id), std::move(p), visible}; }
gp::PathData square(double x, double y, double side) { return gp::rect_path({x, y}, {x + side, y + side}); }
// Dereferences the optional without a check, so the path must have geometry; an empty path has no
// bounds to return.
Rect bounds(const gp::PathData& p) { return *gp::path_data_bounds(p); }
// The signed areas are summed before the absolute value is taken, so a ring made of two contours
// with opposite winding counts as outer minus inner. The stroke tests rely on this: 400 - 256
// comes out as 144, not 656.
double area(const gp::PathData& p) {
  double a = 0;
  for (const auto& sp : p.subpaths) a += gp::sub_path_signed_area(sp);
  return std::abs(a);
}
std::size_t anchors(const gp::PathData& p) { return gp::path_data_anchor_count(p); }
void expect_rect(const Rect& r, Rect want, double tol = 1e-6) {
  EXPECT_NEAR(r.x0, want.x0, tol);
  EXPECT_NEAR(r.y0, want.y0, tol);
  EXPECT_NEAR(r.x1, want.x1, tol);
  EXPECT_NEAR(r.y1, want.y1, tol);
}
// Carries no stroke and no node of its own; effects that read the context fall back to their
// defaults with it.
const te::EffectContext kNoNode{};

}  // namespace

TEST(VectorDispatch, OffsetPath) {
  const gp::PathData sq = square(0, 0, 20);
  const Rect r = bounds(sq);
  // A negative offset moves the sides inwards: 20 - 2 * 5 leaves a side of 10, hence the corners
  // at 5 and 15 and the area of 100.
  const gp::PathData inset = te::run_effect("path.offsetPath", params({{"offset", -5}}), sq, r, kNoNode);
  expect_rect(bounds(inset), {5, 5, 15, 15});
  EXPECT_NEAR(area(inset), 100, 1e-6);
  // An offset this close to zero gives back the input itself. The comparison is exact, so rebuilt
  // anchors with rounding noise would fail it.
  EXPECT_EQ(te::run_effect("path.offsetPath", params({{"offset", 1e-10}}), sq, r, kNoNode), sq);
  // "joins" in capitals still picks its join: a round outset has no square corner.
  const gp::PathData round = te::run_effect("path.offsetPath", params({{"offset", 5}, {"joins", "ROUND"}}), sq, r, kNoNode);
  // The old square, four strips of 20 x 5, and four quarter discs of radius 5 that add up to one
  // full disc: 400 + 400 + 78.54 = 878.54. The tolerance allows for approximated arcs and still
  // excludes the 900 of square corners.
  EXPECT_NEAR(area(round), 400 + 4 * 20 * 5 + M_PI * 25, 0.5);
  const gp::PathData miter = te::run_effect("path.offsetPath", params({{"offset", 5}, {"joins", ""}}), sq, r, kNoNode);
  // With mitred corners the outset is a full 30 x 30 square.
  EXPECT_NEAR(area(miter), 900, 1e-6);
}

TEST(VectorDispatch, ListWalkAndReferenceRectangles) {
  const gp::PathData sq = square(0, 0, 10);
  // The second effect works in the bounds of what the first gave: the moved square.
  const std::vector<td::Effect> list{effect("distort.transform", params({{"moveH", 100}})),
                                     effect("blur.gaussian"), effect("distort.ZigZag"),
                                     effect("distort.twist", Value::object(), false),
                                     effect("convertToShape.rectangle", params({{"relative", true}, {"extraW", 0}, {"extraH", 0}}))};
  // The move takes the square to 100..110, and the rectangle with no extra size then fills exactly
  // those bounds. Had it used the rectangle passed in here, the result would be back at 0..10. The
  // three entries between them must leave the path alone.
  const gp::PathData out = te::apply_vector_effect(list, sq, {0, 0, 10, 10}, kNoNode);
  expect_rect(bounds(out), {100, 0, 110, 10});
  // Nothing applicable: a copy; empty input: no effect runs, not even a shape conversion.
  EXPECT_EQ(te::apply_vector_effect(std::vector<td::Effect>{effect("blur.gaussian")}, sq, {}, kNoNode), sq);
  const std::vector<td::Effect> shape{effect("convertToShape.rectangle")};
  EXPECT_TRUE(gp::path_data_is_empty(te::apply_vector_effect(shape, {}, {0, 0, 10, 10}, kNoNode)));
  // An id differing only in letter case runs nothing when called directly.
  EXPECT_EQ(te::run_effect("distort.ZigZag", Value::object(), sq, {0, 0, 10, 10}, kNoNode), sq);
  EXPECT_EQ(te::run_effect("warp.Arc", Value::object(), sq, {0, 0, 10, 10}, kNoNode), sq);
  // The same family with the exact id does change the path, which shows that the letter case alone
  // stopped the call above.
  EXPECT_NE(te::run_effect("warp.arc", params({{"bend", 50}}), sq, {0, 0, 10, 10}, kNoNode), sq);
}

TEST(VectorDispatch, OutlineStrokeWidths) {
  // A horizontal line has no height, so the height of its outline is the stroke width that was
  // really used.
  const gp::PathData line = gp::line_path({0, 0}, {100, 0});
  const Rect r{0, 0, 100, 0};
  td::StrokeLayer s;
  s.paint = tindrel_color::SolidPaint{};
  s.width = 1;
  // The context points at s and does not own it, so s has to outlive ctx.
  const te::EffectContext ctx{&s, 7, te::FillRule::NonZero};
  auto height = [&](const Value& p, const te::EffectContext& c) {
    const Rect b = bounds(te::run_effect("path.outlineStroke", p, line, r, c));
    return b.y1 - b.y0;
  };
  // A numeric parameter wins over the stroke in the context: 3, not 1.
  EXPECT_NEAR(height(params({{"width", 3}}), ctx), 3, 1e-9);
  // A width given as a string is not read as a number, so the outline stays 1 high.
  EXPECT_NEAR(height(params({{"width", "3"}}), ctx), 1, 1e-9);
  EXPECT_NEAR(height(Value::object(), kNoNode), 1, 1e-9);  // the default stroke
  // With no width there is nothing to outline, and the line comes back as it was instead of
  // turning into an empty path.
  EXPECT_EQ(te::run_effect("path.outlineStroke", params({{"width", 0}}), line, r, ctx), line);
}

namespace {
// Receives the part of the id after "plugin." and the fill rule as text. The two square sizes make
// the rule visible in the result: side 2 for "evenodd", side 1 for any other text. An unknown name
// returns nullopt, the way for a plugin to decline.
std::optional<gp::PathData> fake_plugin(std::string_view name, const Value&, const gp::PathData&, const Rect&,
                                        std::string_view rule) {
  if (name != "box") return std::nullopt;
  return rule == "evenodd" ? square(0, 0, 2) : square(0, 0, 1);
}
}  // namespace

TEST(VectorDispatch, PluginEffects) {
  const gp::PathData sq = square(5, 5, 10);
  // Must run before the hook is installed: with no plugin runner the path passes through
  // unchanged.
  EXPECT_EQ(te::run_effect("plugin.box", Value::object(), sq, {}, kNoNode), sq);
  te::plugin_seam::install_run_plugin_effect(fake_plugin);
  EXPECT_EQ(te::run_effect("plugin.box", Value::object(), sq, {}, kNoNode), square(0, 0, 1));
  EXPECT_EQ(te::run_effect("plugin.box", Value::object(), sq, {}, {nullptr, 0, te::FillRule::EvenOdd}), square(0, 0, 2));
  // The hook returns nullopt for this name, and the dispatcher then keeps the input path.
  EXPECT_EQ(te::run_effect("plugin.other", Value::object(), sq, {}, kNoNode), sq);
  // The hook outlives this test, so it is taken out here; otherwise later tests in the same
  // process would still reach fake_plugin.
  te::plugin_seam::install_run_plugin_effect(nullptr);
}

TEST(Distort, RandomUnitIsSplitMix) {
  // Shifting right by 11 keeps the top 53 bits, as many as a double holds exactly, and the factor
  // 2^-53 brings them into [0, 1). Nothing is rounded, so exact equality is fair.
  EXPECT_EQ(te::distort::random_unit(0), double(0xe220a8397b1dcdafull >> 11) * 0x1p-53);
  EXPECT_EQ(te::distort::seed_from(-0.5), 0u);
  // C++ leaves the conversion of NaN or an out-of-range double to an integer undefined, so
  // seed_from has to choose a value: 0 for NaN, and the largest 64-bit value for 1e30.
  EXPECT_EQ(te::distort::seed_from(NAN), 0u);
  EXPECT_EQ(te::distort::seed_from(1e30), ~std::uint64_t{0});
}

TEST(Distort, ZigZagPoints) {
  const gp::PathData sq = square(0, 0, 100);
  const Rect r = bounds(sq);
  const gp::PathData z = te::distort::zig_zag(sq, r, params({{"points", "CORNER"}}));
  ASSERT_EQ(z.subpaths.size(), 1u);
  const auto& a = z.subpaths[0].anchors;
  // Twenty anchors on four sides are five for each side: its start corner and four ridges, the
  // count used when "ridges" is missing.
  ASSERT_EQ(a.size(), 20u);
  // Corner (0, 0): the mean of the two edge normals, pushed +10; the last point sits at -10.
  EXPECT_NEAR(a[0].point.x, -10 / std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(a[0].point.y, -10 / std::sqrt(2.0), 1e-9);
  // The last anchor lies on the closing side, where x is 0 before the push. Its odd index sends it
  // the opposite way to anchor 0, so the alternation also holds across the closing point. The
  // absolute value checks the distance and leaves the side open.
  EXPECT_NEAR(std::abs(a[19].point.x - 0), 10, 1e-3);
  EXPECT_FALSE(a[1].smooth);
  // Without ridges a side keeps just its start corner, so four anchors remain.
  EXPECT_EQ(te::distort::zig_zag(sq, r, params({{"ridges", 0}})).subpaths[0].anchors.size(), 4u);
  // "size" -10 starts on the other side; "relative" missing keeps the size absolute.
  const auto neg = te::distort::zig_zag(sq, r, params({{"size", -10}}));
  EXPECT_NEAR(neg.subpaths[0].anchors[0].point.x, 10 / std::sqrt(2.0), 1e-9);
  // An open line of one segment, ridges 1: start, middle, end on alternating sides.
  const auto line = te::distort::zig_zag(gp::line_path({0, 0}, {10, 0}), {0, 0, 10, 0}, params({{"ridges", 1}}));
  ASSERT_EQ(line.subpaths[0].anchors.size(), 3u);
  // The line runs to the right and its normal points to negative y, so the first push of +10 lands
  // at y = -10. The signs then go -10, 10, -10 along the line.
  EXPECT_NEAR(line.subpaths[0].anchors[0].point.y, -10, 1e-9);
  EXPECT_NEAR(line.subpaths[0].anchors[1].point.y, 10, 1e-9);
  EXPECT_NEAR(line.subpaths[0].anchors[2].point.y, -10, 1e-9);
}

TEST(Distort, FreeDistortTwistPuckerBloat) {
  // A 100-long side in a 96 x 128 box (diagonal 160): step 10, so 10 pieces and 9 new anchors.
  const gp::PathData line = gp::line_path({0, 0}, {96, 0});
  // The step comes from the box that is passed in, not from the path's own bounds.
  const gp::PathData fd = te::distort::free_distort(gp::line_path({0, 0}, {100, 0}), {0, 0, 96, 128}, Value::object());
  EXPECT_EQ(anchors(fd), 11u);
  // Without corners the map is the identity, even for this end point at x = 100, which lies
  // outside the 96 wide box.
  EXPECT_NEAR(fd.subpaths[0].anchors.back().point.x, 100, 1e-9);
  // Corners are given in units of the box. The third has a string where a number belongs and the
  // fourth is missing, yet the valid second one is still applied: (2, 0) becomes x = 2 * 96 = 192.
  const gp::PathData bad = te::distort::free_distort(line, {0, 0, 96, 128}, params({{"corners", Value(tl::json::Array{
      Value(tl::json::Array{Value(0), Value(0)}), Value(tl::json::Array{Value(2), Value(0)}), Value(tl::json::Array{Value("0"), Value(1)})})}}));
  EXPECT_NEAR(bad.subpaths[0].anchors.back().point.x, 192, 1e-9);  // top-right corner moved to x = 2 w
  // Equality also covers the anchor count, so an angle of 0 must return before the path is
  // subdivided.
  EXPECT_EQ(te::distort::twist(line, {0, 0, 96, 128}, 0), line);
  const gp::PathData sq = square(0, 0, 100);
  const gp::PathData pb = te::distort::pucker_bloat(sq, bounds(sq), 100);
  const auto& a0 = pb.subpaths[0].anchors[0];
  // At 100 an anchor goes halfway to the centre: from (0, 0) towards (50, 50) gives (25, 25).
  EXPECT_NEAR(a0.point.x, 25, 1e-9);
  EXPECT_NEAR(a0.point.y, 25, 1e-9);
  // Amounts above 200 are cut to 200, so both calls yield the same path.
  EXPECT_EQ(te::distort::pucker_bloat(sq, bounds(sq), 300), te::distort::pucker_bloat(sq, bounds(sq), 200));
}

// Straight sides take handles at p0 + (p3 - p0) / 3 and p0 + 2 (p3 - p0) / 3, smooth rebuilds
// handles of tension x (next - previous) / 6: each row is exact in that order of operations.
TEST(Distort, HandleFormulasInTheirOrder) {
  // Traced for anchor 1 at (100, 0): its in-handle starts at (66.67, 0), which is (16.67, -50)
  // from the centre. Times 1.5 that is (25, -75), so the handle ends at (75, -25).
  const gp::PathData sq = square(0, 0, 100);
  // Bloat 100: the in-handle at 200 / 3 moves half its distance from the centre (50, 50) outwards.
  EXPECT_EQ(te::distort::pucker_bloat(sq, bounds(sq), 100).subpaths[0].anchors[1].in, (Point{75, -25}));
  // A step far longer than the line leaves it in one piece, so the identity map shows the handles
  // that a straight side is given.
  const gp::PathData same = te::distort::map_subdivided(gp::line_path({0, 0}, {100, 0}), [](Point p) { return p; }, 1e9);
  ASSERT_EQ(same.subpaths[0].anchors.size(), 2u);
  EXPECT_EQ(same.subpaths[0].anchors[1].in, (Point{200.0 / 3.0, 0}));
  const std::vector<Point> pts{{0, 0}, {10, 0}, {10, 10}};
  // An open path has no neighbour beyond its ends, so the end point stands in for it. The first
  // out-handle uses (10, 0) - (0, 0), the last in-handle (10, 10) - (10, 0), and the middle anchor
  // the full (10, 10) between its neighbours.
  const gp::SubPath sp = te::smooth_sub_path_through_points(pts, false, 1.0);
  ASSERT_EQ(sp.anchors.size(), 3u);
  EXPECT_EQ(sp.anchors[0].out, (Point{10.0 / 6.0, 0}));
  EXPECT_EQ(sp.anchors[1].in, (Point{10 - 10.0 / 6.0, -10.0 / 6.0}));
  EXPECT_EQ(sp.anchors[2].in, (Point{10, 10 - 10.0 / 6.0}));
  EXPECT_EQ(te::distort::rebuild_from_points(pts, false, true), sp);
  const gp::SubPath loose = te::smooth_sub_path_through_points(pts, true, 3.0);
  // Closed, so the neighbours of the first point are (10, 0) and (10, 10). The difference in y is
  // -10, and a tension of 3 makes that -30 / 6 = -5.
  EXPECT_EQ(loose.anchors[0].out, (Point{0, 3.0 * -10 / 6.0}));  // previous wraps to (10, 10)
  EXPECT_TRUE(loose.closed);
}

TEST(Distort, TweakRoughenTransform) {
  const gp::PathData sq = square(0, 0, 100);
  const Rect r = bounds(sq);
  // The seed passes through the same clamping as above, so -0.5 and 0 give the same displacements.
  EXPECT_EQ(te::distort::tweak(sq, r, params({{"seed", 0}})), te::distort::tweak(sq, r, params({{"seed", -0.5}})));
  EXPECT_NE(te::distort::tweak(sq, r, params({{"seed", 1}})), te::distort::tweak(sq, r, params({{"seed", 0}})));
  // Detail 0, size 0: one sample per segment, undisplaced; an open path adds its end point.
  const auto rough = te::distort::roughen(gp::line_path({0, 0}, {10, 0}), r, params({{"detail", 0}, {"size", 0}}));
  ASSERT_EQ(rough.subpaths[0].anchors.size(), 2u);
  EXPECT_EQ(rough.subpaths[0].anchors[1].point, (Point{10, 0}));
  const auto copies = te::distort::transform(sq, r, params({{"moveH", 200}, {"copies", 3}}), 0);
  // The untouched square and three copies at 200, 400 and 600. The last one ends at 100 + 600 =
  // 700, which the bounds confirm.
  ASSERT_EQ(copies.subpaths.size(), 4u);
  EXPECT_NEAR(bounds(copies).x1, 700, 1e-9);
  // Scaled 1000 times a step: the third copy would pass 1e9 and ends the series.
  EXPECT_EQ(te::distort::transform(sq, r, params({{"scaleH", 100000}, {"scaleV", 100000}, {"copies", 5}}), 0).subpaths.size(), 3u);
  // Rotate 90 about the centre: the point right of the centre goes above it on screen.
  const auto turned = te::distort::transform(gp::line_path({50, 50}, {100, 50}), r, params({{"rotate", 90}}), 0);
  // y grows downwards, so a turn by 90 takes the offset (50, 0) from the centre to (0, -50), and
  // the end point arrives at (50, 0).
  EXPECT_NEAR(turned.subpaths[0].anchors[1].point.x, 50, 1e-9);
  EXPECT_NEAR(turned.subpaths[0].anchors[1].point.y, 0, 1e-9);
  const Value rnd = params({{"random", true}, {"moveH", 100}});
  // The last argument seeds the random part. The same value must repeat the same result, while
  // another value must move the square differently.
  EXPECT_EQ(te::distort::transform(sq, r, rnd, 5), te::distort::transform(sq, r, rnd, 5));
  EXPECT_NE(te::distort::transform(sq, r, rnd, 5), te::distort::transform(sq, r, rnd, 6));
}

TEST(StrokeExport, AlignmentCutsAndNativeChoices) {
  td::StrokeLayer s;
  s.paint = tindrel_color::SolidPaint{};
  s.width = 2;
  const gp::PathData sq = square(0, 0, 20);
  s.align = td::StrokeAlign::Inside;
  // An inside stroke of width 2 takes its full width from the shape: the 20 x 20 square less a 16
  // x 16 hole. Outside, the outer edge grows to 24 x 24 = 576 instead.
  EXPECT_NEAR(area(te::stroke::outline_with_arrowheads(sq, tindrel_doc::node::FillRule::NonZero, s)), 400 - 256, 1e-6);
  s.align = td::StrokeAlign::Outside;
  EXPECT_NEAR(area(te::stroke::outline_with_arrowheads(sq, tindrel_doc::node::FillRule::NonZero, s)), 576 - 400, 1e-6);
  const auto curve = gp::path_data_to_curve_path(sq);
  // std::get throws if the exporter chose the other alternative, so this line also checks the
  // choice. An outside stroke on a closed path is exported at double width, 2 * 2 = 4, with a clip
  // that removes one half.
  const auto native = std::get<te::stroke::Native>(te::stroke::expand_for_export(curve, s));
  EXPECT_EQ(native.width, 4);
  EXPECT_EQ(native.clip, 2);
  // An open path has no outside to align to, so the stroke keeps its width of 2 and needs no clip.
  const auto open = std::get<te::stroke::Native>(te::stroke::expand_for_export(gp::path_data_to_curve_path(gp::line_path({0, 0}, {5, 0})), s));
  EXPECT_EQ(open.width, 2);
  EXPECT_EQ(open.clip, te::stroke::kNoClip);
  s.align = td::StrokeAlign::Center;
  s.cap = td::LineCap::Round;
  // Dashes of length 0 show as dots under round caps, and that case is outlined. With butt caps
  // the same pattern stays native.
  s.dash = td::Dash{{0, 5}, 0, false};
  EXPECT_TRUE(std::holds_alternative<te::stroke::Outlined>(te::stroke::expand_for_export(curve, s)));
  s.cap = td::LineCap::Butt;
  EXPECT_TRUE(std::holds_alternative<te::stroke::Native>(te::stroke::expand_for_export(curve, s)));
  s.dash.reset();
  // A pressure profile with a single point makes the stroke no longer plain, yet it can still be
  // exported natively. The two questions are answered separately.
  s.pressure = td::PressureProfile{{{0, 1}}};
  EXPECT_FALSE(te::stroke::stroke_is_plain(s));
  EXPECT_TRUE(std::holds_alternative<te::stroke::Native>(te::stroke::expand_for_export(curve, s)));
  s.pressure.reset();
  tindrel_color::GradientPaint g;
  s.paint = g;
  s.gradient_mode = td::StrokeGradientMode::Along;
  EXPECT_TRUE(std::holds_alternative<te::stroke::Outlined>(te::stroke::expand_for_export(curve, s)));
  g.gradient.kind = tindrel_color::GradientKind::Freeform;
  // The paint holds its own copy of g, so the changed kind has to be assigned again. A freeform
  // gradient stays native even with the mode that forced an outline just before.
  s.paint = g;
  EXPECT_TRUE(std::holds_alternative<te::stroke::Native>(te::stroke::expand_for_export(curve, s)));
  // A pattern whose lengths are all zero never advances, and one with a negative length is
  // rejected as a whole, even beside a usable 4.
  EXPECT_FALSE(tindrel_doc::appearance::dash_is_effective({{0, 0}, 0, false}));
  EXPECT_FALSE(tindrel_doc::appearance::dash_is_effective({{4, -1}, 0, false}));
}
