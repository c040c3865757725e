// Node drawing: compositing strategies, fills and strokes, knockout groups, masks, guides, symbols,
// template layers, isolation.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"

namespace {

using namespace render_test;
using namespace tindrel_render;
namespace k = tindrel_doc::node::kind;

// Everything one direct draw call needs: a document, default-built renderer state and a 40 by 40
// recording context. The document is the first member so that Canvas c{doc} fills it and leaves
// the rest to the initializers below. Tests draw through it and then count the recorded operations
// instead of reading pixels.
struct Canvas {
  Document doc;
  RenderOptions options = area_options(false);
  RenderState rs = new_renderer();
  RenderContext ctx{40, 40, 0};
  // The returned state points at this canvas's own doc and options, so it must not outlive the
  // canvas. It covers the whole 40 by 40 area with opacity 1.
  DrawState ds() const {
    return DrawState{{0, 0, 40, 40}, {}, 1.0, &doc, &options, 0, false};
  }
  // Counts operations painted with an image, which is how a captured or composited bitmap shows up
  // in the recording. Operations without a paint are passed over before the variant is looked at.
  std::size_t image_fills() const {
    std::size_t n = 0;
    for (const auto& op : ctx.ops())
      if (op.paint && std::holds_alternative<raster::ImagePaint>(op.paint->paint)) ++n;
    return n;
  }
};

// The group's opacity needs a layer, but children with normal blending can be drawn straight into
// it. The expected record is one push, one fill for each rectangle and no bitmap composite.
TEST(Layers, HalfOpaqueGroupOfNormalChildrenIsOneRasterLayer) {
  NodeRef g = group(5, {rect(6, 0, 0, 10, 10, solid(1, 0, 0)), rect(7, 5, 5, 15, 15, solid(0, 1, 0))});
  g.make_mut().opacity = 0.5f;
  Canvas c{doc_with({g})};
  draw_shared_node(c.rs, c.ctx, c.ds(), g);
  EXPECT_EQ(c.ctx.count(raster::OpKind::PushLayer), 1u);
  EXPECT_EQ(c.image_fills(), 0u);
  EXPECT_EQ(c.ctx.count(raster::OpKind::Fill), 2u);
}

TEST(Layers, FillOpacityBelowOnePushesOneLayer) {
  // 0.999 sits just under 1 to pin the limit at exactly 1: nearly opaque is not rounded up to
  // opaque, so the layer is still pushed.
  for (float op : {1.0f, 0.999f}) {
    NodeRef r = rect(2, 0, 0, 10, 10, solid(1, 0, 0));
    std::get<FillLayer>(r.make_mut().appearance.make_mut().items[0]).opacity = op;
    Canvas c{doc_with({r})};
    draw_shared_node(c.rs, c.ctx, c.ds(), r);
    EXPECT_EQ(c.ctx.count(raster::OpKind::PushLayer), op < 1.0f ? 1u : 0u);
  }
}

TEST(Layers, NonIsolatedBlendingGroupIsDrawnOnItsBackdrop) {
  NodeRef child = rect(6, 0, 0, 20, 20, solid(0.5f, 0.5f, 1));
  child.make_mut().blend = BlendMode::Multiply;
  NodeRef g = group(5, {child});
  // Without isolation the child multiplies with the page behind the group. In an isolated group it
  // would meet an empty backdrop and keep its own colour.
  g.make_mut().isolate = false;
  NodeRef g2 = group(8, {child});
  const Document with_group = doc_with({rect(2, 0, 0, 40, 40, solid(1, 0.5f, 0.5f)), g});
  Canvas c{with_group};
  // Asks for a blending layer directly, with the child as its content, so that the recorded
  // operations show which strategy draw_layer picks.
  LayerRequest req;
  req.blends = true;
  draw_layer(c.rs, c.ctx, c.ds(), req, [&](RenderState& r, RenderContext& x, const DrawState& d) {
    draw_shared_node(r, x, d, child);
  });
  EXPECT_GE(c.image_fills(), 2u);  // the captured canvas, then the composite
  // The grouped page must match the same page with the child placed directly on the layer, because
  // a non-isolated group at full opacity should leave no trace in the pixels.
  const auto a = area(with_group, 0, 0, 40, 40, 1, false);
  const auto b = area(doc_with({rect(2, 0, 0, 40, 40, solid(1, 0.5f, 0.5f)), child}), 0, 0, 40, 40, 1, false);
  EXPECT_EQ(px(a, 10, 10), px(b, 10, 10));
  // Multiply works per channel: (1, 0.5, 0.5) times (0.5, 0.5, 1) is (0.5, 0.25, 0.5), which is
  // 128, 64, 128 in bytes.
  EXPECT_EQ(px(a, 10, 10), (std::array<int, 4>{128, 64, 128, 255}));
}

// A child that blends with its backdrop inside a clip group (with and without a mask of its own):
// the backdrop is captured with the clip open, and the clip holds again afterwards.
TEST(Layers, BlendingChildOfAClipGroupDrawsOnItsBackdrop) {
  for (const bool masked : {false, true}) {
    SCOPED_TRACE(masked);
    NodeRef child = rect(6, 0, 0, 40, 40, solid(0.5f, 0.5f, 1));
    child.make_mut().blend = BlendMode::Multiply;
    // The mask is white over the full page, so it hides nothing and both passes expect the same
    // pixels. It only sends the child through the masked drawing path.
    if (masked) {
      node::OpacityMask m;
      m.art = rect(9, 0, 0, 40, 40, solid(1, 1, 1));
      node::ExtrasEdit(child.make_mut())->mask = Box<node::OpacityMask>(m);
    }
    // The clip outline has an empty appearance, so it limits its sibling to the square from 10 to
    // 30 without painting anything itself.
    Node clip = Node::path_with_appearance(7, tindrel_geom::path::rect_path({10, 10}, {30, 30}), Appearance{});
    std::get<node::kind::Path>(clip.kind).clipping = true;
    NodeRef g = NodeRef::make(Node::make(5, node::kind::Group{true, {NodeRef::make(std::move(clip)), child}}));
    // The black rectangle at the lower left lies outside the clip square and comes after the
    // group. It can only appear if the group's clip has been closed again by then.
    const Document d = doc_with({rect(2, 0, 0, 40, 40, solid(1, 0.5f, 0.5f)), g, rect(3, 0, 36, 4, 40, solid(0, 0, 0))});
    RenderState rs = new_renderer();
    // Declared with a placeholder error outside the macro, so the result assigned inside
    // ASSERT_NO_THROW can still be read by the checks below.
    std::expected<RgbaImage, RenderError> im = std::unexpected(RenderError{});
    ASSERT_NO_THROW(im = draw_document_area(rs, d, 0, 0, 40, 40, 1, false));
    ASSERT_TRUE(im) << im.error().message();
    EXPECT_EQ(px(*im, 20, 20), (std::array<int, 4>{128, 64, 128, 255}));
    // Outside the clip square the multiplied child must not reach, so the plain backdrop (1, 0.5,
    // 0.5) remains.
    EXPECT_EQ(px(*im, 5, 5), (std::array<int, 4>{255, 128, 128, 255}));
    EXPECT_EQ(px(*im, 2, 38), (std::array<int, 4>{0, 0, 0, 255}));  // drawn after the group, unclipped
  }
}

// A render that breaks off with an exception ends as an error, and the state renders again.
TEST(Layers, FaultBecomesAnErrorAndTheStateRendersAgain) {
  RenderState rs = new_renderer();
  // Stands for layers still counted as open when a render breaks off. guarded_render has to bring
  // the depth back to 0, or the next render would start at the wrong depth.
  rs.layer_depth = 3;
  // The return type is written out because the body only throws; without it the lambda would be
  // deduced as returning void.
  const auto failed = guarded_render(rs, [&]() -> std::expected<RgbaImage, RenderError> {
    throw std::logic_error("render context: pop without a pushed layer");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "the render failed: render context: pop without a pushed layer");
  EXPECT_EQ(rs.layer_depth, 0u);
  // The same state object is used again on purpose: a fresh renderer would not show that the
  // failed run left nothing behind.
  const auto again = draw_document_area(rs, doc_with({rect(2, 0, 0, 10, 10, solid(1, 0, 0))}), 0, 0, 10, 10, 1, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(px(*again, 5, 5), (std::array<int, 4>{255, 0, 0, 255}));
}

// The two pixels are the ends of the alpha range. Where the content is opaque, the composite
// colour comes back unchanged and the grey backdrop plays no part. Where the content's alpha is 0,
// no colour can be recovered and the result is all zero.
TEST(Layers, RemoveBackdropEdges) {
  raster::Pixmap comp{2, 1, {200, 100, 50, 255, 10, 10, 10, 0}}, content{2, 1, {0, 0, 0, 255, 0, 0, 0, 0}},
      back{2, 1, {90, 90, 90, 255, 90, 90, 90, 255}};
  const auto out = remove_backdrop(comp, content, back);
  EXPECT_EQ(out->rgba, (std::vector<std::uint8_t>{200, 100, 50, 255, 0, 0, 0, 0}));
}

// A width of 0 is the thinnest line the device draws (one device pixel), as in PDF.
TEST(Strokes, WidthZeroDrawsAHairlineNoPaintDrawsNothingThinStrokeStillDrawn) {
  auto node_with = [](double w, tindrel_color::Paint p) {
    Appearance a;
    a.items.push_back(appearance::new_stroke_layer(std::move(p), w));
    return path_node(2, tindrel_geom::path::line_path({5, 20}, {35, 20}), a);
  };
  // A stroke reaches the context as a Fill operation, so fills counts drawn strokes here. A
  // missing paint gives 0 even at width 2, while widths 0 and 0.01 each give 1.
  for (const auto& [w, paint, fills] : {std::tuple{0.0, solid(0, 0, 0), 1u}, std::tuple{2.0, tindrel_color::Paint{}, 0u},
                                        std::tuple{0.01, solid(0, 0, 0), 1u}}) {
    NodeRef n = node_with(w, paint);
    Canvas c{doc_with({n})};
    draw_shared_node(c.rs, c.ctx, c.ds(), n);
    EXPECT_EQ(c.ctx.count(raster::OpKind::Fill), fills);
  }
  const auto im = area(doc_with({node_with(0.01, solid(0, 0, 0))}), 0, 0, 40, 40, 1, false);
  // The line runs along y = 20, the border between rows 19 and 20, so its coverage is split and
  // the two alphas are added. True coverage of a 0.01 wide line would be about 3 of 255; a sum
  // above 60 shows it is thickened to stay visible.
  EXPECT_GT(px(im, 20, 20)[3] + px(im, 20, 19)[3], 60);
  // The hairline covers one pixel's height at every scale: at 1x and at 4x.
  for (const double scale : {1.0, 4.0}) {
    const auto hair = area(doc_with({node_with(0.0, solid(0, 0, 0))}), 0, 0, 40, 40, scale, false);
    int cover = 0;
    // Adds up the alpha down one column through the line. One fully covered pixel is 255, so the
    // bounds 200 and 330 allow for rounding and split rows. A line that grew with the scale would
    // give about 1020 at 4x.
    for (int y = 0; y < int(40 * scale); ++y) cover += px(hair, int(20 * scale), y)[3];
    EXPECT_GT(cover, 200) << scale;
    EXPECT_LT(cover, 330) << scale;
  }
}

TEST(Strokes, DrawPathAppearanceTestsTheMappedBoxOfThePath) {
  // The points (8e9, 0), (0, 8e9) and (0, 0) turned by 45 degrees all stay within 1e10 of the
  // origin; their box's corner (8e9, 8e9) lands at (0, 1.13e10) and the path is not drawn.
  const double c = std::sqrt(0.5);
  const Affine turn{c, c, -c, c, 0, 0};
  struct Row {
    double far;
    Affine t;
    std::size_t fills;
  };
  // The limit applies to each coordinate, not to the distance from the origin: unturned, the
  // corner (8e9, 8e9) is 1.13e10 away and is still drawn. At 6e9 the turned corner lands at about
  // 8.5e9 and passes. At 2e10 the points exceed the limit without any turn.
  for (const auto& [far, t, fills] :
       {Row{8e9, turn, 0u}, Row{8e9, Affine{}, 1u}, Row{6e9, turn, 1u}, Row{2e10, Affine{}, 0u}}) {
    const auto d = tindrel_geom::path::path_data_from_sub_path(
        tindrel_geom::path::sub_path_from_points({Point{far, 0}, Point{0, far}, Point{0, 0}}, true));
    NodeRef n = path_node(2, d, fill_only(solid(0, 0, 0)));
    Canvas cv{doc_with({n})};
    DrawState ds = cv.ds();
    ds.transform = t;
    draw_path_appearance(cv.rs, cv.ctx, ds, *n, tindrel_geom::path::path_data_to_curve_path(d), FillRule::NonZero);
    EXPECT_EQ(cv.ctx.count(raster::OpKind::Fill), fills) << far;
  }
}

// The square's left edge is at x = 10 and the stroke is 4 wide, so an inside stroke covers x from
// 10 to 14 and an outside one from 6 to 10. A centred stroke would cover 8 to 12, which is why
// pixel 8 must be empty for the inside case.
TEST(Strokes, InsideAndOutsideAlignment) {
  auto boxed = [](StrokeAlign al) {
    Appearance a;
    a.items.push_back(appearance::new_fill_layer(solid(0, 0, 1)));
    auto s = appearance::new_stroke_layer(solid(1, 0, 0), 4);
    s.align = al;
    a.items.push_back(s);
    return doc_with({path_node(2, tindrel_geom::path::rect_path({10, 10}, {30, 30}), a)});
  };
  const auto in = area(boxed(StrokeAlign::Inside), 0, 0, 40, 40, 1, false);
  const auto out = area(boxed(StrokeAlign::Outside), 0, 0, 40, 40, 1, false);
  EXPECT_EQ(px(in, 12, 20), (std::array<int, 4>{255, 0, 0, 255}));  // inside the edge
  EXPECT_EQ(px(in, 8, 20)[3], 0);
  EXPECT_EQ(px(out, 8, 20), (std::array<int, 4>{255, 0, 0, 255}));  // outside the edge
  EXPECT_EQ(px(out, 12, 20), (std::array<int, 4>{0, 0, 255, 255}));  // the fill stays
}

TEST(Knockout, OverlapShowsOnlyTheUpperShape) {
  NodeRef lower = rect(6, 0, 0, 20, 20, solid(1, 0, 0)), upper = rect(7, 10, 0, 30, 20, solid(0, 0, 1));
  lower.make_mut().opacity = 0.5f;
  upper.make_mut().opacity = 0.5f;
  NodeRef g = group(5, {lower, upper});
  g.make_mut().knockout = node::KnockoutMode::on;
  const auto im = area(doc_with({g}), 0, 0, 40, 40, 1, false);
  // Pixels hold premultiplied colour, so half-opaque blue reads 0, 0, 128, 128. In the overlap the
  // upper shape removes the lower one completely, although it is itself only half opaque.
  EXPECT_EQ(px(im, 15, 10), (std::array<int, 4>{0, 0, 128, 128}));
  EXPECT_EQ(px(im, 5, 10), (std::array<int, 4>{128, 0, 0, 128}));
  upper.make_mut().knockout_shape = true;
  // The group holds its own reference to the child, so the changed node is put back into the child
  // list before the second render.
  std::get<k::Group>(g.make_mut().kind).children[1] = upper;
  const auto shaped = area(doc_with({g}), 0, 0, 40, 40, 1, false);
  // With knockout_shape the upper node's opacity counts as its shape, so it removes only half of
  // what lies below. Red falls from 128 to 64, blue adds 128, and alpha becomes 64 + 128 = 192.
  EXPECT_EQ(px(shaped, 15, 10), (std::array<int, 4>{64, 0, 128, 192}));
}

// The mask art is a white square from 10 to 20 on a larger green rectangle, so (15, 15) tests the
// art itself and (2, 2) the area around it.
TEST(Masks, WhiteRectangleMask) {
  auto masked = [](bool clip, bool invert) {
    NodeRef n = rect(2, 0, 0, 40, 40, solid(0, 1, 0));
    node::OpacityMask m;
    m.art = rect(9, 10, 10, 20, 20, solid(1, 1, 1));
    m.clip = clip;
    m.invert = invert;
    node::ExtrasEdit(n.make_mut())->mask = Box<node::OpacityMask>(m);
    return area(doc_with({n}), 0, 0, 40, 40, 1, false);
  };
  const auto plain = masked(false, false), clipped = masked(true, false), inverted = masked(false, true);
  // Without clip, the area outside the mask art counts as fully visible, so a white mask changes
  // nothing anywhere.
  EXPECT_EQ(px(plain, 2, 2), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(px(plain, 15, 15), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(px(clipped, 15, 15), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(px(clipped, 2, 2)[3], 0);
  EXPECT_EQ(px(inverted, 15, 15)[3], 0);
  // Inversion also reaches the area outside the art: it counts as white when clip is off, so it
  // turns to hidden just like the square.
  EXPECT_EQ(px(inverted, 2, 2)[3], 0);
  node::OpacityMask m;
  // One opaque mid-grey pixel under default mask settings gives a mask value equal to its grey
  // level.
  EXPECT_EQ(mask_from_pixels({128, 128, 128, 255}, m), (std::vector<std::uint8_t>{128}));
}

TEST(Kinds, GuidesSymbolsAndTemplates) {
  // The half coordinate 20.5 centres a one-pixel line on row 20, so the colour check below reads a
  // fully covered pixel.
  NodeRef guide = path_node(2, tindrel_geom::path::line_path({0, 20.5}, {40, 20.5}), Appearance{});
  std::get<k::Path>(guide.make_mut().kind).guide = true;
  Document d = doc_with({guide});
  EXPECT_EQ(px(area(d, 0, 0, 40, 40, 1, false), 20, 20)[3], 0);  // output view
  RenderState rs = new_renderer();
  RenderOptions o = area_options(false);
  o.output_view = false;
  auto im = render_document_pixels(rs, d, 40, 40, {}, o);
  ASSERT_TRUE(im);
  EXPECT_EQ(px(*im, 20, 20), (std::array<int, 4>{74, 216, 255, 255}));

  // The first instance moves its art 20 to the right. The second names a symbol that is not
  // defined and must draw nothing without failing the render.
  Document s = doc_with({NodeRef::make(Node::make(3, k::Symbol{tindrel_geom::Affine::translate(20, 0), "box"})),
                         NodeRef::make(Node::make(4, k::Symbol{{}, "missing"}))});
  NodeRef art = rect(9, 0, 0, 10, 10, solid(1, 0, 0));
  // The symbol's own art is hidden, yet its instance must still be painted: an instance does not
  // follow the visibility of the definition's root node.
  art.make_mut().visible = false;
  s.symbols.push_back(SymbolDef{"box", art});
  const auto sym = area(s, 0, 0, 40, 40, 1, false);
  EXPECT_EQ(px(sym, 25, 5), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(sym, 5, 5)[3], 0);

  Document t = doc_with({rect(2, 0, 0, 10, 10, solid(0, 0, 0))});
  std::get<k::Layer>(t.layers.front().make_mut().kind).template_ = true;
  EXPECT_EQ(px(area(t, 0, 0, 40, 40, 1, false), 5, 5)[3], 0);  // output view leaves templates out
  o.output_view = false;
  auto tim = render_document_pixels(rs, t, 40, 40, {}, o);
  // Outside the output view a template layer is shown dimmed, here as black at half alpha.
  EXPECT_EQ(px(*tim, 5, 5), (std::array<int, 4>{0, 0, 0, 128}));
}

// The offscreen node render and the pattern tiles draw with the area render's options (output
// view): a guide in a placed document's content or in a pattern's art paints nothing there.
TEST(Kinds, OffscreenRendersLeaveGuidesOut) {
  // At y = 7.5 a drawn guide would fill row 7, the row both the node render and the pattern checks
  // look at.
  NodeRef guide = path_node(2, tindrel_geom::path::line_path({0, 7.5}, {40, 7.5}), Appearance{});
  std::get<k::Path>(guide.make_mut().kind).guide = true;
  Document d = doc_with({guide}, 40, 40);
  RenderState rs = new_renderer();
  const auto node = render_node_pixels(rs, d, guide, 40, 40, tindrel_geom::Affine{});
  ASSERT_TRUE(node);
  EXPECT_EQ(px(*node, 20, 7)[3], 0);

  Document p = doc_with({rect(10, 0, 0, 40, 40, tindrel_color::PatternPaint{"lines", {}})}, 40, 40);
  PatternDef def;
  def.name = "lines";
  // The red square shares the tile with the guide so that (2, 2) proves the tile was painted at
  // all. Otherwise the empty pixels would also pass if the pattern were not drawn.
  def.art = {guide, rect(1, 0, 0, 5, 5, solid(1, 0, 0))};
  def.tile_min = {0, 0};
  def.tile_max = {10, 10};
  p.patterns.push_back(def);
  const auto im = area(p, 0, 0, 40, 40, 1.0, false);
  EXPECT_EQ(px(im, 2, 2), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(im, 7, 7)[3], 0);
  // Pixel (17, 17) is (7, 7) in the tile one step right and down, so the guide must be absent from
  // repeated tiles as well.
  EXPECT_EQ(px(im, 17, 17)[3], 0);
}

TEST(Kinds, ClipGroupStrokeAboveFillBelow) {
  Appearance clip_look;
  clip_look.items.push_back(appearance::new_fill_layer(solid(0, 0, 1)));
  clip_look.items.push_back(appearance::new_stroke_layer(solid(1, 0, 0), 2));
  NodeRef clip = path_node(3, tindrel_geom::path::rect_path({10, 10}, {30, 30}), clip_look);
  NodeRef content = rect(4, 0, 0, 20, 40, solid(0, 1, 0));
  NodeRef g = group(2, {clip, content});
  // The group's clip flag makes its first child the clipping path. That child keeps its own look,
  // which is split around the content: fill first, then the content, then the stroke.
  std::get<k::Group>(g.make_mut().kind).clip = true;
  const auto im = area(doc_with({g}), 0, 0, 40, 40, 1, false);
  EXPECT_EQ(px(im, 15, 20), (std::array<int, 4>{0, 255, 0, 255}));  // content over the fill
  EXPECT_EQ(px(im, 25, 20), (std::array<int, 4>{0, 0, 255, 255}));  // fill where no content
  EXPECT_EQ(px(im, 5, 20)[3], 0);                                     // clipped away
  // The 2 wide stroke on the edge y = 10 covers rows 9 and 10. Content also reaches this pixel, so
  // red here shows that the stroke comes after it.
  EXPECT_EQ(px(im, 15, 10), (std::array<int, 4>{255, 0, 0, 255}));  // the stroke on top
}

// The clipping node paints its own fill (under the content) and stroke (over it) whether it is a
// path, a compound path or text.
TEST(Kinds, ClipNodeOfEveryPaintedKindPaintsItsFillAndStroke) {
  Appearance look;
  look.items.push_back(appearance::new_fill_layer(solid(0, 0, 1)));
  look.items.push_back(appearance::new_stroke_layer(solid(1, 0, 0), 2));
  // The appearance sits on the compound path itself and its two parts have none, so fill and
  // stroke must be taken from the parent.
  Node compound = Node::make(3, k::CompoundPath{node::FillRule::NonZero,
                                                {path_node(4, tindrel_geom::path::rect_path({10, 10}, {45, 50}), Appearance{}),
                                                 path_node(5, tindrel_geom::path::rect_path({55, 10}, {90, 50}), Appearance{})}});
  compound.appearance = tl::Arc<Appearance>::make(look);
  // Text carries its fill and stroke in the character style, not in an appearance, with the same
  // colours and stroke width as the two path cases.
  CharStyle cs;
  cs.size = 48;
  cs.font_style = "Bold";
  cs.fill = solid(0, 0, 1);
  cs.stroke = solid(1, 0, 0);
  cs.stroke_width = 2;
  struct Row {
    const char* name;
    NodeRef clip;
  } rows[] = {
      {"path", path_node(3, tindrel_geom::path::rect_path({10, 10}, {90, 50}), look)},
      {"compound path", NodeRef::make(std::move(compound))},
      {"type", NodeRef::make(Node::make(3, k::Type{Box<TextObject>(text::new_point_text(8, 48, "HHH", cs))}))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The content covers only x from 0 to 30, which leaves the rest of each clip shape free to
    // show its blue fill.
    NodeRef g = group(2, {row.clip, rect(6, 0, 0, 30, 60, solid(0, 1, 0))});
    std::get<k::Group>(g.make_mut().kind).clip = true;
    const auto im = area(doc_with({g}, 100, 60), 0, 0, 100, 60, 1, false);
    ASSERT_EQ(im.width, 100u);
    // Counts pixels that are fully opaque and purely one colour; blended edge pixels fall out.
    // Counting areas instead of fixed points lets text, whose exact outlines depend on the font,
    // share the checks with the paths.
    std::size_t counts[3] = {0, 0, 0};  // red, green, blue
    for (std::size_t i = 0; i + 3 < im.pixels.size(); i += 4)
      for (int c = 0; c < 3; ++c)
        counts[c] += im.pixels[i + 3] == 255 && im.pixels[i + c] == 255 && im.pixels[i + (c + 1) % 3] == 0 &&
                     im.pixels[i + (c + 2) % 3] == 0;
    EXPECT_GT(counts[0], 100u);  // the stroke
    EXPECT_GT(counts[1], 100u);  // the content, inside the clip
    EXPECT_GT(counts[2], 300u);  // the fill, inside the clip where no content covers it
    EXPECT_EQ(px(im, 3, 55)[3], 0);  // the content outside the clip is clipped away
  }
}

// The document's excluded layer is left out of the page; the others are drawn.
TEST(Page, ExcludedLayerIsNotDrawn) {
  Document d = doc_with({rect(3, 0, 0, 10, 10, solid(0, 0, 0))}, 40, 40);
  // A copy of the first layer keeps its settings; only the id and the children are replaced, so
  // the two layers differ in nothing else that matters here.
  Node second = *d.layers.front();
  second.id = 50;
  std::get<k::Layer>(second.kind).children = {rect(51, 20, 0, 30, 10, solid(0, 0, 0))};
  d.layers.push_back(NodeRef::make(std::move(second)));
  struct Row {
    std::optional<std::uint64_t> excluded;
    int first, second;
  } rows[] = {{std::nullopt, 255, 255}, {d.layers.front()->id, 0, 255}, {50, 255, 0}, {999, 255, 255}};
  // Expected alphas per excluded id: no id draws both layers, each layer's own id removes just
  // that layer, and 999 matches no layer and so removes nothing.
  for (const auto& r : rows) {
    d.excluded_layer = r.excluded;
    const auto im = area(d, 0, 0, 40, 40, 1, false);
    EXPECT_EQ(px(im, 5, 5)[3], r.first) << (r.excluded ? *r.excluded : 0);
    EXPECT_EQ(px(im, 25, 5)[3], r.second) << (r.excluded ? *r.excluded : 0);
  }
}

TEST(Isolation, SiblingsAreDimmed) {
  NodeRef a = rect(3, 0, 0, 10, 10, solid(0, 0, 0)), b = rect(4, 20, 0, 30, 10, solid(0, 0, 0));
  const Document d = doc_with({a, b});
  RenderState rs = new_renderer();
  RenderOptions o = area_options(false);
  o.isolated = 4;
  auto im = render_document_pixels(rs, d, 40, 40, {}, o);
  ASSERT_TRUE(im);
  // Node 4 is isolated, so its sibling is drawn at half strength: 255 becomes 128.
  EXPECT_EQ(px(*im, 5, 5)[3], 128);
  EXPECT_EQ(px(*im, 25, 5)[3], 255);
  // An id that no node carries must not dim the whole page, so the drawing returns to full
  // strength.
  o.isolated = 999;
  im = render_document_pixels(rs, d, 40, 40, {}, o);
  EXPECT_EQ(px(*im, 5, 5)[3], 255);
}

}  // namespace

namespace {

using namespace render_test;
using namespace tindrel_render;
namespace k = tindrel_doc::node::kind;

TEST(Kinds, SymbolInsideItselfDrawsOnce) {
  Document d = doc_with({NodeRef::make(Node::make(3, k::Symbol{{}, "loop"}))});
  auto self = [](std::uint64_t id) { return NodeRef::make(Node::make(id, k::Symbol{tindrel_geom::Affine::translate(20, 0), "loop"})); };
  // The art holds three instances of its own symbol. Followed without a stop, they would multiply
  // to 3, 9, 27 and so on with each level, so the nested instances have to be cut off.
  NodeRef art = group(9, {rect(10, 0, 0, 5, 5, solid(1, 0, 0)), self(11), self(12), self(13)});
  d.symbols.push_back(SymbolDef{"loop", art});
  const auto im = area(d, 0, 0, 30, 10, 1, false);
  EXPECT_EQ(px(im, 2, 2), (std::array<int, 4>{255, 0, 0, 255}));
  // A second round would put the red square at x from 20 to 25, still inside the 30 wide image, so
  // an empty pixel here proves that the nested instance was not drawn.
  EXPECT_EQ(px(im, 22, 2)[3], 0);
}

TEST(Page, ArtboardClipAliasingAndNodeRender) {
  Document d = doc_with({rect(2, 0, 0, 40, 40, solid(0, 0, 1))});
  d.artboards = {Artboard{"a", 0, 0, 10, 10}, Artboard{"b", 20, 20, 10, 10}};
  RenderState rs = new_renderer();
  RenderOptions o = area_options(false);
  o.clip_to_artboards = true;
  auto im = render_document_pixels(rs, d, 40, 40, {}, o);
  ASSERT_TRUE(im);
  EXPECT_EQ(px(*im, 5, 5)[3], 255);
  EXPECT_EQ(px(*im, 25, 25)[3], 255);
  // The rectangle covers this point, but it lies between the two artboards. The clip is therefore
  // their separate areas, not one box around both.
  EXPECT_EQ(px(*im, 15, 15)[3], 0);

  Document c = doc_with({path_node(2, tindrel_geom::path::ellipse_path({3, 3}, {37, 37}), fill_only(solid(0, 0, 0)))});
  o = area_options(false);
  o.anti_aliasing = false;
  im = render_document_pixels(rs, c, 40, 40, {}, o);
  // Starts at byte 3 and steps by 4 to visit the alpha values alone. Without anti-aliasing each
  // pixel is either fully covered or empty.
  for (std::size_t i = 3; i < im->pixels.size(); i += 4) ASSERT_TRUE(im->pixels[i] == 0 || im->pixels[i] == 255);
  o.anti_aliasing = true;
  im = render_document_pixels(rs, c, 40, 40, {}, o);
  // The counterpart to the loop above: the same ellipse must give at least one partial alpha, so
  // the strict result there comes from the option and not from the shape.
  bool partial = false;
  for (std::size_t i = 3; i < im->pixels.size(); i += 4) partial = partial || (im->pixels[i] != 0 && im->pixels[i] != 255);
  EXPECT_TRUE(partial);

  // The transform scales by 0.1 and then moves by 2, so the 40 wide rectangle lands on 2 to 6 in
  // the 8 by 8 image. Pixel (1, 1) is outside it and (4, 4) inside.
  const auto node = render_node_pixels(rs, d, std::get<k::Layer>(d.layers.front()->kind).children[0], 8, 8,
                                       tindrel_geom::Affine{0.1, 0, 0, 0.1, 2, 2});
  ASSERT_TRUE(node);
  EXPECT_EQ(px(*node, 1, 1)[3], 0);
  EXPECT_EQ(px(*node, 4, 4), (std::array<int, 4>{0, 0, 255, 255}));
}

}  // namespace

namespace {

using tindrel_doc::AppearanceItem;

// Builds a plain stroke that leaves all settings but paint and width at their defaults, so rows in
// the table below differ only in what they test.
StrokeLayer solid_stroke(double width) {
  StrokeLayer s;
  s.paint = solid(0, 0, 1);
  s.width = width;
  return s;
}

}  // namespace

// The count decides whether a path's opacity can go into its paint: 0 or 1 allows it, 2 means a
// layer is needed. It is not a plain tally: a single gradient already gives 2, while hidden fills
// and strokes of negative width add nothing.
TEST(Layers, SimpleLayerCount) {
  FillLayer fill;
  fill.paint = solid(1, 0, 0);
  FillLayer hidden = fill;
  hidden.visible = false;
  FillLayer shaded;
  shaded.paint = tindrel_color::GradientPaint{};
  FillLayer half = fill;
  half.opacity = 0.5f;
  StrokeLayer profiled = solid_stroke(4);
  profiled.profile = tindrel_doc::WidthProfile{{{0, 1, 1}, {1, 0.5, 0.5}}};
  struct Row {
    std::vector<AppearanceItem> layers;
    std::size_t count;
  };
  const std::vector<Row> rows{
      {{}, 0},
      {{fill}, 1},
      {{half}, 1},  // its own opacity does not stop the fold
      {{fill, hidden}, 1},
      {{fill, solid_stroke(0)}, 2},  // width 0 is a hairline
      {{fill, solid_stroke(-1)}, 1},
      {{fill, solid_stroke(1)}, 2},
      {{shaded}, 2},
      {{shaded, fill}, 2},
      {{fill, profiled}, 2},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(simple_layer_count(rows[i].layers), rows[i].count) << i;
}

TEST(Layers, HalfOpaquePathWithAProfiledStrokeIsOneLayer) {
  // Folded into both paints, the path's opacity would let the fill show through the stroke above it.
  Appearance a;
  a.items.push_back(appearance::new_fill_layer(solid(1, 0, 0)));
  StrokeLayer s = appearance::new_stroke_layer(solid(0, 0, 1), 8);
  // The profile has the same values at both ends, so the stroke keeps an even width and still
  // takes the profiled route.
  s.profile = tindrel_doc::WidthProfile{{{0, 1, 1}, {1, 1, 1}}};
  a.items.push_back(s);
  NodeRef n = path_node(2, tindrel_geom::path::rect_path({10, 10}, {30, 30}), a);
  n.make_mut().opacity = 0.5f;
  const auto im = area(doc_with({n}), 0, 0, 40, 40, 1, true);
  const auto edge = px(im, 12, 20);  // inside the fill, under the stroke
  // Half-opaque blue over white gives 128, 128, 255. Had the opacity gone into each paint, the red
  // fill would first give 255, 128, 128 and the blue then 128, 64, 192.
  EXPECT_NEAR(edge[0], 128, 2);
  EXPECT_NEAR(edge[1], 128, 2);
  EXPECT_NEAR(edge[2], 255, 2);
}

TEST(Layers, NodeOpacityFoldsIntoOneHalfOpaqueFill) {
  // One half-opaque fill on a half-opaque path: the path's opacity goes into the paint, and only the
  // fill's own layer is pushed.
  NodeRef r = rect(2, 0, 0, 10, 10, solid(1, 0, 0));
  r.make_mut().opacity = 0.5f;
  std::get<FillLayer>(r.make_mut().appearance.make_mut().items[0]).opacity = 0.5f;
  Canvas c{doc_with({r})};
  draw_shared_node(c.rs, c.ctx, c.ds(), r);
  // If the path's opacity were not folded, it would need a layer of its own around the fill's and
  // the count would be 2.
  EXPECT_EQ(c.ctx.count(raster::OpKind::PushLayer), 1u);
}

TEST(Layers, PlainImageClipReachesOnePixelPastThePicture) {
  node::ImageRecord rec;
  rec.width = 10;
  rec.height = 10;
  const Node img = Node::make(3, node::kind::Image{Box<node::ImageRecord>(rec)});
  // The picture is 10 by 10 and the clip's right edge stays at 11, already at the one-pixel limit.
  // The left edge then tries the limit from both sides: -1 and -0.99 still count as plain, -1.01
  // does not.
  for (const auto& [x0, plain] : std::vector<std::pair<double, bool>>{{-1.0, true}, {-0.99, true}, {-1.01, false}}) {
    const auto clip = tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::rect_path({x0, 0}, {11, 10}));
    EXPECT_EQ(is_plain_image(img, rec, clip), plain) << x0;
  }
  // Even with a clip that fits the picture exactly, an opacity just below 1 rules out the plain
  // case.
  Node faded = img;
  faded.opacity = 0.99f;
  const auto on = tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::rect_path({0, 0}, {10, 10}));
  EXPECT_FALSE(is_plain_image(faded, rec, on));
}
