/*
 * Checks the editing and measuring helpers for an appearance, a bottom-to-top list of fill and
 * stroke layers with an optional index that says where the contents sit between them. The first
 * tests change layers and watch that index follow. The middle ones read widths, pressure, arrows
 * and dashes, with bad numbers among the input. The gradient tests give axes to gradients that
 * lack them and move existing ones through a local affine, recording the points at which the
 * mapping is asked.
 */
#include "engine/doc/appearance.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tindrel_doc;
using namespace tindrel_doc::appearance;
using tindrel_color::Color;
using tindrel_color::SolidPaint;

namespace {
Paint solid(float r) { return SolidPaint{Color::rgb(r, 0, 0), std::nullopt, 1.0f}; }
}  // namespace

TEST(Appearance, SetFillPaint) {
  Appearance a;
  set_fill_paint(a, solid(1));
  ASSERT_EQ(a.items.size(), 1u);
  EXPECT_FALSE(a.contents_index);
  struct Row { std::optional<std::size_t> before, after; };
  // The new fill goes in at position 0, under the stroke. Contents that sat above the stroke (1)
  // must move to 2 to stay there, while index 0 and an unset index stay as they are.
  for (const Row& r : {Row{1, 2}, Row{std::nullopt, std::nullopt}, Row{0, 0}}) {
    Appearance s;
    s.items.push_back(new_stroke_layer(solid(0), 2));
    s.contents_index = r.before;
    set_fill_paint(s, solid(1));
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<FillLayer>(s.items[0]));
    EXPECT_EQ(s.contents_index, r.after);
  }
  Appearance three;
  three.items = {new_fill_layer(solid(0.1f)), new_stroke_layer(solid(0), 1), new_fill_layer(solid(0.2f))};
  // With several fills the topmost one is repainted; the lower fill keeps its 0.1 red.
  set_fill_paint(three, solid(0.9f));
  EXPECT_TRUE(paint_eq(std::get<FillLayer>(three.items[0]).paint, solid(0.1f)));
  EXPECT_TRUE(paint_eq(last_fill_paint(three), solid(0.9f)));
}

TEST(Appearance, StrokeDefaultsAndSplit) {
  Appearance a;
  a.items.push_back(new_fill_layer(solid(0)));
  set_stroke_paint(a, solid(1));
  const StrokeLayer& s = std::get<StrokeLayer>(a.items[1]);
  EXPECT_EQ(s.width, 1.0);
  EXPECT_EQ(s.miter_limit, 10.0);
  EXPECT_EQ(s.start_arrow, 255);
  EXPECT_EQ(s.end_arrow, 255);
  a.items.push_back(new_fill_layer(solid(0)));
  // An index past the end counts as the end, so the split puts all three layers below the
  // contents.
  a.contents_index = 7;
  const auto [below, above] = split_at_contents(a);
  EXPECT_EQ(below.size(), 3u);
  EXPECT_EQ(above.size(), 0u);
  // Index 0 is stored as unset, and 9 is cut to the layer count of 3.
  set_contents_index(a, 0);
  EXPECT_FALSE(a.contents_index);
  set_contents_index(a, 9);
  EXPECT_EQ(a.contents_index, 3u);
  const Appearance fs = fill_and_stroke(solid(0), solid(1), 4);
  EXPECT_EQ(std::get<StrokeLayer>(fs.items[1]).width, 4.0);
}

TEST(Appearance, Profiles) {
  const std::vector<WidthPoint> w{{0, 1, 1}, {1, 3, 5}};
  // Left and right are interpolated separately: halfway from 1 to 3 is 2, and from 1 to 5 is 3.
  // Outside the profile the end values hold.
  EXPECT_EQ(width_factors_at(w, 0.5), (std::pair{2.0, 3.0}));
  EXPECT_EQ(width_factors_at(w, -1), (std::pair{1.0, 1.0}));
  EXPECT_EQ(width_factors_at(w, 2), (std::pair{3.0, 5.0}));
  // Two points at 0.5 make a jump. The paired lookup returns the factors just before and just
  // after it, which a single lookup could not express.
  const std::vector<WidthPoint> step{{0, 1, 1}, {0.5, 1, 1}, {0.5, 2, 2}, {1, 1, 1}};
  const auto around = width_factors_around(step, 0.5);
  EXPECT_EQ(around.first, (std::pair{1.0, 1.0}));
  EXPECT_EQ(around.second, (std::pair{2.0, 2.0}));
  EXPECT_EQ(pressure_at({}, 0.3), 0.5);
  // A quarter of the way from 0.2 to 0.8 is 0.2 + 0.25 * 0.6 = 0.35.
  EXPECT_DOUBLE_EQ(pressure_at({{0, 0.2}, {1, 0.8}}, 0.25), 0.35);
  EXPECT_EQ(pressure_at({{0, 1.7}}, 0.5), 1.0);
  // NaN gives the same neutral 0.5 as an empty list, so it cannot spread into the stroke width.
  EXPECT_EQ(pressure_at({{0, NAN}}, 0.5), 0.5);
  StrokeLayer s = new_stroke_layer(solid(0), 2);
  EXPECT_EQ(stroke_profile_max_factor(s), 1.0);
  s.profile = WidthProfile{{{0, -1, -2}, {1, -3, NAN}}};
  // Negative and NaN factors count as no width, so the maximum stops at 0.
  EXPECT_EQ(stroke_profile_max_factor(s), 0.0);
}

TEST(Appearance, ArrowExtentAndScale) {
  StrokeLayer s = new_stroke_layer(solid(0), 2);
  // 255 means no arrow, hence no extent; 0 is a real arrow, as the next check shows.
  EXPECT_EQ(arrow_extent(s, 0), 0.0);
  s.start_arrow = 0;
  EXPECT_DOUBLE_EQ(arrow_extent(s, 0), 10.2);
  s.width = 0.1;
  // The extent is not proportional to the width: 10.2 at width 2 but 1.2 at width 0.1. It has to
  // be asked again after a width change, not scaled.
  EXPECT_DOUBLE_EQ(arrow_extent(s, 0), 1.2);
  Appearance a;
  StrokeLayer d = new_stroke_layer(solid(0), 1);
  d.dash = Dash{{3, 1}, 0.5, false};
  a.items.push_back(d);
  scale_strokes(a, 2);
  const auto& got = std::get<StrokeLayer>(a.items[0]);
  EXPECT_EQ(got.width, 2.0);
  EXPECT_EQ(got.dash->pattern, (std::vector<double>{6, 2}));
  EXPECT_EQ(got.dash->offset, 1.0);
  // The arrow scale stays put because the arrow already grows with the stroke width; scaling both
  // would count the factor twice.
  EXPECT_EQ(got.arrow_scale[0], 100.0);
}

TEST(Appearance, EffectParamsCompareWithoutKeyOrder) {
  Effect a{"blur", tl::json::Value::object({{"r", 1}, {"q", 2.0}}), true};
  // The parameters differ in key order and in 2.0 against 2, and still compare equal.
  Effect b{"blur", tl::json::Value::object({{"q", 2}, {"r", 1}}), true};
  EXPECT_EQ(a, b);
  b.visible = false;
  EXPECT_FALSE(a == b);
}

namespace {
using tindrel_color::GradientGeom;
using tindrel_color::GradientKind;
using tindrel_color::GradientPaint;

// The geometry is left unset, which is what the from-angle functions look for.
GradientPaint gradient(GradientKind kind) {
  GradientPaint g;
  g.gradient.kind = kind;
  g.gradient.stops = {{0.0f, Color::rgb(0, 0, 0), 1.0f, 0.5f, std::nullopt, 1.0f},
                      {1.0f, Color::rgb(1, 1, 1), 1.0f, 0.5f, std::nullopt, 1.0f}};
  return g;
}
// The item must carry a gradient paint whose geometry is set, since the optional is dereferenced
// unchecked.
const GradientGeom& geom_of(const AppearanceItem& item) {
  const Paint& p = std::holds_alternative<FillLayer>(item) ? std::get<FillLayer>(item).paint
                                                           : std::get<StrokeLayer>(item).paint;
  return *std::get<GradientPaint>(p).geom;
}
}  // namespace

TEST(Appearance, GradientsFromAngleOverTheBox) {
  Appearance a;
  a.items = {new_fill_layer(gradient(GradientKind::Linear)), new_stroke_layer(gradient(GradientKind::Linear), 10)};
  GradientPaint kept = gradient(GradientKind::Linear);
  kept.geom = GradientGeom{{1, 2}, {3, 4}, 1.0, std::nullopt};
  a.items.push_back(new_fill_layer(kept));
  gradients_from_angle(a, Rect{0, 0, 100, 50});
  EXPECT_EQ(geom_of(a.items[0]).start, (tindrel_color::Point{0, 25}));
  EXPECT_EQ(geom_of(a.items[0]).end, (tindrel_color::Point{100, 25}));
  // The stroke's box grows by half its width on both sides, so width 10 runs the axis from -5 to
  // 105.
  EXPECT_EQ(geom_of(a.items[1]).start, (tindrel_color::Point{-5, 25}));
  EXPECT_EQ(geom_of(a.items[1]).end, (tindrel_color::Point{105, 25}));
  // A gradient that already has geometry keeps it.
  EXPECT_EQ(geom_of(a.items[2]).end, (tindrel_color::Point{3, 4}));
}

TEST(Appearance, GradientsFromAngleTransformedSkipsRadial) {
  std::vector<Point> asked;
  const PointMapping shift = [&](Point p) {
    asked.push_back(p);
    return Affine::translate(10, 0);
  };
  Appearance a;
  a.items = {new_fill_layer(gradient(GradientKind::Radial)), new_fill_layer(gradient(GradientKind::Linear))};
  gradients_from_angle_transformed(a, Rect{0, 0, 100, 50}, shift);
  EXPECT_FALSE(std::get<GradientPaint>(std::get<FillLayer>(a.items[0]).paint).geom);
  // The radial gradient is skipped without a call. The linear one asks once, at the box centre,
  // and the affine found there moves both ends of its axis.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Point{50, 25}));
  EXPECT_EQ(geom_of(a.items[1]).start, (tindrel_color::Point{10, 25}));
  EXPECT_EQ(geom_of(a.items[1]).end, (tindrel_color::Point{110, 25}));
}

TEST(Appearance, WarpGradients) {
  GradientPaint radial = gradient(GradientKind::Radial);
  radial.geom = GradientGeom{{10, 10}, {20, 10}, 1.0, std::nullopt};
  GradientPaint free = gradient(GradientKind::Freeform);
  free.geom = GradientGeom{{0, 0}, {100, 0}, 1.0, std::nullopt};
  auto ff = std::make_shared<tindrel_color::Freeform>();
  ff->points = {{{4, 1}, Color::rgb(1, 0, 0), 1.0f, 0.3f}, {{8, 2}, Color::rgb(0, 1, 0), 1.0f, 0.3f}};
  free.freeform = ff;
  Appearance a;
  a.items = {new_fill_layer(radial), new_stroke_layer(free, 2)};
  // The copy shares the freeform pointer with the original, so an edit through that pointer would
  // change both and go unseen by the comparison below.
  const Appearance before = a;

  warp_gradients(a, [](Point) { return Affine::identity(); });
  EXPECT_EQ(a, before);

  std::vector<Point> asked;
  // The local affine at a point shifts by that point's x: each freeform point lands at (2x, y).
  warp_gradients(a, [&](Point p) {
    asked.push_back(p);
    return Affine::translate(p.x, 0);
  });
  // One call for each gradient's axis plus one for each of the two freeform points.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], (Point{10, 10}));  // radial: its start
  EXPECT_EQ(asked[1], (Point{50, 0}));   // otherwise: the midpoint
  EXPECT_EQ(geom_of(a.items[0]).start, (tindrel_color::Point{20, 10}));
  EXPECT_EQ(geom_of(a.items[1]).start, (tindrel_color::Point{50, 0}));
  const auto& moved = *std::get<GradientPaint>(std::get<StrokeLayer>(a.items[1]).paint).freeform;
  EXPECT_EQ(moved.points[0].at, (tindrel_color::Point{8, 1}));
  EXPECT_EQ(moved.points[1].at, (tindrel_color::Point{16, 2}));
  EXPECT_EQ(moved.points[1].spread, 0.3f);
  EXPECT_EQ(ff->points[0].at, (tindrel_color::Point{4, 1}));  // the shared original is not touched
}

TEST(Appearance, DashIsEffectiveWhenSomeEntryIsPositiveAndNoneIsBad) {
  struct Row { std::vector<double> pattern; bool effective; };
  // Negative zero does not count as negative, so the third row stays effective; a negative, NaN or
  // infinite entry spoils the whole pattern, whatever its neighbours are.
  const Row rows[] = {{{}, false},         {{0, 0}, false},       {{-0.0, 3}, true}, {{4, -1}, false},
                      {{2, NAN}, false},   {{INFINITY, 1}, false}, {{0, 5}, true},    {{1e-300}, true}};
  for (const auto& r : rows) EXPECT_EQ(dash_is_effective({r.pattern, 0, false}), r.effective) << r.pattern.size();
}
