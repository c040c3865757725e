// Effects while drawing: shadows behind their item (cached while the view pans), blurs on the item's
// pixels, inner glows inside the outline, group effects through the render-ready node.
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/image.hpp"
#include "engine/render/image.hpp"
#include "engine/render/raster_effects.hpp"
#include "fixtures.hpp"

namespace {

using namespace render_test;
using namespace tindrel_render;
namespace k = tindrel_doc::node::kind;

// Draws items with raster effects, mostly a hard black shadow moved by (10, 10), and checks both
// pixels and what the render keeps. Tests that care about reuse pass one RenderState through
// several area calls and look into its shadow, effect or derived image caches between them. Bounds
// and clip margins are checked by direct calls, because they decide what is culled and how much of
// an item is filtered. The outline view and arrow head tests draw into a RenderContext and read
// its operations.
const std::string kHardShadow = R"({"x": 10, "y": 10, "blur": 0, "opacity": 100, "mode": "normal"})";

TEST(RasterEffects, DropShadowIsDrawnBehindAndWidensTheBounds) {
  NodeRef r = with_effects(rect(2, 10, 10, 30, 30, solid(1, 0, 0)), {effect("stylize.dropShadow", kHardShadow)});
  const auto b = effect_bounds(*r);
  ASSERT_TRUE(b);
  // The shadow falls to the right and down, yet the left edge must also move out by at least 10:
  // the item's 10..30 becomes 0..40 or wider.
  EXPECT_LE(b->x0, 0.0);
  EXPECT_GE(b->x1, 40.0);
  const RgbaImage im = area(doc_with({r}), 0, 0, 60, 60, 1, true);
  EXPECT_EQ(px(im, 20, 20), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(im, 35, 35), (std::array<int, 4>{0, 0, 0, 255}));  // the shadow, outside the item
  EXPECT_EQ(px(im, 5, 5), (std::array<int, 4>{255, 255, 255, 255}));
  // Culling sees the shadow: an area holding only the shadow still draws it.
  const RgbaImage only = area(doc_with({r}), 32, 32, 42, 42, 1, true);
  // Pixel 3 is document 35. The item ends at 30, before this area starts at 32, so culling by the
  // bare shape would leave the area white.
  EXPECT_EQ(px(only, 3, 3), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(RasterEffects, ShadowImagesSurvivePanningButNotZooming) {
  NodeRef r = with_effects(rect(2, 10, 10, 30, 30, solid(1, 0, 0)), {effect("stylize.dropShadow", kHardShadow)});
  Document d = doc_with({r});
  RenderState rs = new_renderer();
  area(d, 0, 0, 60, 60, 1, true, &rs);
  ASSERT_EQ(rs.shadow_cache.entries.size(), 1u);
  const auto first = rs.shadow_cache.entries.begin()->second.value.image;
  // The view moves by (5, 3) at the same scale, so the cached image still fits and just has to be
  // placed elsewhere.
  const RgbaImage panned = area(d, 5, 3, 65, 63, 1, true, &rs);
  EXPECT_EQ(rs.shadow_cache.entries.begin()->second.value.image, first);
  EXPECT_EQ(px(panned, 30, 32), (std::array<int, 4>{0, 0, 0, 255}));  // document (35, 35)
  // At scale 2 the old image would have the wrong resolution, so another one must be made.
  area(d, 0, 0, 60, 60, 2, true, &rs);
  EXPECT_NE(rs.shadow_cache.entries.begin()->second.value.image, first);
}

TEST(RasterEffects, ShadowOfAHugeItemIsLeftOutAndTheItemDrawn) {
  NodeRef r = with_effects(rect(2, 0, 0, 9000, 50, solid(1, 0, 0)), {effect("stylize.dropShadow", kHardShadow)});
  RenderState rs = new_renderer();
  const RgbaImage im = area(doc_with({r}, 9000, 100), 0, 0, 100, 100, 1, true, &rs);
  EXPECT_EQ(px(im, 50, 25), (std::array<int, 4>{255, 0, 0, 255}));
  // The shadow would cover 10..60 down, so this point would be black if it were drawn. White here,
  // together with the empty cache, shows it was skipped and not merely clipped.
  EXPECT_EQ(px(im, 50, 55), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(rs.shadow_cache.entries.size(), 0u);
}

TEST(RasterEffects, GaussianBlurSoftensTheEdges) {
  NodeRef r = with_effects(rect(2, 20, 20, 60, 60, solid(0, 0, 0)), {effect("blur.gaussian", R"({"radius": 4})")});
  const RgbaImage im = area(doc_with({r}), 0, 0, 80, 80, 1, true);
  // The centre is 20 units from the edge, out of the blur's reach, and stays fully black. The edge
  // itself lands somewhere near the middle grey, with wide limits so that the exact kernel does
  // not matter.
  EXPECT_EQ(px(im, 40, 40)[0], 0);
  const int edge = px(im, 20, 40)[0];
  EXPECT_GT(edge, 60);
  EXPECT_LT(edge, 200);
  EXPECT_LT(px(im, 18, 40)[0], 255);  // blurred beyond the shape
  EXPECT_EQ(px(im, 5, 40)[0], 255);
}

TEST(RasterEffects, InnerGlowFromTheEdgeStaysInsideARing) {
  // A black ring: outer square 10..70, hole 30..50 (even-odd).
  PathData ring = tindrel_geom::path::rect_path({10, 10}, {70, 70});
  const PathData hole = tindrel_geom::path::rect_path({30, 30}, {50, 50});
  // The hole joins the same path as a second subpath. Both squares come from rect_path and wind
  // alike, so it takes the even-odd rule set below to leave the inner one empty.
  ring.subpaths.push_back(hole.subpaths.front());
  Node n = Node::path_with_appearance(2, ring, fill_only(solid(0, 0, 0)));
  std::get<k::Path>(n.kind).rule = FillRule::EvenOdd;
  NodeRef r = with_effects(NodeRef::make(std::move(n)),
                           {effect("stylize.innerGlow", R"({"blur": 4, "opacity": 100, "mode": "normal"})")});
  const RgbaImage im = area(doc_with({r}), 0, 0, 80, 80, 1, true);
  EXPECT_EQ(px(im, 40, 40), (std::array<int, 4>{255, 255, 255, 255}));  // the hole: paper
  EXPECT_EQ(px(im, 5, 40), (std::array<int, 4>{255, 255, 255, 255}));
  // White glow at the ring's edges (blur 4: a standard deviation of 2 pixels), fading inwards.
  EXPECT_GT(px(im, 10, 40)[0], 90);
  EXPECT_GT(px(im, 10, 40)[0], px(im, 12, 40)[0] + 30);
  // Column 29 is the last one before the hole at 30, so the glow must also start from the inner
  // edge.
  EXPECT_GT(px(im, 29, 40)[0], 90);
  // Column 20 is ten pixels from either edge, five standard deviations, where the glow has died
  // away.
  EXPECT_LT(px(im, 20, 40)[0], 5);  // the middle of the ring stays dark
}

TEST(RasterEffects, GroupShadowDrawsThroughTheRenderReadyNode) {
  NodeRef g = with_effects(group(5, {rect(6, 10, 10, 20, 20, solid(0, 0, 1)), rect(7, 20, 20, 30, 30, solid(0, 0, 1))}),
                           {effect("stylize.dropShadow", kHardShadow)});
  ASSERT_TRUE(needs_render_time_effects(*g));
  RenderState rs = new_renderer();
  const RgbaImage im = area(doc_with({g}), 0, 0, 60, 60, 1, true, &rs);
  EXPECT_EQ(px(im, 15, 15), (std::array<int, 4>{0, 0, 255, 255}));
  // The second child, 20..30, throws its shadow to 30..40. The point checked next, (25, 15), is
  // beside both children and above the first shadow at 20..30, so it stays paper.
  EXPECT_EQ(px(im, 35, 35), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(px(im, 25, 15), (std::array<int, 4>{255, 255, 255, 255}));
  // The node made ready for drawing is kept in the state, one entry for the one group.
  EXPECT_EQ(rs.effect_cache.size(), 1u);
  // Outline view draws no raster effect.
  RenderOptions o = area_options(false);
  o.outline_view = true;
  RenderContext ctx(60, 60, 0);
  Document d = doc_with({g});
  // Drawing straight into a context records the operations, so the kind of paint can be examined
  // without looking at pixels.
  DrawState ds{{0, 0, 60, 60}, {}, 1.0, &d, &o, 0, false};
  draw_shared_node(rs, ctx, ds, g);
  for (const auto& op : ctx.ops()) {
    if (op.paint) {
      // A raster effect would arrive as an image paint, so none may appear among the operations
      // that carry a paint.
      EXPECT_FALSE(std::holds_alternative<raster::ImagePaint>(op.paint->paint));
    }
  }
  // One outline for each of the group's two children.
  EXPECT_EQ(ctx.count(raster::OpKind::Stroke), 2u);
}

TEST(RasterEffects, LayerEffectsKeepTheirOwnSlots) {
  Appearance a = fill_only(solid(1, 0, 0));
  auto& fill = std::get<FillLayer>(a.items.front());
  // The shadow is attached to the fill layer, not the node, so its cache key has to say which
  // layer it belongs to.
  fill.effects.push_back(effect("stylize.dropShadow", kHardShadow));
  NodeRef r = path_node(2, tindrel_geom::path::rect_path({10, 10}, {30, 30}), a);
  RenderState rs = new_renderer();
  const RgbaImage im = area(doc_with({r}), 0, 0, 60, 60, 1, true, &rs);
  EXPECT_EQ(px(im, 35, 35), (std::array<int, 4>{0, 0, 0, 255}));
  ASSERT_EQ(rs.shadow_cache.entries.size(), 1u);
  // The two lowest bits are shifted out before comparing, so the whole number lies in 1024..1027.
  // Adding one to the layer index keeps layer 0 from coming out as 0.
  EXPECT_EQ(rs.shadow_cache.entries.begin()->first.extra >> 2, 256u);  // (layer 0 + 1) × 256
}

}  // namespace

namespace {

TEST(RasterEffects, EachOutsetIsMeasuredOnTheBoundsGrownSoFar) {
  // The parse result is dereferenced unchecked, so the parameters must be valid JSON; an empty
  // object leaves them at their defaults.
  auto kw = [](std::string_view id, std::string_view params) {
    return RasterEffect{tindrel_effects::read_raster_keyword_params(id, *tl::json::parse(params))};
  };
  // A spatter (outset 4) and then a spin blur, which turns the 108-point box it is handed.
  const Rect g = grown_by_raster_outsets({kw("brushStrokes.spatter", "{}"), kw("blur.radial", "{}")}, {0, 0, 100, 100});
  // The spin adds half the diagonal less half the side: 76.37 - 54 = 22.37 on each side of the 108
  // box, about 152.7 wide in all.
  EXPECT_NEAR(g.x1 - g.x0, 108 + 2 * (std::hypot(108, 108) / 2 - 54), 1e-9);
  EXPECT_NEAR(g.y0, -4 - (std::hypot(108, 108) / 2 - 54), 1e-9);
  // The other order: the spin blur sees the square itself.
  const Rect r = grown_by_raster_outsets({kw("blur.radial", "{}"), kw("brushStrokes.spatter", "{}")}, {0, 0, 100, 100});
  // Here it adds 70.71 - 50 = 20.71 a side and the spatter 4 more, about 149.4 wide. The two
  // orders differ, so the outsets cannot be summed up separately beforehand.
  EXPECT_NEAR(r.x1 - r.x0, 100 + 2 * (std::hypot(100, 100) / 2 - 50) + 8, 1e-9);
  EXPECT_EQ(grown_by_raster_outsets({}, {1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
}

TEST(RasterEffects, AnUnboundedKeywordEffectKeepsALargeItemWhole) {
  auto kw = [](std::string_view id, std::string_view params) {
    return RasterEffect{tindrel_effects::read_raster_keyword_params(id, *tl::json::parse(params))};
  };
  const RasterEffect blur = tindrel_effects::GaussianBlur{10};
  // At 2 points per pixel: 2 + (1.5 x 10 + 0.4 x 10) / 2.
  EXPECT_EQ(filtered_clip_margin({blur, kw("brushStrokes.spatter", "{}")}, 2.0), std::optional<double>(11.5));
  // With no effects the fixed margin of 2 remains.
  EXPECT_EQ(filtered_clip_margin({}, 1.0), std::optional<double>(2.0));
  // One effect without a limit is enough to remove the margin altogether, even between two that
  // have one.
  EXPECT_FALSE(filtered_clip_margin({blur, kw("blur.radial", "{}"), kw("brushStrokes.spatter", "{}")}, 1.0));
  // A red square of 9 million pixels around the view, spun: the view stays red to its corners
  // (clipped to the view, the spin drew transparency in from outside: 255, 165, 165).
  NodeRef r = with_effects(rect(2, -1450, -1450, 1550, 1550, solid(1, 0, 0)),
                           {effect("blur.radial", R"({"amount": 20, "quality": "draft"})")});
  // The square reaches far past this 100 by 100 view on all sides, so the samples near the corners
  // show whether the filter was given the pixels outside it.
  const RgbaImage im = area(doc_with({r}), 0, 0, 100, 100, 1, true);
  for (auto [x, y] : {std::pair{1u, 1u}, std::pair{98u, 98u}, std::pair{50u, 50u}})
    EXPECT_EQ(px(im, x, y), (std::array<int, 4>{255, 0, 0, 255})) << x << "," << y;
}

TEST(RenderTimeEffects, ColourAdjustmentOfAGroupAdjustsItsImageOnce) {
  // This cache is reached without a RenderState and so outlasts a single test; emptying it keeps
  // earlier pictures out of the counts.
  clear_image_cache();
  tl::image::Pixels pic{2, 2, tl::image::Layout::Rgba8, {}};
  // Four pixels of four bytes fill the 2 by 2 picture.
  for (int i = 0; i < 4; ++i) pic.data.insert(pic.data.end(), {200, 40, 40, 255});
  Document d = doc_with({});
  d.images.insert_or_assign("pic", EmbeddedImage::png(*tl::image::encode_png(pic)));
  node::ImageRecord rec;
  // The key must equal the name the picture was stored under, since the record itself holds no
  // pixels.
  rec.key = "pic";
  rec.width = rec.height = 2;
  // Scaled by 10, the 2 by 2 picture covers 20 by 20 units, clear of the rectangle that starts at
  // 30.
  rec.xf = Affine::scale(10, 10);
  NodeRef image = NodeRef::make(Node::make(3, k::Image{tindrel_doc::Box<node::ImageRecord>(rec)}));
  NodeRef g = with_effects(group(2, {image, rect(4, 30, 0, 40, 10, solid(0.8f, 0.2f, 0.2f))}),
                           {effect("adjust.hueSaturation", R"({"lightness": -100})")});
  std::get<k::Layer>(d.layers.front().make_mut().kind).children = {g};
  RenderState rs = new_renderer();
  const RgbaImage im = area(d, 0, 0, 50, 20, 1, true, &rs);
  EXPECT_EQ(px(im, 10, 10), (std::array<int, 4>{0, 0, 0, 255}));  // the picture, darkened fully
  EXPECT_EQ(px(im, 35, 5), (std::array<int, 4>{0, 0, 0, 255}));   // the path's paint too
  // The picture alone needs adjusted pixels; the rectangle's colour is changed without an entry
  // here.
  EXPECT_EQ(rs.derived_images.size(), 1u);
  // The count is taken after the first render, so any picture derived again by the second would
  // show as growth.
  const auto cached = image_cache_stats().entries;
  area(d, 0, 0, 50, 20, 1, true, &rs);
  EXPECT_EQ(image_cache_stats().entries, cached);  // the derived pixels are made once
  EXPECT_EQ(rs.effect_cache.size(), 1u);
}

}  // namespace

namespace {

TEST(StrokeArrows, HeadsAreFilledWithTheStroke) {
  StrokeLayer s = appearance::new_stroke_layer(solid(0, 0, 0), 2);
  s.start_arrow = 1;
  Appearance a;
  a.items.push_back(s);
  NodeRef line = path_node(2, tindrel_geom::path::path_data_from_sub_path(tindrel_geom::path::sub_path_from_points(
                                  {Point{20, 30}, Point{80, 30}}, false)),
                           a);
  Document d = doc_with({line});
  RenderOptions o = area_options(false);
  RenderState rs = new_renderer();
  RenderContext ctx(100, 60, 0);
  DrawState ds{{0, 0, 100, 60}, {}, 1.0, &d, &o, 0, false};
  draw_shared_node(rs, ctx, ds, line);
  EXPECT_EQ(ctx.count(raster::OpKind::Fill), 2u);  // the stroke and its start head
  const Rect head = [&] {
    // Starts inside out, so that the first point added sets all four edges; a zero rectangle would
    // wrongly pull the origin into the bounds.
    Rect r{1e9, 1e9, -1e9, -1e9};
    for (const auto& e : *ctx.ops()[1].path)
      for (const auto& p : e.points()) tindrel_geom::rect_add(r, p);
    return r;
  }();
  // The head sits at the path's start, x = 20, and not at the other end, x = 80.
  EXPECT_LT(head.x0, 22);
  EXPECT_GT(head.y1 - head.y0, 2.5);  // wider than the stroke
}

}  // namespace
