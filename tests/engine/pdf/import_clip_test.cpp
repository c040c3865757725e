// Clips kept in their own shapes: text clips (the glyph outlines), stroke clips (the stroke's
// outline) and image-mask clips (an opacity mask of the mask's coverage).
#include <gtest/gtest.h>

#include <algorithm>

#include "common/image.hpp"
#include "engine/color/paint.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/import.hpp"
#include "engine/pdf/import_device.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
namespace nd = tindrel_doc::node;
using tindrel_doc::Node;
using tindrel_geom::CurvePath;

const tindrel_doc::Children& page_nodes(const tindrel_doc::Document& d) {
  return std::get<nd::kind::Layer>(d.layers.front()->kind).children;
}

// The clip group's clipping path and the content it clips.
struct ClipGroup {
  const nd::kind::Path* clip = nullptr;
  CurvePath path;
  std::vector<const Node*> content;
};
ClipGroup clip_group(const Node& n) {
  ClipGroup out;
  const auto* g = std::get_if<nd::kind::Group>(&n.kind);
  if (!g || !g->clip || g->children.empty()) return out;
  out.clip = std::get_if<nd::kind::Path>(&g->children.front()->kind);
  if (!out.clip || !out.clip->clipping || g->children.front()->name != "<Clipping Path>") return {};
  out.path = tindrel_geom::path::path_data_to_curve_path(out.clip->data);
  for (std::size_t i = 1; i < g->children.size(); ++i) out.content.push_back(&*g->children[i]);
  return out;
}

std::size_t subpaths(const CurvePath& p) {
  return std::size_t(std::count_if(p.begin(), p.end(), [](const auto& e) { return e.kind == tindrel_geom::ElemKind::MoveTo; }));
}
tindrel_geom::Rect bounds(const CurvePath& p) {
  tindrel_geom::Rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& e : p)
    for (const auto& q : e.points()) tindrel_geom::rect_add(r, q);
  return r;
}
bool gradient_fill(const Node& n) {
  return std::holds_alternative<nd::kind::Path>(n.kind) && n.appearance->items.size() == 1 &&
         std::holds_alternative<tindrel_color::GradientPaint>(tindrel_doc::item_paint(n.appearance->items[0]));
}

// Invisible text clips a gradient and a picture: each text's glyph outlines are its clip path.
TEST(PdfImportClip, InvisibleTextClipsByItsGlyphs) {
  const auto r = import::import_pages(pdf_test::fixture("text_clip.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& kids = page_nodes(r->document);
  ASSERT_EQ(kids.size(), 2u);
  // "Clip": C, l, i (2), p (2); "Img": I, m, g (2).
  const std::size_t contours[2] = {6, 4};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto g = clip_group(*kids[i]);
    ASSERT_TRUE(g.clip) << i;
    EXPECT_EQ(g.clip->rule, nd::FillRule::NonZero);
    EXPECT_EQ(subpaths(g.path), contours[i]) << i;
    // 80-point glyphs set from x 15 on the baselines 90 and 180 (y downwards).
    const auto b = bounds(g.path);
    EXPECT_NEAR(b.x0, 15, 10) << i;
    EXPECT_GT(b.x1, 120) << i;
    EXPECT_NEAR(b.y1, (i == 0 ? 90 : 180) + 17, 1.5) << i;  // "p" and "g" descend below the baseline
    EXPECT_NEAR(b.y0, (i == 0 ? 90 : 180) - 58, 3) << i;
    ASSERT_EQ(g.content.size(), 1u);
    if (i == 0) EXPECT_TRUE(gradient_fill(*g.content[0]));
    else EXPECT_TRUE(std::holds_alternative<nd::kind::Image>(g.content[0]->kind));
  }
}

// A path and a text stroked with a shading pattern: the gradient is clipped to the stroke's outline.
TEST(PdfImportClip, StrokesPaintedWithAGradientClipByTheirOutlines) {
  const auto r = import::import_pages(pdf_test::fixture("stroke_clip.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& kids = page_nodes(r->document);
  ASSERT_EQ(kids.size(), 2u);
  const auto line = clip_group(*kids[0]);
  ASSERT_TRUE(line.clip);
  EXPECT_EQ(line.clip->rule, nd::FillRule::NonZero);
  // 30,150 - 120,190 - 230,150, 12 wide with round caps and joins, in y-down page space.
  const auto b = bounds(line.path);
  EXPECT_NEAR(b.x0, 24, 0.1);
  EXPECT_NEAR(b.x1, 236, 0.1);
  EXPECT_NEAR(b.y0, 4, 0.1);
  EXPECT_NEAR(b.y1, 56, 0.5);
  ASSERT_EQ(line.content.size(), 1u);
  EXPECT_TRUE(gradient_fill(*line.content[0]));
  // The text's stroke 2 wide: more edges than the glyphs' 7 contours, 1 beyond their outlines.
  const auto text = clip_group(*kids[1]);
  ASSERT_TRUE(text.clip);
  EXPECT_GT(subpaths(text.path), 7u);
  const auto t = bounds(text.path);
  EXPECT_NEAR(t.x0, 15 + 6, 4);
  EXPECT_NEAR(t.y1, 170 + 17 + 1, 3);
  ASSERT_EQ(text.content.size(), 1u);
  EXPECT_TRUE(gradient_fill(*text.content[0]));
}

// An image mask painted with a shading pattern: the gradient carries an opacity mask that is the
// mask's coverage, a grey picture placed where the mask is drawn.
TEST(PdfImportClip, ImageMaskClipsByItsCoverage) {
  const auto r = import::import_pages(pdf_test::fixture("mask_clip.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& kids = page_nodes(r->document);
  ASSERT_EQ(kids.size(), 1u);
  const Node& g = *kids[0];
  EXPECT_TRUE(gradient_fill(g));
  const auto& mask = g.extras_or_default().mask;
  ASSERT_TRUE(mask);
  EXPECT_TRUE((*mask)->clip);
  EXPECT_FALSE((*mask)->invert);
  EXPECT_TRUE((*mask)->linked);
  const auto* im = std::get_if<nd::kind::Image>(&(*mask)->art->kind);
  ASSERT_TRUE(im);
  EXPECT_EQ(im->image->width, 96u);
  EXPECT_EQ(im->image->height, 64u);
  // 240 x 160 at 10, 20 in PDF space: 10..250 across, 20..180 down the 200-point page.
  const auto& xf = im->image->xf;
  EXPECT_NEAR(xf.apply({0, 0}).x, 10, 1e-6);
  EXPECT_NEAR(xf.apply({0, 0}).y, 20, 1e-6);
  EXPECT_NEAR(xf.apply({96, 64}).x, 250, 1e-6);
  EXPECT_NEAR(xf.apply({96, 64}).y, 180, 1e-6);
  const auto asset = std::find_if(r->document.images.begin(), r->document.images.end(),
                                  [&](const auto& a) { return a.first == im->image->key; });
  ASSERT_NE(asset, r->document.images.end());
  EXPECT_EQ(asset->second.media_type, "image/png");
  const auto px = tl::image::decode(*asset->second.data);
  ASSERT_TRUE(px);
  const std::size_t n = tl::image::bytes_per_pixel(px->layout);
  auto at = [&](std::size_t x, std::size_t y) { return px->data[(y * 96 + x) * n]; };
  // The bar across the middle lets content through; the ring's hole and the corners don't.
  EXPECT_EQ(at(5, 32), 255);
  EXPECT_EQ(at(47, 20), 0);
  EXPECT_EQ(at(2, 2), 0);
}

}  // namespace

namespace {

// Whether a clip over a page of 100 x 100 keeps a clipping node around art that reaches past it.
bool keeps_clip_node(const CurvePath& clip, const tindrel_geom::Rect& page = {0, 0, 100, 100}) {
  using E = tindrel_geom::CurveElement;
  import::ImportDevice dev;
  dev.reset_page(page);
  dev.clip_path(clip, false);
  dev.fill_path({E::move_to({-10, -10}), E::line_to({110, -10}), E::line_to({110, 110}), E::line_to({-10, 110}), E::close_path()},
                false, tindrel_color::Color::rgb(1, 0, 0), nullptr, 1.0f, false, false);
  dev.pop_clip();
  const auto kids = dev.finish_frames();
  return kids.size() == 1 && clip_group(*kids[0]).clip;
}

CurvePath box(double x0, double y0, double x1, double y1, int extra_points = 0) {
  using E = tindrel_geom::CurveElement;
  CurvePath p{E::move_to({x0, y0})};
  for (int i = 1; i <= extra_points; ++i) p.push_back(E::line_to({x0 + (x1 - x0) * i / (extra_points + 1), y0}));
  p.insert(p.end(), {E::line_to({x1, y0}), E::line_to({x1, y1}), E::line_to({x0, y1}), E::close_path()});
  return p;
}

TEST(PdfImportClip, ClipsCoveringThePageMakeNoNode) {
  EXPECT_FALSE(keeps_clip_node(box(0, 0, 100, 100)));
  EXPECT_FALSE(keeps_clip_node(box(-0.005, -0.005, 100.005, 100.005)));
  EXPECT_TRUE(keeps_clip_node(box(0, 0, 99.98, 100)));
  // Seven elements or more: kept even though it covers the page.
  EXPECT_TRUE(keeps_clip_node(box(0, 0, 100, 100, 2)));
  // A page without area is covered by nothing.
  EXPECT_TRUE(keeps_clip_node(box(-1, -1, 1, 1), {0, 0, 0, 0}));
  // A triangle whose box is the page's still cuts the page's corners off.
  using E = tindrel_geom::CurveElement;
  EXPECT_TRUE(keeps_clip_node({E::move_to({0, 0}), E::line_to({100, 0}), E::line_to({50, 100}), E::close_path()}));
}

}  // namespace

namespace {

// A Type 3 font's glyphs draw their own content: in a text clip, what they paint is the clip.
TEST(PdfImportClip, Type3GlyphsInATextClipClipByWhatTheyPaint) {
  const auto r = import::import_pages(pdf_test::fixture("type3_clip.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& kids = page_nodes(r->document);
  ASSERT_EQ(kids.size(), 1u);
  const auto g = clip_group(*kids[0]);
  ASSERT_TRUE(g.clip);
  // Three squares of 32 points from 20, 30 (PDF space) at 40-point steps, on a 100-point page.
  EXPECT_EQ(subpaths(g.path), 3u);
  const auto b = bounds(g.path);
  EXPECT_NEAR(b.x0, 20, 1e-3);
  EXPECT_NEAR(b.x1, 132, 1e-3);
  EXPECT_NEAR(b.y0, 38, 1e-3);
  EXPECT_NEAR(b.y1, 70, 1e-3);
  ASSERT_EQ(g.content.size(), 1u);
  EXPECT_TRUE(gradient_fill(*g.content[0]));
}

}  // namespace
