// Area renders: sizes, paper, frame and counters, plate renders, prepared colours of a CMYK document.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/color/ops.hpp"
#include "fixtures.hpp"

namespace {

using namespace render_test;
using tindrel_render::RenderState;

// Renders small documents to RGBA pixels and compares picked pixels and counters with values
// worked out by hand or through the colour functions. The Area tests hand the area fixture a
// document rectangle and a scale, and share one RenderState between calls where counters or
// repeated renders matter. The DocumentColors tests look at colour preparation from two sides: the
// identity and contents of the document it returns, and the pixels that render_document_pixels
// makes from the same kind of options.
TEST(Area, SizeFromExtentAndScale) {
  const Document d = doc_with({});
  struct Case {
    double x0, x1, y1, scale;
    std::uint32_t w, h;
  };
  // Columns are x0, x1, y1, scale and the expected size; y0 is 0 in the call below. A span of 100
  // at scale 4 gives 400 pixels. An empty span (10 to 10), a reversed one (10 to 5) and a NaN edge
  // all come out one pixel wide, while the height is still worked out normally.
  const Case cases[] = {{0, 100, 50, 4, 400, 200}, {0, 100, 50, 0.5, 50, 25}, {10, 10, 50, 4, 1, 200},
                        {10, 5, 50, 4, 1, 200},    {0, NAN, 50, 1, 1, 50}};
  for (const auto& c : cases) {
    const auto im = area(d, c.x0, 0, c.x1, c.y1, c.scale, false);
    EXPECT_EQ(im.width, c.w);
    EXPECT_EQ(im.height, c.h);
    EXPECT_EQ(im.pixels.size(), std::size_t{c.w} * c.h * 4);
  }
}

// The 27 layer-colour presets; the area options' frame colour is the first.
TEST(Area, LayerColorPresets) {
  const auto& t = tindrel_render::kLayerColorPresets;
  ASSERT_EQ(t.size(), 27u);
  struct Row {
    std::size_t i;
    std::string name;
    int r, g, b;
  } rows[] = {{0, "Light Blue", 79, 128, 255}, {8, "Black", 0, 0, 0}, {9, "Orange", 255, 102, 0},
              {19, "Brick Red", 153, 0, 0},    {22, "Burgundy", 153, 0, 51}, {26, "Light Gray", 187, 187, 187}};
  for (const auto& row : rows) {
    EXPECT_EQ(t[row.i].name, row.name);
    EXPECT_EQ((std::array<int, 3>{t[row.i].red, t[row.i].green, t[row.i].blue}), (std::array<int, 3>{row.r, row.g, row.b}))
        << row.name;
  }
  EXPECT_EQ(tindrel_render::area_options(false).frame_color, (std::array<std::uint8_t, 3>{79, 128, 255}));
}

TEST(Area, PaperFlag) {
  // At scale 4 the square 10..20 covers pixels 40..80, so (60, 60) lies inside it and the corners
  // (0, 0) and (399, 199) show the background alone.
  const Document d = doc_with({rect(2, 10, 10, 20, 20, solid(1, 0, 0))});
  const auto bare = area(d, 0, 0, 100, 50, 4, false), paper = area(d, 0, 0, 100, 50, 4, true);
  EXPECT_EQ(px(bare, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(px(bare, 399, 199), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(px(paper, 0, 0), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(px(paper, 60, 60), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(bare, 60, 60), (std::array<int, 4>{255, 0, 0, 255}));
  // No colour channel may exceed its alpha, as premultiplied pixels require. The assertion stops
  // at the first offender instead of reporting thousands.
  for (std::size_t i = 0; i < bare.pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c) ASSERT_LE(bare.pixels[i + static_cast<std::size_t>(c)], bare.pixels[i + 3]);
}

TEST(Area, AreaCornerMapsToOrigin) {
  // One document unit at the area's corner (50, 30) becomes two pixels at scale 2, so pixels 0 and
  // 1 are blue on both axes and pixel 2 is past the edge.
  const Document d = doc_with({rect(2, 50, 30, 51, 31, solid(0, 0, 1))});
  const auto im = area(d, 50, 30, 60, 40, 2, false);
  EXPECT_EQ(px(im, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(px(im, 1, 1), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(px(im, 2, 2)[3], 0);
}

TEST(Area, FrameGrowsByOneAndCountersDescribeTheRender) {
  // The second square starts at 500, well outside the 0..100 area, and is the one node counted as
  // culled.
  const Document d = doc_with({rect(2, 0, 0, 10, 10, solid(1, 0, 0)), rect(3, 500, 500, 510, 510, solid(1, 0, 0))});
  RenderState rs = tindrel_render::new_renderer();
  (void)area(d, 0, 0, 100, 100, 1, false, &rs);
  EXPECT_EQ(rs.frame, 1u);
  EXPECT_EQ(rs.culled, 1u);
  EXPECT_GE(rs.drawn, 1u);
  (void)area(d, 0, 0, 100, 100, 1, false, &rs);
  EXPECT_EQ(rs.frame, 2u);
}

TEST(Area, OverprintPreviewRendersPlatesOnlyWithTransparency) {
  Document d = doc_with({rect(2, 0, 0, 10, 10, solid(1, 0, 0))});
  // The flag alone does not change the result: with opaque content the render below still gives
  // the plain composite red.
  d.overprint_preview = 1;
  RenderState rs = tindrel_render::new_renderer();
  const auto once = area(d, 0, 0, 10, 10, 1, true, &rs);
  EXPECT_EQ(px(once, 5, 5), (std::array<int, 4>{255, 0, 0, 255}));  // composite colours, one render
  NodeRef half = rect(3, 0, 0, 10, 10, solid(0, 0, 1));
  // Half-opaque blue over red is the transparency that switches the render to plates. A plain mix
  // would give 255 x 0.5, about 128 red and 127 blue, which is the value ruled out below.
  half.make_mut().opacity = 0.5f;
  std::get<node::kind::Layer>(d.layers.front().make_mut().kind).children.push_back(half);
  const auto twice = area(d, 0, 0, 10, 10, 1, true, &rs);
  // Rebuilt from the plates through the CMYK model: no longer the plain composite mix.
  const auto p = px(twice, 5, 5);
  EXPECT_EQ(p[3], 255);
  EXPECT_NE(p, (std::array<int, 4>{128, 0, 127, 255}));
  // A further render with the same state must reproduce the pixel, so nothing kept from the
  // earlier plate render may leak into it.
  EXPECT_EQ(px(twice, 5, 5), px(area(d, 0, 0, 10, 10, 1, true, &rs), 5, 5));
}

// Cyan 0.6 fills the whole 20 by 20 page and magenta 0.5, set to overprint, lies over its left
// half. A pixel at x = 5 therefore shows the overlap and one at x = 15 shows cyan alone.
Document cmyk_doc() {
  Document d = Document::make_with(20, 20, true);
  Appearance a;
  auto f = appearance::new_fill_layer(tindrel_color::SolidPaint{Color::cmyk(0.6f, 0, 0, 0), {}, 1.0f});
  a.items.push_back(f);
  auto top = appearance::new_fill_layer(tindrel_color::SolidPaint{Color::cmyk(0, 0.5f, 0, 0), {}, 1.0f});
  top.overprint = true;
  Appearance b;
  b.items.push_back(top);
  std::get<node::kind::Layer>(d.layers.front().make_mut().kind).children = {
      path_node(2, tindrel_geom::path::rect_path({0, 0}, {20, 20}), a),
      path_node(3, tindrel_geom::path::rect_path({0, 0}, {10, 20}), b)};
  return d;
}

TEST(DocumentColors, ForcedOverprintMultipliesThroughTheOutputProfile) {
  const Document d = cmyk_doc();
  auto opts = tindrel_render::area_options(false);
  opts.overprint_all = true;
  // The empty deleter is needed because d lives on the stack and must not be deleted by the
  // pointer. Pointing at d itself also lets the next check compare addresses.
  const std::shared_ptr<const Document> shared(&d, [](const Document*) {});
  auto prepared = tindrel_color::cms::prepare_document_colors(shared, opts);
  ASSERT_NE(prepared.get(), &d);
  const auto& kids = std::get<node::kind::Layer>(prepared->layers.front()->kind).children;
  EXPECT_EQ(std::get<FillLayer>(kids[1]->appearance->items[0]).blend, BlendMode::Multiply);
  EXPECT_EQ(std::get<FillLayer>(std::get<node::kind::Layer>(d.layers.front()->kind).children[1]->appearance->items[0]).blend,
            BlendMode::Normal);  // the caller's document is untouched

  RenderState rs = tindrel_render::new_renderer();
  // The render is handed the unprepared document with the same options, so the forced overprint
  // has to take effect inside this call.
  auto im = tindrel_render::render_document_pixels(rs, d, 20, 20, tindrel_geom::Affine{}, opts);
  ASSERT_TRUE(im);
  // Each ink through the state's CMYK model (the output profile), multiplied where they overlap.
  const auto cyan = tindrel_color::color_to_rgb(Color::cmyk(0.6f, 0, 0, 0));
  const auto magenta = tindrel_color::color_to_rgb(Color::cmyk(0, 0.5f, 0, 0));
  const auto p = px(*im, 5, 5), q = px(*im, 15, 5);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(q[c], std::lround(cyan[c] * 255), 1);
    // The product is taken on 8-bit values, for example 128 x 128 / 255 = 64. Both factors are
    // already rounded, hence a tolerance of 2 here against 1 for the single ink.
    EXPECT_NEAR(p[c], std::lround(std::lround(cyan[c] * 255) * std::lround(magenta[c] * 255) / 255.0), 2);
  }
  EXPECT_LT(std::abs(cyan[0] - 1.0f), 0.9f);  // the model did not pass the colour through naively
}

TEST(DocumentColors, InkViewShowsSelectedInks) {
  Document d = cmyk_doc();
  std::get<node::kind::Layer>(d.layers.front().make_mut().kind).children = {
      rect(2, 0, 0, 20, 20, tindrel_color::SolidPaint{Color::cmyk(0.3f, 0.2f, 0.1f, 0.6f), {}, 1.0f})};
  auto opts = tindrel_render::area_options(false);
  opts.proof = tindrel_color::cms::ProofSettings{};
  // Selecting black alone must drop the cyan, magenta and yellow parts of the colour. The
  // remaining 0.6 of black leaves 1 - 0.6 = 0.4 in the three channels, which is the grey expected
  // below.
  opts.inks = std::vector<std::string>{"Black"};
  RenderState rs = tindrel_render::new_renderer();
  auto im = tindrel_render::render_document_pixels(rs, d, 20, 20, tindrel_geom::Affine{}, opts);
  ASSERT_TRUE(im);
  const auto grey = tindrel_color::cms::rgb_output(*tindrel_color::cms::current(), {0.4f, 0.4f, 0.4f});
  const auto p = px(*im, 10, 10);
  EXPECT_NEAR(p[0], std::lround(grey[0] * 255), 1);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
}

TEST(DocumentColors, NoFillOrStrokeLeavesTheDocumentWithForcedOverprint) {
  // An empty group has neither fill nor stroke, so there is nothing for overprint to change. The
  // same pointer must come back, with or without the forced flag, which shows that no copy was
  // made.
  Document d = doc_with({group(2, {})});
  auto opts = tindrel_render::area_options(false);
  opts.overprint_all = true;
  const std::shared_ptr<const Document> shared(&d, [](const Document*) {});
  EXPECT_EQ(tindrel_color::cms::prepare_document_colors(shared, opts).get(), &d);
  EXPECT_EQ(tindrel_color::cms::prepare_document_colors(shared, tindrel_render::area_options(false)).get(), &d);
}

}  // namespace
