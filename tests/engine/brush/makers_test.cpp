/*
 * Checks the geometry and colours made when a brush is applied to a path. The early tests call the
 * makers directly: bristles, warped art and scattered copies, with fixed sizes, copy limits and
 * results that repeat for the same seed text. The later ones cover recolouring, then
 * `stroke_with_brush`, which takes its width factor and colour from a stroke layer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/brush/calli.hpp"
#include "engine/brush/dispatch.hpp"
#include "engine/brush/warp.hpp"

namespace {

using namespace tindrel_brush;
using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using track::Point;
namespace nd = tindrel_doc::node;

CurvePath line(Point a, Point b) { return {CurveElement::move_to(a), CurveElement::line_to(b)}; }
tindrel_doc::StrokeLayer solid_stroke(Color c, double width) {
  return tindrel_doc::appearance::new_stroke_layer(tindrel_color::SolidPaint{c, {}, 1.0f}, width);
}
// The optional is dereferenced unchecked, so pass only nodes that have geometry.
tindrel_geom::Rect bounds(const Node& n) { return *n.geometric_bounds(); }

// Densities outside 1 to 100 give the same counts as the ends of that range: -40 yields 3 bristles
// like 1, and 1e9 yields 16 like 100.
TEST(Bristle, CountsBoundsAndSeed) {
  struct Case {
    double density;
    std::size_t bristles;
  } cases[] = {{1, 3}, {50, 10}, {100, 16}, {-40, 3}, {1e9, 16}};
  for (const auto& c : cases) {
    Bristle b;
    b.density = c.density;
    auto nodes = calli::bristle_brush(b, line({0, 0}, {200, 0}), 1.0, tindrel_doc::Paint{}, "br");
    EXPECT_EQ(nodes.size(), c.bristles) << c.density;
    for (const auto& n : nodes) {
      // Opacities lie between 70% and 100% of 0.75, that is 0.525 to 0.75; the small margin
      // absorbs float rounding.
      EXPECT_GE(n.opacity, 0.75f * 0.7f - 1e-6f);
      EXPECT_LE(n.opacity, 0.75f + 1e-6f);
    }
  }
  Bristle b;
  // The last argument seeds the variation: the same text repeats the nodes exactly, another text
  // changes them. Drawing a stroke again must not reshuffle its bristles.
  auto x = calli::bristle_brush(b, line({0, 0}, {200, 30}), 2.0, tindrel_doc::Paint{}, "a");
  auto y = calli::bristle_brush(b, line({0, 0}, {200, 30}), 2.0, tindrel_doc::Paint{}, "a");
  auto z = calli::bristle_brush(b, line({0, 0}, {200, 30}), 2.0, tindrel_doc::Paint{}, "b");
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x[i], y[i]);
  EXPECT_NE(x[0], z[0]);
  // A lone move has no length to follow, so nothing is drawn.
  EXPECT_TRUE(calli::bristle_brush(b, {CurveElement::move_to({0, 0})}, 1.0, tindrel_doc::Paint{}, "a").empty());
}

TEST(Warp, PrepareAndMap) {
  // Art is laid along the track by its width, and a vertical line has none, so there is nothing to
  // stretch and no result.
  Node vertical = Node::path_with_appearance(0, tindrel_geom::path::line_path({0, 0}, {0, 10}), {});
  EXPECT_FALSE(warp::prepare_art(vertical, 0, false, false));
  Node r = Node::path_with_appearance(0, tindrel_geom::path::rect_path({0, 0}, {10, 2}), {});
  // Two quarter turns of this mapping would be a half turn; one takes the 10 by 2 rectangle to x
  // from 0 to 2 and y from -10 to 0.
  auto tb = warp::prepare_art(r, 2, false, false);  // (x, y) -> (y, -x)
  ASSERT_TRUE(tb);
  EXPECT_NEAR(tb->bounds.x0, 0, 1e-9);
  EXPECT_NEAR(tb->bounds.x1, 2, 1e-9);
  EXPECT_NEAR(tb->bounds.y0, -10, 1e-9);

  auto t = track::Track::from_polyline({{0, 0}, {50, 0}}, false);
  // Ten units of art cover a track of 50. So x = 5 lands at 25, but x = -1 lies before the art and
  // runs on at unit scale, giving -1 and not -5. Across the track, y = 3 is 2 away from y = 1.
  warp::TrackWarp w{&*t, warp::AlongMap::stretch(10, 0, 50), 0, 1, 1};
  EXPECT_NEAR(w.map_point(5, 1).x, 25, 1e-9);
  EXPECT_NEAR(w.map_point(-1, 1).x, -1, 1e-9);
  EXPECT_NEAR(w.map_point(5, 3).y, 2, 1e-9);

  std::vector<tindrel_geom::path::SubPath> out;
  // The call empties the point list it is given, so each case needs a fresh one. A length of 10 in
  // steps of 1.5 is 6.67, rounded up to 7 pieces and so 8 anchors.
  std::vector<Point> seg{{0, 0}, {10, 0}};
  warp::emit_polyline(seg, false, w, 1.5, out);
  EXPECT_TRUE(seg.empty());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].anchors.size(), 8u);  // 7 pieces
  // Only distance along the track calls for splitting; this segment is just as long but does not
  // advance in x, so it stays one piece.
  std::vector<Point> vert{{0, 0}, {0, 10}};
  warp::emit_polyline(vert, false, w, 1.5, out);
  EXPECT_EQ(out[1].anchors.size(), 2u);
  // Pieces per segment stay bounded whatever the step.
  std::vector<Point> long_seg{{0, 0}, {1e9, 0}};
  // 1e9 divided by 1e-9 would ask for 1e18 pieces; the cap of 4000 leaves 4001 anchors.
  warp::emit_polyline(long_seg, false, w, 1e-9, out);
  EXPECT_EQ(out[2].anchors.size(), 4001u);

  // Children that warp to nothing drop out; a container left without children is none.
  const warp::WarpParams prm{0.05, 1.5, 1.0};
  const nd::NodeRef path_child = nd::NodeRef::make(r);
  const nd::NodeRef symbol_child = nd::NodeRef::make(Node::make(0, nd::kind::Symbol{}));
  // The empty symbol is the child that warps to nothing. The last row uses one path node twice and
  // expects two results.
  struct Row {
    nd::Children children;
    std::size_t kept;
  } rows[] = {{{path_child, symbol_child}, 1}, {{symbol_child}, 0}, {{symbol_child, path_child, path_child}, 2}};
  for (const Row& row : rows) {
    const auto kept = warp::warp_children(row.children, w, prm);
    ASSERT_EQ(kept.size(), row.kept);
    for (const auto& k : kept) EXPECT_TRUE(std::holds_alternative<nd::kind::Path>(k->kind));
    EXPECT_EQ(warp::warp_node(Node::group(0, row.children), w, prm).has_value(), row.kept > 0);
  }
}

TEST(ArtBrush, StretchProportionalGuides) {
  ArtBrush a;  // the lens, 100 long
  // Stretching scales the two directions apart: the length goes from 100 to 300 to fit the track,
  // while the height follows only the factor 2.
  auto stretched = warp::art_brush(a, line({0, 0}, {300, 0}), 2.0);
  ASSERT_EQ(stretched.size(), 1u);
  auto bs = bounds(stretched[0]);
  EXPECT_NEAR(bs.x0, 0, 1e-6);
  EXPECT_NEAR(bs.x1, 300, 1e-6);
  const double lens_h = bounds(a.art).y1 - bounds(a.art).y0;
  EXPECT_NEAR(bs.y1 - bs.y0, 2 * lens_h, 0.05);

  // Proportional scaling uses the length ratio for both directions, 300 / 100 = 3, so the factor 2
  // plays no part in the height.
  a.scale.mode = ArtScale::Mode::Proportional;
  auto prop = warp::art_brush(a, line({0, 0}, {300, 0}), 2.0);
  ASSERT_EQ(prop.size(), 1u);
  EXPECT_NEAR(bounds(prop[0]).y1 - bounds(prop[0]).y0, 3 * lens_h, 0.05);

  // The second move starts a separate subpath, and each subpath gets its own copy of the art.
  CurvePath two = line({0, 0}, {100, 0});
  two.push_back(CurveElement::move_to({0, 50}));
  two.push_back(CurveElement::line_to({100, 50}));
  EXPECT_EQ(warp::art_brush(a, two, 1.0).size(), 2u);

  // The arrow's head keeps its 22 units at the end of a 200 track.
  ArtBrush arrow = std::get<ArtBrush>(defaults::default_brushes()[5].kind.v);
  auto drawn = warp::art_brush(arrow, line({0, 0}, {200, 0}), 1.0);
  ASSERT_EQ(drawn.size(), 1u);
  // The second child is the head. It fills 20 of the 22 units, from 180 to 200, with its front on
  // the track's end.
  const auto& head = *std::get<nd::kind::Group>(drawn[0].kind).children[1];
  auto hb = *head.geometric_bounds();
  EXPECT_NEAR(hb.x1 - hb.x0, 20, 1e-6);
  EXPECT_NEAR(hb.x1, 200, 1e-6);
}

TEST(Scatter, SpacingLimitAndSeed) {
  // A spacing of 160% gives the 6.4 step, so the default dot is 4 wide. The first copy sits half a
  // step in, and 64 / 6.4 makes 10.
  Scatter s;
  s.spacing = {160, 160};
  auto dots = warp::scatter_brush(s, line({0, 0}, {64, 0}), 1.0, std::nullopt, "d");
  ASSERT_EQ(dots.size(), 10u);  // every 6.4 from 3.2
  EXPECT_NEAR((bounds(dots[0]).x0 + bounds(dots[0]).x1) / 2, 3.2, 1e-9);
  // The track is shorter than one step but still gets a copy.
  EXPECT_EQ(warp::scatter_brush(s, line({0, 0}, {5, 0}), 1.0, std::nullopt, "d").size(), 1u);

  // Art without width gives the spacing almost nothing to scale, so on a track of a million units
  // the copy limit has to end the run.
  Scatter thin;
  thin.art = Node::path_with_appearance(0, tindrel_geom::path::line_path({0, 0}, {0, 1}), {});
  thin.spacing = {1, 1};
  EXPECT_EQ(warp::scatter_brush(thin, line({0, 0}, {1e6, 0}), 1.0, std::nullopt, "t").size(), warp::kMaxScatterCopies);

  // With real ranges the size, offset and rotation vary by copy, yet the seed text alone decides
  // the draw: "r" repeats, "q" differs.
  Scatter r;
  r.size = {50, 150};
  r.scatter = {-100, 100};
  r.rotation = {-180, 180};
  auto x = warp::scatter_brush(r, line({0, 0}, {300, 40}), 1.0, std::nullopt, "r");
  auto y = warp::scatter_brush(r, line({0, 0}, {300, 40}), 1.0, std::nullopt, "r");
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x[i], y[i]);
  EXPECT_TRUE(warp::scatter_brush(r, line({0, 0}, {300, 40}), 1.0, std::nullopt, "q") != x);

  Scatter empty;
  empty.art = Node::group(0, {});
  EXPECT_TRUE(warp::scatter_brush(empty, line({0, 0}, {100, 0}), 1.0, std::nullopt, "e").empty());
}

// Tints turn black into the stroke colour. Hue shift turns by the angle from key to stroke: red to
// blue is 240 degrees, so green at 120 lands on 360, which is red. The key colour itself maps to
// the stroke's exact bits, while other colours need a tolerance.
TEST(Colorize, Methods) {
  const Color red = Color::rgb(1, 0, 0);
  auto recolor = [&](Colorization c, Color o) {
    tindrel_doc::Paint p = tindrel_color::SolidPaint{o, {}, 1.0f};
    colorize_paint(p, c, Color::rgb(0, 0, 1));
    return std::get<tindrel_color::SolidPaint>(p).color;
  };
  tindrel_doc::Paint p = tindrel_color::SolidPaint{Color::rgb(0, 0, 0), {}, 1.0f};
  colorize_paint(p, Colorization::tints(), red);
  EXPECT_TRUE(std::get<tindrel_color::SolidPaint>(p).color.same_bits(red));
  auto hs = Colorization::hue_shift(red);
  EXPECT_TRUE(recolor(hs, red).same_bits(Color::rgb(0, 0, 1)));
  const Color g = recolor(hs, Color::rgb(0, 1, 0));
  EXPECT_NEAR(g.c[0], 1, 1e-5);
  EXPECT_NEAR(g.c[1], 0, 1e-5);
  EXPECT_NEAR(g.c[2], 0, 1e-5);
}

TEST(Colorize, TintedSymbolCopy) {
  const Node def = Node::path_with_appearance(0, tindrel_geom::path::rect_path({0, 0}, {1, 1}),
                                              solid_fill_appearance(Color::cmyk(0, 0, 0, 1)));
  // The instance has no path of its own; only its fill matters, as the colour for the copy.
  Node inst = Node::path_with_appearance(0, {}, solid_fill_appearance(Color::rgb(1, 0, 0)));
  const Node red = tinted_symbol_copy(def, inst);
  const auto& c = std::get<tindrel_color::SolidPaint>(tindrel_doc::appearance::last_fill(*red.appearance)->paint).color;
  EXPECT_TRUE(c.same_bits(Color::rgb(1, 0, 0)));
  // The definition keeps its own colour.
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(tindrel_doc::appearance::last_fill(*def.appearance)->paint).color.model,
            tindrel_color::ColorModel::Cmyk);
  // Without a fill there is no tint to apply, and the copy equals the definition.
  Node plain = Node::path_with_appearance(0, {}, {});
  EXPECT_EQ(tinted_symbol_copy(def, plain), def);
}

TEST(Dispatch, WidthColourAndBrushNames) {
  const auto& lib = defaults::default_brushes();
  const Brush& calli_brush = lib[0];
  auto st = solid_stroke(Color::rgb(1, 0, 0), 0);
  auto nodes = stroke_with_brush(calli_brush, line({0, 0}, {100, 0}), st);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_NEAR(bounds(nodes[0]).y1, 1.5, 1e-9);  // width 0 draws at factor 1
  // The 3 pt. brush reaches 1.5 from the path at factor 1, so a stroke width of 2.5 takes it to
  // 3.75.
  st.width = 2.5;
  EXPECT_NEAR(bounds(stroke_with_brush(calli_brush, line({0, 0}, {100, 0}), st)[0]).y1, 3.75, 1e-9);

  // Tapered stroke with tints: black art takes the stroke's red; a gradient stroke keeps the art's colours.
  auto art = stroke_with_brush(lib[4], line({0, 0}, {100, 0}), solid_stroke(Color::rgb(1, 0, 0), 1));
  ASSERT_EQ(art.size(), 1u);
  const auto* fill = tindrel_doc::appearance::last_fill(*art[0].appearance);
  ASSERT_TRUE(fill);
  EXPECT_TRUE(std::get<tindrel_color::SolidPaint>(fill->paint).color.same_bits(Color::rgb(1, 0, 0)));

  // Art carrying a brushed stroke comes back unbrushed.
  ArtBrush own;
  tindrel_doc::Appearance ap = solid_fill_appearance(Color::rgb(0, 0, 0));
  auto inner = solid_stroke(Color::rgb(0, 0, 0), 1);
  inner.brush = "Charcoal";
  ap.items.emplace_back(inner);
  own.art = Node::path_with_appearance(0, tindrel_geom::path::rect_path({0, 0}, {10, 2}), ap);
  EXPECT_TRUE(has_brushed_stroke(own.art));
  // The art's inner stroke names a brush. If that name survived into the output, the result would
  // itself ask for brushing again.
  auto out = stroke_with_brush(Brush{"own", {own}}, line({0, 0}, {50, 0}), tindrel_doc::StrokeLayer{});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(has_brushed_stroke(out[0]));
}

}  // namespace
