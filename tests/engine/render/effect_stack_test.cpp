// Live effects carried out while drawing: vector effects on paths, layers and symbols (held against
// librsvg drawing the shapes they make), a group's own layers, crop marks and tinted symbol copies
// (held against the engine's own expanded geometry), gradients laid along or across a stroke, and
// content repeated at tile-copy offsets.
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "engine/effects/crop_marks.hpp"
#include "engine/effects/group.hpp"
#include "engine/effects/node_expansion.hpp"
#include "engine/effects/revolve_expansion.hpp"
#include "engine/doc/text.hpp"
#include "fixtures.hpp"
#include "oracle.hpp"

namespace {

using namespace render_test;
using namespace tindrel_render;
namespace k = tindrel_doc::node::kind;

// Draws nodes whose look is worked out at render time and holds the pixels against a second
// source. Vector effects and stroke gradients are compared with SVG drawn by librsvg within a mean
// difference, while group, crop mark, revolve and text nodes must match their expanded geometry
// byte for byte. Other tests pass one RenderState through repeated area calls to see what is
// reused and what is made anew. The copy offset test skips pixels and reads the operations
// recorded in a RenderContext.
const std::string kGrow = R"({"offset": 5, "joins": "miter"})";

// The instance holds a name, not the artwork. The caller has to add a definition with that name to
// the document's symbols, otherwise the instance draws nothing.
NodeRef symbol_instance(std::uint64_t id, const std::string& name, Affine xf) {
  return NodeRef::make(Node::make(id, k::Symbol{xf, name}));
}

// The SVG text must describe the same picture as the document in the same units, since both are
// rendered over one area and scale.
struct Case {
  const char* what;
  Document doc;
  std::string svg;
};

TEST(EffectStack, VectorEffectsDrawLikeTheShapesTheyMake) {
  // An offset of 5 with miter joins keeps the corners square, so the box 20..40 becomes 15..45,
  // the 30 by 30 rectangle of the first SVG.
  const NodeRef grown = with_effects(rect(2, 20, 20, 40, 40, solid(1, 0, 0)), {effect("path.offsetPath", kGrow)});
  std::vector<Case> cases;
  cases.push_back({"node-level offset", doc_with({grown}),
                   "<rect x='15' y='15' width='30' height='30' fill='rgb(255,0,0)'/>"});
  {
    // The blue fill grows by its own effect, the red one above it stays.
    Appearance a = fill_only(solid(0, 0, 1));
    // The effect hangs on the fill, not the node, so it must reach the blue alone. Blue grows to
    // 15..45; red is pushed later, is drawn above it and stays at 20..40.
    std::get<FillLayer>(a.items[0]).effects.push_back(effect("path.offsetPath", kGrow));
    a.items.push_back(appearance::new_fill_layer(solid(1, 0, 0)));
    cases.push_back({"layer-level offset",
                     doc_with({path_node(2, tindrel_geom::path::rect_path({20, 20}, {40, 40}), a)}),
                     "<rect x='15' y='15' width='30' height='30' fill='rgb(0,0,255)'/>"
                     "<rect x='20' y='20' width='20' height='20' fill='rgb(255,0,0)'/>"});
  }
  {
    // A symbol placed at (10, 5) with the offset on the instance.
    Document d = doc_with({with_effects(symbol_instance(3, "sq", Affine::translate(10, 5)),
                                        {effect("path.offsetPath", kGrow)})});
    // The square 10..30 moves by (10, 5) to 20..40 across and 15..35 down, and the offset then
    // widens it to 15..45 and 10..40.
    d.symbols.push_back({"sq", rect(9, 10, 10, 30, 30, solid(0, 0.5f, 0))});
    cases.push_back({"symbol instance offset", std::move(d),
                     "<rect x='15' y='10' width='30' height='30' fill='rgb(0,128,0)'/>"});
  }
  for (const auto& c : cases) {
    const auto im = area(c.doc, 0, 0, 60, 60, 2, false);
    // The two renderers smooth edges differently, so the images are held to a small mean
    // difference instead of equality.
    EXPECT_LT(mean_diff(im.pixels, rsvg_area(c.svg, 0, 0, 60, 60, 2)), 0.25) << c.what;
  }
  // Culling and layers see the grown shape.
  const auto b = effect_bounds(*grown);
  ASSERT_TRUE(b);
  // These are the grown edges, 20 - 5 and 40 + 5, not those of the stored path.
  EXPECT_NEAR(b->x0, 15, 1e-6);
  EXPECT_NEAR(b->x1, 45, 1e-6);
}

// The document is built once and drawn twice with one state, so the node stays the same shared
// object. The second render has to find the first one's entry with its path unchanged.
TEST(EffectStack, EffectedPathsAreCachedPerSharedNode) {
  NodeRef r = with_effects(rect(2, 20, 20, 40, 40, solid(1, 0, 0)), {effect("path.offsetPath", kGrow)});
  Document d = doc_with({r});
  RenderState rs = new_renderer();
  area(d, 0, 0, 60, 60, 1, true, &rs);
  ASSERT_EQ(rs.effected_path_cache.entries.size(), 1u);
  const PathRef first = rs.effected_path_cache.entries.begin()->second.value.path;
  area(d, 0, 0, 60, 60, 1, true, &rs);
  EXPECT_EQ(rs.effected_path_cache.entries.begin()->second.value.path, first);
}

TEST(EffectStack, NodesDrawLikeTheirExpandedGeometry) {
  NodeRef g = group(5, {rect(6, 10, 10, 30, 30, solid(1, 0, 0)), rect(7, 25, 25, 50, 50, solid(0, 0, 1))});
  {
    // The appearance is edited in place through the group. These layers belong to the group as a
    // whole and come on top of what its two children paint for themselves.
    Appearance& a = g.make_mut().appearance.make_mut();
    a.items.push_back(appearance::new_fill_layer(solid(0, 0.6f, 0)));
    a.items.push_back(appearance::new_stroke_layer(solid(0, 0, 0), 2));
  }
  const NodeRef marked = with_effects(rect(2, 20, 20, 30, 30, solid(1, 0, 0)), {effect("cropMarks", "{}")});
  const NodeRef revolved = with_effects(
      path_node(3, tindrel_geom::path::path_data_from_sub_path(tindrel_geom::path::sub_path_from_points(
                       {Point{30, 5}, Point{40, 20}, Point{32, 45}}, false)),
                fill_only(solid(0.9f, 0.5f, 0.1f))),
      {effect("threeD.revolve", "{}")});
  CharStyle style;
  style.size = 24;
  const NodeRef text = with_effects(NodeRef::make(Node::make(4, k::Type{tindrel_doc::Box<TextObject>(
                                                                     text::new_point_text(5, 40, "Ab", style))})),
                                    {effect("path.offsetPath", R"({"offset": 1, "joins": "round"})")});
  // Runs the node effects first and the group effects on their result. If the second step has
  // nothing to expand, the first result stands; if the first makes nothing, the empty result is
  // returned and the row fails its assertion.
  auto revolve_expansion = [](const Node& n) -> std::optional<Node> {
    auto r = tindrel_effects::apply_effects(n);
    if (!r) return r;
    auto e = tindrel_effects::expand_group_effects(*r);
    return e ? e : r;
  };
  const struct {
    const char* what;
    NodeRef node;
    std::optional<Node> expanded;
  } rows[] = {
      {"a group's own fill and stroke", g, tindrel_effects::expand_group_effects(*g)},
      {"crop marks", marked, tindrel_effects::apply_crop_marks(*marked)},
      {"revolve", revolved, revolve_expansion(*revolved)},
      {"text with a vector effect", text, tindrel_effects::expand_node_effects(*text, nullptr)},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(r.expanded) << r.what;
    // Makes sure the left side really goes through effects at draw time; a node without them would
    // compare equal without testing anything.
    ASSERT_TRUE(needs_render_time_effects(*r.node) || has_visible_effects(*r.node)) << r.what;
    const RgbaImage ours = area(doc_with({r.node}), 0, 0, 60, 60, 2, true);
    const RgbaImage theirs = area(doc_with({NodeRef::make(*r.expanded)}), 0, 0, 60, 60, 2, true);
    EXPECT_EQ(ours.pixels, theirs.pixels) << r.what;
    // Two blank images would also be equal, so the result must differ from an empty page as well.
    EXPECT_NE(ours.pixels, area(doc_with({}), 0, 0, 60, 60, 2, true).pixels) << r.what;
  }
  // The group's green fill covers its content; its black stroke runs round it.
  const RgbaImage im = area(doc_with({g}), 0, 0, 60, 60, 2, true);
  // Pixels are twice the document units here. Pixel 40 is document 20, inside the first child,
  // where green 0.6 x 255 = 153 hides its red. Pixel 20 is document 10, on the 2-wide stroke along
  // its edge, and pixel 110 is document 55, beyond both children.
  EXPECT_EQ(px(im, 40, 40), (std::array<int, 4>{0, 153, 0, 255}));
  EXPECT_EQ(px(im, 20, 20), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(px(im, 110, 110), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(EffectStack, CropMarksAreDrawnOutsideTheNode) {
  NodeRef r = with_effects(rect(2, 40, 40, 60, 60, solid(1, 0, 0)), {effect("cropMarks", "{}")});
  const RgbaImage im = area(doc_with({r}), 0, 0, 100, 100, 1, true);
  EXPECT_EQ(px(im, 50, 50), (std::array<int, 4>{255, 0, 0, 255}));
  int inked = 0;  // (thin) mark pixels outside the node's own box
  // The band 38..62 leaves two pixels around the square, so its own edge is not counted. Red and
  // paper both have a red channel of 255, which means a value below 230 can only come from a dark
  // mark, even a smoothed one.
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 100; ++x)
      if ((x < 38 || x > 62 || y < 38 || y > 62) && px(im, x, y)[0] < 230) ++inked;
  EXPECT_GT(inked, 20);
  const auto b = effect_bounds(*r);
  ASSERT_TRUE(b);
  EXPECT_LT(b->x0, 40);
  EXPECT_GT(b->y1, 60);
}

TEST(EffectStack, SymbolCopiesAreTintedByTheInstanceFill) {
  // Black and white artwork, tinted halfway toward red by the instance's fill.
  NodeRef art = group(9, {rect(10, 0, 0, 10, 10, solid(0, 0, 0)), rect(11, 10, 0, 20, 10, solid(1, 1, 1))});
  Appearance tint = fill_only(solid(1, 0, 0));
  std::get<FillLayer>(tint.items[0]).opacity = 0.5f;
  NodeRef plain = symbol_instance(3, "art", Affine::translate(10, 10));
  plain.make_mut().appearance = tl::Arc<Appearance>::make(tint);
  NodeRef shadowed = with_effects(symbol_instance(4, "art", Affine::translate(10, 40)),
                                  {effect("stylize.dropShadow", R"({"x": 0, "y": 15, "blur": 0, "opacity": 100})")});
  // Assigning the items alone leaves the rest of the appearance as it was, where replacing it
  // whole, as for the plain copy, would not.
  shadowed.make_mut().appearance.make_mut().items = tint.items;
  NodeRef missing = with_effects(symbol_instance(5, "none", Affine::translate(60, 60)),
                                 {effect("stylize.dropShadow", R"({"x": 3, "y": 3, "blur": 0, "opacity": 100})")});
  Document d = doc_with({plain, shadowed, missing});
  d.symbols.push_back({"art", art});
  const RgbaImage im = area(d, 0, 0, 100, 100, 1, true);
  // Half opacity lands on 127.5, which may round either way, so a channel may be off by one.
  auto near = [](std::array<int, 4> got, std::array<int, 4> want) {
    for (int i = 0; i < 4; ++i)
      if (std::abs(got[i] - want[i]) > 1) return false;
    return true;
  };
  // Row 15 crosses the plain copy (10..20) and row 45 the shadowed one (40..50). Halfway to red,
  // black becomes 128, 0, 0 and white 255, 128, 128.
  for (std::uint32_t y : {15u, 45u}) {
    EXPECT_TRUE(near(px(im, 15, y), {128, 0, 0, 255})) << y;
    EXPECT_TRUE(near(px(im, 25, y), {255, 128, 128, 255})) << y;
  }
  // The copy at 40..50 throws its shadow 15 lower, to 55..65, so row 60 holds shadow and no
  // artwork.
  EXPECT_EQ(px(im, 15, 60), (std::array<int, 4>{0, 0, 0, 255}));  // the drop shadow of the tinted copy
  for (std::uint32_t y = 55; y < 100; ++y)  // a missing symbol draws nothing, shadow included
    EXPECT_EQ(px(im, 70, y), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(EffectStack, AnEditedDefinitionIsDrawnAnew) {
  NodeRef inst = with_effects(symbol_instance(3, "sq", Affine::translate(0, 0)),
                              {effect("stylize.dropShadow", R"({"x": 10, "y": 10, "blur": 0, "opacity": 100})")});
  Document d = doc_with({inst});
  d.symbols.push_back({"sq", rect(9, 10, 10, 30, 30, solid(1, 0, 0))});
  RenderState rs = new_renderer();
  EXPECT_EQ(px(area(d, 0, 0, 60, 60, 1, true, &rs), 20, 20), (std::array<int, 4>{255, 0, 0, 255}));
  // The instance node keeps its identity while its definition changes. A cached image found by the
  // instance alone would still show the red square, so the lookup must notice the new artwork.
  d.symbols.front().art = rect(9, 10, 10, 30, 30, solid(0, 0, 1));  // the instance itself is unchanged
  const RgbaImage im = area(d, 0, 0, 60, 60, 1, true, &rs);
  EXPECT_EQ(px(im, 20, 20), (std::array<int, 4>{0, 0, 255, 255}));
  // Document (35, 35) is outside the square 10..30 but inside its shadow 20..40.
  EXPECT_EQ(px(im, 35, 35), (std::array<int, 4>{0, 0, 0, 255}));
}

tindrel_color::GradientPaint black_to_white() {
  tindrel_color::GradientPaint g;
  g.gradient.kind = tindrel_color::GradientKind::Linear;
  g.gradient.stops = {{0.0f, Color::rgb(0, 0, 0), 1.0f, 0.5f, {}, 1.0f}, {1.0f, Color::rgb(1, 1, 1), 1.0f, 0.5f, {}, 1.0f}};
  // This vertical axis does not decide the stroke tests: in Along and Across mode the ramp is
  // expected to follow the stroke's own length or width.
  g.geom = tindrel_color::GradientGeom{{0, 0}, {0, 100}, 1.0, std::nullopt};
  return g;
}

Document gradient_stroke(StrokeGradientMode mode, const PathData& path) {
  Appearance a;
  StrokeLayer s = appearance::new_stroke_layer(black_to_white(), 20);
  // Butt caps end the stroke exactly at the path's ends. With a width of 20, the line from (10,
  // 30) to (90, 30) then covers just the rectangle 10..90 by 20..40 used in the SVG.
  s.cap = LineCap::Butt;
  s.gradient_mode = mode;
  a.items.push_back(s);
  return doc_with({path_node(2, path, a)});
}

TEST(StrokeGradients, AlongAndAcrossMatchLibrsvg) {
  const PathData line = tindrel_geom::path::path_data_from_sub_path(
      tindrel_geom::path::sub_path_from_points({Point{10, 30}, Point{90, 30}}, false));
  const std::string stops = "<stop offset='0' stop-color='rgb(0,0,0)'/><stop offset='1' stop-color='rgb(255,255,255)'/>";
  // The two references share stops and rectangle and differ in the gradient axis alone: 10 to 90
  // over the length, 20 to 40 over the width.
  auto svg = [&](const std::string& axis) {
    return "<defs><linearGradient id='g' gradientUnits='userSpaceOnUse' " + axis + ">" + stops +
           "</linearGradient></defs><rect x='10' y='20' width='80' height='20' fill='url(#g)'/>";
  };
  const std::string along = svg("x1='10' y1='0' x2='90' y2='0'");
  const std::string across = svg("x1='0' y1='20' x2='0' y2='40'");
  RenderState rs = new_renderer();
  const auto a = area(gradient_stroke(StrokeGradientMode::Along, line), 0, 0, 100, 60, 2, false, &rs);
  EXPECT_LT(mean_diff(a.pixels, rsvg_area(along, 0, 0, 100, 60, 2)), 0.5);
  // One gradient stroke leaves a single entry in the state's cell cache.
  EXPECT_EQ(rs.stroke_cell_cache.entries.size(), 1u);
  const auto c = area(gradient_stroke(StrokeGradientMode::Across, line), 0, 0, 100, 60, 2, false);
  EXPECT_LT(mean_diff(c.pixels, rsvg_area(across, 0, 0, 100, 60, 2)), 0.5);
  // Laid out the other way the difference is plain.
  EXPECT_GT(mean_diff(c.pixels, rsvg_area(along, 0, 0, 100, 60, 2)), 5.0);
}

TEST(StrokeGradients, AlongFollowsTheBends) {
  // Down, then right: the colour at the end of each leg follows the distance walked.
  const PathData bent = tindrel_geom::path::path_data_from_sub_path(
      tindrel_geom::path::sub_path_from_points({Point{20, 0}, Point{20, 50}, Point{70, 50}}, false));
  const auto im = area(gradient_stroke(StrokeGradientMode::Along, bent), 0, 0, 100, 70, 1, true);
  // The path is 50 + 50 = 100 units long, so a distance reads as a percentage. The samples lie
  // about 2, 45 and 48 + 50 = 98 units along, giving roughly 5, 115 and 250.
  const int start = px(im, 20, 2)[0], corner = px(im, 20, 45)[0], end = px(im, 68, 50)[0];
  EXPECT_LT(start, 20);
  EXPECT_NEAR(corner, 0.45 * 255, 20);
  EXPECT_GT(end, 235);
  // Halfway along the second leg the distance is 75, so the grey must still be darker than at the
  // end.
  EXPECT_LT(px(im, 45, 50)[0], end);
}

TEST(CopyOffsets, EachCopyIsDrawnMovedByItsOffset) {
  NodeRef r = rect(2, 10, 10, 20, 20, solid(0, 0, 1));
  Document d = doc_with({});
  RenderOptions o = area_options(false);
  RenderState rs = new_renderer();
  RenderContext ctx(100, 60, 0);
  // The view of 50 by 30 units at scale 2 fills the 100 by 60 context. The document is empty,
  // since the node is passed straight to the draw call.
  const DrawState ds{{0, 0, 50, 30}, Affine::scale(2, 2), 0.5, &d, &o, 0, false};
  draw_at_copy_offsets({Point{0, 0}, Point{30, 5}}, {r}, rs, ctx, ds);
  std::vector<Rect> boxes;
  // Other recorded operations are passed over; the two fills left are in the order of the offsets.
  for (const auto& op : ctx.ops())
    if (op.kind == raster::OpKind::Fill) boxes.push_back(op.device_bounds);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NEAR(boxes[1].x0 - boxes[0].x0, 60, 1e-6);  // 30 document units at scale 2
  EXPECT_NEAR(boxes[1].y0 - boxes[0].y0, 10, 1e-6);
}

}  // namespace
