/*
 * Checks how effects find their length parameters and how nodes turn into plain outlines. The
 * first tests compare the length table with the effect catalogue in both directions. The next ones
 * flatten curve paths into point lists, then join the shapes below a node into one path with one
 * fill rule. The last ones expand symbol instances and text, where the result carries the id of
 * the node it replaces. Each test builds its own nodes and document, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/effects/catalogue.hpp"
#include "engine/effects/joined_outline.hpp"
#include "engine/effects/live_hooks.hpp"
#include "engine/effects/polylines.hpp"

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace gp = tindrel_geom::path;
namespace nk = tindrel_doc::node::kind;
using tindrel_geom::CurveElement;
using tindrel_geom::Point;

TEST(LengthParams, Table) {
  // An effect can have relative lengths without plain ones, so the two lists are checked
  // separately.
  const auto tweak = te::effect_length_params("distort.tweak");
  EXPECT_TRUE(tweak.lengths.empty());
  EXPECT_EQ(tweak.relative, (std::vector<std::string_view>{"h", "v"}));
  EXPECT_EQ(te::effect_length_params("stylize.dropShadow").lengths, (std::vector<std::string_view>{"x", "y", "blur"}));
  // Ids are matched by exact case: "blur.gaussian" has a radius, "blur.Gaussian" has nothing. An
  // unknown id gives two empty lists, not a failure.
  for (const char* id : {"blur.Gaussian", "plugin.x", "adjust.levels"}) {
    EXPECT_TRUE(te::effect_length_params(id).lengths.empty()) << id;
    EXPECT_TRUE(te::effect_length_params(id).relative.empty()) << id;
  }
}

// The whole table, and nothing beyond it: every other catalogued effect has no length parameter.
TEST(LengthParams, EveryListedEffectAndNoOther) {
  // One expected table entry. The names are compared as ordered lists, so their order within a row
  // matters as well.
  struct Row {
    std::string_view id;
    std::vector<std::string_view> lengths, relative;
  };
  // An effect that gains a length parameter needs a row here, or the catalogue loop below fails on
  // it.
  const std::vector<Row> rows{
      {"blur.gaussian", {"radius"}, {}},
      {"blur.smart", {"radius"}, {}},
      {"sharpen.unsharpMask", {"radius"}, {}},
      {"stylize.feather", {"radius"}, {}},
      {"stylize.roundCorners", {"radius"}, {}},
      {"stylize.innerGlow", {"blur"}, {}},
      {"stylize.outerGlow", {"blur"}, {}},
      {"stylize.dropShadow", {"x", "y", "blur"}, {}},
      {"stylize.glowingEdges", {"edgeWidth", "smoothness"}, {}},
      {"stylize.scribble", {"overlap", "strokeWidth", "spacing", "variation"}, {}},
      {"path.offsetPath", {"offset"}, {}},
      {"path.outlineStroke", {"width"}, {}},
      {"threeD.revolve", {"offset"}, {}},
      {"distort.transform", {"moveH", "moveV"}, {}},
      {"distort.tweak", {}, {"h", "v"}},
      {"distort.zigZag", {}, {"size"}},
      {"distort.roughen", {}, {"size"}},
      {"convertToShape.rectangle", {"extraW", "extraH", "width", "height"}, {}},
      {"convertToShape.ellipse", {"extraW", "extraH", "width", "height"}, {}},
      {"convertToShape.roundedRectangle", {"extraW", "extraH", "width", "height", "radius"}, {}},
      {"texture.patchwork", {"squareSize"}, {}},
      {"texture.craquelure", {"crackSpacing"}, {}},
      {"texture.mosaicTiles", {"tileSize"}, {}},
      {"texture.stainedGlass", {"cellSize"}, {}},
      {"pixelate.crystallize", {"cellSize"}, {}},
      {"pixelate.pointillize", {"cellSize"}, {}},
      {"pixelate.colorHalftone", {"maxRadius"}, {}},
      {"brushStrokes.sumiE", {"strokeWidth"}, {}},
      {"brushStrokes.spatter", {"sprayRadius"}, {}},
      {"brushStrokes.sprayedStrokes", {"strokeLength", "sprayRadius"}, {}},
      {"brushStrokes.crosshatch", {"strokeLength"}, {}},
      {"brushStrokes.inkOutlines", {"strokeLength"}, {}},
      {"brushStrokes.angledStrokes", {"strokeLength"}, {}},
      {"brushStrokes.accentedEdges", {"edgeWidth"}, {}},
  };
  // First direction: each row is looked up by id and must match in both lists.
  for (const Row& r : rows) {
    const auto got = te::effect_length_params(r.id);
    EXPECT_EQ(got.lengths, r.lengths) << r.id;
    EXPECT_EQ(got.relative, r.relative) << r.id;
  }
  // Second direction: walks the catalogue and reads the lists stored in each entry. Effects with a
  // row are skipped because the loop above has covered them; the rest must have both lists empty.
  for (const auto& d : te::catalogue()) {
    if (std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.id == d.id; })) continue;
    EXPECT_TRUE(d.length_params.empty() && d.relative_length_params.empty()) << d.id;
  }
}

TEST(Polylines, SubPathsAndClosing) {
  // The path starts with a line before any move, then has a closed square and an open segment.
  const tindrel_geom::CurvePath p{CurveElement::line_to({5, 5}),      CurveElement::move_to({0, 0}),
                                  CurveElement::line_to({10, 0}),     CurveElement::line_to({10, 10}),
                                  CurveElement::line_to({0, 10}),     CurveElement::close_path(),
                                  CurveElement::move_to({20, 0}),     CurveElement::line_to({30, 0})};
  const auto pl = te::flatten_to_polylines(p, 0.25);
  // The leading line to (5, 5) has no start point and produces no polyline, so two remain. Closing
  // appends the start again, which gives the square five points; the open segment keeps its two.
  ASSERT_EQ(pl.size(), 2u);
  EXPECT_EQ(pl[0], (std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
  EXPECT_EQ(pl[1], (std::vector<Point>{{20, 0}, {30, 0}}));

  // Equal points are not merged: a path that returns to its start before closing repeats it twice,
  // and a line after a close goes on from the closed polyline.
  const tindrel_geom::CurvePath back{CurveElement::move_to({0, 0}), CurveElement::line_to({4, 0}),
                                     CurveElement::line_to({0, 0}), CurveElement::close_path(),
                                     CurveElement::line_to({0, 4})};
  EXPECT_EQ(te::flatten_to_polylines(back, 0.25),
            (std::vector<std::vector<Point>>{{{0, 0}, {4, 0}, {0, 0}, {0, 0}, {0, 4}}}));
}

TEST(Polylines, CurveChordsStayWithinTheTolerance) {
  const tindrel_geom::CurvePath p{CurveElement::move_to({0, 0}), CurveElement::cubic_to({0, 40}, {60, 40}, {60, 0})};
  // The finer tolerance makes sure that the tolerance is really used: chords good enough for 0.25
  // could still fail 0.01.
  for (const double tol : {0.25, 0.01}) {
    const auto pl = te::flatten_to_polylines(p, tol);
    ASSERT_EQ(pl.size(), 1u);
    // A curve reduced to a few chords would miss the bulge, which reaches (30, 30) at t = 0.5. The
    // two end points must be hit exactly, without rounding.
    ASSERT_GT(pl[0].size(), 4u);
    EXPECT_EQ(pl[0].front(), (Point{0, 0}));
    EXPECT_EQ(pl[0].back(), (Point{60, 0}));
    // Every chord's midpoint lies within the tolerance of the curve (sampled finely).
    for (std::size_t i = 0; i + 1 < pl[0].size(); ++i) {
      const Point m{(pl[0][i].x + pl[0][i + 1].x) / 2, (pl[0][i].y + pl[0][i + 1].y) / 2};
      double best = 1e300;
      // The nearest sample is never closer than the curve itself, so sampling can only make the
      // check stricter. Neighbouring samples lie less than 0.01 apart; a much coarser step could
      // fail good chords at the small tolerance.
      for (int k = 0; k <= 20000; ++k) {
        const double t = k / 20000.0, u = 1 - t;
        // The cubic in Bernstein form, with the terms left out whose control coordinate is 0. At t
        // = 0.5, x is 22.5 + 7.5 = 30 and y is 15 + 15 = 30.
        const Point c{3 * u * t * t * 60 + t * t * t * 60, 3 * u * u * t * 40 + 3 * u * t * t * 40};
        best = std::min(best, std::hypot(c.x - m.x, c.y - m.y));
      }
      EXPECT_LE(best, tol) << i;
    }
  }
}

TEST(JoinedOutline, OneShapeKeepsItsRuleTwoAreJoined) {
  td::Node a = td::Node::path_with_appearance(1, gp::rect_path({0, 0}, {10, 10}), {});
  // Even-odd is set on purpose, so that a single shape passing through unchanged can be told from
  // a joined result, which is non-zero.
  std::get<nk::Path>(a.kind).rule = td::node::FillRule::EvenOdd;
  const auto one = te::node_paths_joined(td::Node::group(9, {td::NodeRef::make(a)}));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rule, td::node::FillRule::EvenOdd);
  const td::Node b = td::Node::path_with_appearance(2, gp::rect_path({5, 0}, {15, 10}), {});
  const auto two = te::node_paths_joined(td::Node::group(9, {td::NodeRef::make(a), td::NodeRef::make(b)}));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->rule, td::node::FillRule::NonZero);
  // Two 10 x 10 squares share a 5 x 10 strip: 100 + 100 - 50 = 150. A plain concatenation would
  // count the strip twice and give 200. The absolute value leaves the direction of the outline
  // open.
  EXPECT_NEAR(std::abs(tindrel_geom::signed_area(two->path)), 150, 1e-6);
  // With no shapes below the node there is no outline at all, not an empty one.
  EXPECT_FALSE(te::node_paths_joined(td::Node::group(9, {})));
}

TEST(JoinedOutline, TextComesBackInPageCoordinates) {
  nk::Type t;
  *t.text = td::text::new_point_text(10, 50, "Hi", td::CharStyle{});
  // Sets the transform on the shared t and then wraps it in a new node and group, so each call
  // replaces the transform of the call before.
  auto bounds_at = [&](const tindrel_geom::Affine& xf) {
    t.text->xf = xf;
    const auto joined = te::node_paths_joined(td::Node::group(9, {td::NodeRef::make(td::Node::make(8, t))}));
    EXPECT_TRUE(joined && joined->rule == td::node::FillRule::NonZero);
    return joined ? gp::path_data_bounds(gp::path_data_from_curve_path(joined->path)) : std::nullopt;
  };
  const auto here = bounds_at(tindrel_geom::Affine::translate(0, 0));
  const auto there = bounds_at(tindrel_geom::Affine::translate(100, -20));
  ASSERT_TRUE(here && there);
  EXPECT_GT(here->x1, here->x0);
  // Only the shift between the two results is compared, by +100 in x and -20 in y. The glyph
  // shapes depend on the font, so fixed coordinates would tie the test to one.
  EXPECT_NEAR(there->x0, here->x0 + 100, 1e-9);
  EXPECT_NEAR(there->y1, here->y1 - 20, 1e-9);
  // No glyphs: a path without anchors, not none; a shape is not text.
  *t.text = td::text::new_point_text(10, 50, "", td::CharStyle{});
  const auto empty = te::text_outline_path_node(td::Node::make(8, t));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->id, 8u);
  EXPECT_TRUE(gp::path_data_is_empty(std::get<nk::Path>(empty->kind).data));
  EXPECT_TRUE(empty->appearance->items.empty());
  EXPECT_FALSE(te::text_outline_path_node(td::Node::path_with_appearance(1, gp::rect_path({0, 0}, {1, 1}), {})));
}

TEST(LiveHooks, SymbolsByExactName) {
  td::Document doc;
  doc.symbols.push_back({"Star", td::NodeRef::make(td::Node::path_with_appearance(3, gp::rect_path({0, 0}, {1, 1}), {}))});
  // The instance moves the symbol's unit square by 5, so its left edge goes from 0 to 5.
  nk::Symbol s;
  s.symbol = "Star";
  s.xf = tindrel_geom::Affine::translate(5, 0);
  td::Node inst = td::Node::make(7, s);
  const auto g = te::expand_symbol_or_text(&doc, inst);
  ASSERT_TRUE(g);
  // The expansion takes the instance's id 7, not the id 3 of the symbol's artwork.
  EXPECT_EQ(g->id, 7u);
  EXPECT_NEAR(g->geometric_bounds()->x0, 5, 1e-12);
  // Symbols are looked up in the document, so without one the instance cannot be expanded.
  EXPECT_FALSE(te::expand_symbol_or_text(nullptr, inst));
  // Differs from the definition only in case, which is enough for the lookup to find nothing.
  std::get<nk::Symbol>(inst.kind).symbol = "star";
  EXPECT_FALSE(te::expand_symbol_or_text(&doc, inst));
}

#include "engine/effects/text_outlines.hpp"

TEST(TextOutlines, RunsAndOwnLayers) {
  nk::Type t;
  *t.text = td::text::new_point_text(10, 50, "Hi", td::CharStyle{});
  td::Node text = td::Node::make(8, t);
  td::FillLayer f;
  f.paint = tindrel_color::SolidPaint{};
  auto& app = text.appearance.make_mut();
  app.items = {f, f, f};
  // Splits the three fills around the glyphs: layer 0 lies below them, layers 1 and 2 above.
  app.contents_index = 1;
  const auto g = te::text_to_outlines(text);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->id, 8u);
  const auto& kids = std::get<nk::Group>(g->kind).children;
  ASSERT_EQ(kids.size(), 3u);  // the layer below, the one run, the two layers above
  EXPECT_EQ(kids[0]->appearance->items.size(), 1u);
  EXPECT_EQ(kids[2]->appearance->items.size(), 2u);
  // The outline must sit at the text's position (10, 50). The limits are loose because the exact
  // edges depend on the font.
  const auto b = *kids[1]->geometric_bounds();
  EXPECT_GT(b.x0, 9);
  EXPECT_LT(b.y1, 55);
  // app still refers to the appearance inside text, so this changes the node for the next call.
  // With no index to split the layers at, two children come out instead of three.
  app.contents_index.reset();
  EXPECT_EQ(std::get<nk::Group>(te::text_to_outlines(text)->kind).children.size(), 2u);
  EXPECT_FALSE(te::text_to_outlines(td::Node::group(1, {})));
}
