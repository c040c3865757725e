// Text objects: glyph geometry with spans and font-status marks, the text cache, and drawn text
// against the same glyphs filled as paths and against FreeType drawing the font through cairo.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/log.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/outline.hpp"
#include "fixtures.hpp"
#include "engine/render/text.hpp"

namespace {

using namespace render_test;
using namespace tindrel_render;
namespace k = tindrel_doc::node::kind;
namespace fdb = tindrel_text::fontdb;

NodeRef text_node(std::uint64_t id, TextObject t) {
  return NodeRef::make(Node::make(id, k::Type{tindrel_doc::Box<TextObject>(std::move(t))}));
}

TextObject two_runs(const std::string& a, const std::string& fam_b, const std::string& b) {
  CharStyle s;
  s.size = 24;
  TextObject t = text::new_point_text(10, 40, a, s);
  TextRun r{b, s, std::nullopt};
  r.style.font_family = fam_b;
  t.runs.push_back(r);
  return t;
}

double mean_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  double s = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += std::abs(int(a[i]) - int(b[i]));
  return s / double(a.size());
}

std::size_t ink(const std::vector<std::uint8_t>& px) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < px.size(); i += 4) n += px[i] < 128;
  return n;
}

// The text's glyphs drawn by FreeType through cairo, on white: glyph ids and pen positions from our
// layout, outlines and their rasterisation from the font file.
std::vector<std::uint8_t> freetype_render(const TextObject& t, int w, int h, double scale) {
  fdb::FontDatabase& db = fdb::shared();
  const auto l = tindrel_text::layout::layout_text(db, t);
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  std::vector<std::uint32_t> argb(std::size_t(w) * h, 0xFFFFFFFFu);
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()),
                                                           CAIRO_FORMAT_ARGB32, w, h, w * 4);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, fo);
  std::vector<FT_Face> faces;
  for (const auto& g : l.glyphs) {
    if (!g.face || g.is_inline) continue;
    const auto bytes = g.face->data.bytes();
    FT_Face ft;
    EXPECT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), FT_Long(g.face->index), &ft), 0);
    faces.push_back(ft);
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_NO_HINTING);
    cairo_set_font_face(cr, cf);
    const Affine& m = t.xf.after(g.matrix);
    const double u = g.face->upem;
    cairo_matrix_t ctm;
    cairo_matrix_init(&ctm, scale, 0, 0, scale, 0, 0);
    cairo_set_matrix(cr, &ctm);
    cairo_matrix_t fm;
    cairo_matrix_init(&fm, m.a * u, m.b * u, m.c * u, m.d * u, 0, 0);
    cairo_set_font_matrix(cr, &fm);
    cairo_glyph_t glyph{g.glyph_id, m.e, m.f};
    cairo_show_glyphs(cr, &glyph, 1);
    cairo_font_face_destroy(cf);
  }
  cairo_font_options_destroy(fo);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
  for (FT_Face f : faces) FT_Done_Face(f);
  FT_Done_FreeType(lib);
  std::vector<std::uint8_t> out(argb.size() * 4);
  raster::argb_to_rgba(argb.data(), out.data(), argb.size());
  return out;
}

TEST(PreparedText, SpansFollowRunsAndDecorationsComeLast) {
  CharStyle s;
  s.size = 20;
  TextObject t = text::new_point_text(0, 30, "ab", s);
  t.runs.push_back(TextRun{"cd", s, std::nullopt});
  t.runs.back().style.size = 21;
  t.runs.push_back(TextRun{"ef", s, std::nullopt});
  t.runs.back().style.underline = true;
  const PreparedText p = prepare_text(t, nullptr);
  ASSERT_EQ(p.spans.size(), 3u);
  EXPECT_EQ(p.spans[0].run, 0u);
  EXPECT_EQ(p.spans[1].run, 1u);
  EXPECT_EQ(p.spans[2].run, 2u);
  EXPECT_EQ(p.spans[0].end, p.spans[1].first);
  // The underline of the last run continues its span: the outline ends with its rectangle.
  EXPECT_EQ(p.spans[2].end, p.outline.size());
  EXPECT_EQ(p.outline.back().kind, tindrel_geom::ElemKind::ClosePath);
  EXPECT_TRUE(p.missing_marks.empty());
  EXPECT_TRUE(p.fallback_marks.empty());

  // A run interrupted by another gets two spans.
  TextObject u = text::new_point_text(0, 30, "ab", s);
  u.runs.push_back(TextRun{"cd", s, std::nullopt});
  u.runs.back().style.size = 30;
  u.runs.push_back(TextRun{"ef", s, std::nullopt});
  const PreparedText q = prepare_text(u, nullptr);
  ASSERT_EQ(q.spans.size(), 3u);
  EXPECT_EQ(q.spans[0].run, 0u);
  EXPECT_EQ(q.spans[2].run, 2u);
  EXPECT_EQ(run_glyph_path(q, 1).size(), q.spans[1].end - q.spans[1].first);
}

TEST(PreparedText, MissingFamilyMarksEveryGlyphOfItsRun) {
  const TextObject t = two_runs("Hi", "No Such Family 4711", "there");
  const PreparedText p = prepare_text(t, nullptr);
  std::size_t closes = 0;
  for (const auto& e : p.missing_marks) closes += e.kind == tindrel_geom::ElemKind::ClosePath;
  EXPECT_EQ(closes, 5u);  // "there", drawn by the fallback face, still marked
  EXPECT_TRUE(p.fallback_marks.empty());
  // The marks cover the glyphs' cells: ascent above and descent below the baseline at x 10...
  const Rect b = [&] {
    Rect r{1e9, 1e9, -1e9, -1e9};
    for (const auto& e : p.missing_marks)
      for (const auto& q : e.points()) tindrel_geom::rect_add(r, q);
    return r;
  }();
  EXPECT_LT(b.y0, -10);
  EXPECT_GT(b.y1, 2);
}

// Runs that repeat a family and style take the answer of the first such run: alternating runs of
// an installed family and a missing one mark exactly the glyphs of the missing runs, whichever
// repeats.
TEST(PreparedText, RepeatedFacesOfRunsMarkOnlyTheMissingRuns) {
  CharStyle s;
  s.size = 20;
  TextObject t = text::new_point_text(0, 30, "ab", s);
  for (const auto& [text, family] : {std::pair{"cde", "No Such Family 4711"}, std::pair{"f", ""}, std::pair{"gh", "No Such Family 4711"},
                                     std::pair{"ij", ""}, std::pair{"k", "Another Missing 4712"}}) {
    t.runs.push_back(TextRun{text, s, std::nullopt});
    if (*family) t.runs.back().style.font_family = family;
  }
  const PreparedText p = prepare_text(t, nullptr);
  std::size_t closes = 0;
  for (const auto& e : p.missing_marks) closes += e.kind == tindrel_geom::ElemKind::ClosePath;
  EXPECT_EQ(closes, 6u);  // c d e, g h, k
  EXPECT_TRUE(p.fallback_marks.empty());
}

TEST(PreparedText, FallbackGlyphInInstalledRunIsMarkedAsFallbackOnly) {
  CharStyle s;
  s.size = 20;
  // Source Sans 3 has no Hebrew: the alef comes from another face.
  const TextObject t = text::new_point_text(0, 30, "a\u05D0b", s);
  const PreparedText p = prepare_text(t, nullptr);
  EXPECT_TRUE(p.missing_marks.empty());
  std::size_t closes = 0;
  for (const auto& e : p.fallback_marks) closes += e.kind == tindrel_geom::ElemKind::ClosePath;
  const auto l = tindrel_text::layout::layout_text(fdb::shared(), t);
  std::size_t fallback = 0;
  for (const auto& g : l.glyphs) fallback += g.face && g.face->family != "Source Sans 3";
  EXPECT_EQ(closes, fallback);
}

TEST(PreparedText, CacheHitsUntilTheFontGenerationMoves) {
  RenderState rs = new_renderer();
  CharStyle s;
  NodeRef n = text_node(3, text::new_point_text(0, 20, "cache", s));
  const auto a = cached_prepared_text(rs, nullptr, n);
  EXPECT_EQ(cached_prepared_text(rs, nullptr, n).get(), a.get());
  EXPECT_EQ(rs.text_cache.size(), 1u);
  fdb::invalidate_family_names(fdb::shared());
  const auto b = cached_prepared_text(rs, nullptr, n);
  EXPECT_NE(b.get(), a.get());
  EXPECT_EQ(b->outline, a->outline);
  EXPECT_EQ(rs.text_cache.size(), 1u);
}

// The text's glyphs as path nodes from the text engine's outliner, each filled with `paint`; none
// when the outliner gives nothing.
Children glyph_paths(const TextObject& text, const tindrel_color::Paint& paint) {
  Node n = Node::make(9, k::Type{tindrel_doc::Box<TextObject>(text)});
  auto outlined = tindrel_text::layout::outline_text_node(fdb::shared(), n);
  Children paths;
  if (!outlined) return paths;
  for (const auto& c : std::get<k::Group>(outlined->kind).children) {
    Node p = *c;
    p.appearance = tl::Arc<Appearance>::make(fill_only(paint));
    paths.push_back(NodeRef::make(std::move(p)));
  }
  return paths;
}

struct TextPage {
  Document doc;
  TextObject t;
  explicit TextPage(const std::string& s) {
    CharStyle st;
    st.size = 28;
    t = text::new_point_text(6, 40, s, st);
    doc = doc_with({text_node(2, t)}, 200, 60);
  }
};

TEST(TextDrawing, SameAsTheGlyphsFilledAsPaths) {
  TextPage page("Hamburgefonstiv 0123");
  const RgbaImage drawn = area(page.doc, 0, 0, 200, 60, 3, true);
  ASSERT_EQ(drawn.width, 600u);
  // The same glyphs as path nodes from the text engine's outliner, filled black.
  const Children paths = glyph_paths(page.t, solid(0, 0, 0));
  ASSERT_FALSE(paths.empty());
  const RgbaImage ref = area(doc_with(paths, 200, 60), 0, 0, 200, 60, 3, true);
  EXPECT_LT(mean_diff(drawn.pixels, ref.pixels), 0.05);
  EXPECT_GT(ink(drawn.pixels), 5000u);
}

TEST(TextDrawing, TextAsAClippingPathShowsTheContentThroughItsGlyphs) {
  TextPage page("Hamburg");
  NodeRef content = rect(5, 0, 0, 200, 60, solid(1, 0, 0));
  Node clip_group = Node::group(4, {text_node(2, page.t), content});
  std::get<k::Group>(clip_group.kind).clip = true;
  const RgbaImage drawn = area(doc_with({NodeRef::make(std::move(clip_group))}, 200, 60), 0, 0, 200, 60, 3, true);
  // The same glyphs as red path nodes.
  const Children paths = glyph_paths(page.t, solid(1, 0, 0));
  ASSERT_FALSE(paths.empty());
  const RgbaImage ref = area(doc_with(paths, 200, 60), 0, 0, 200, 60, 3, true);
  EXPECT_LT(mean_diff(drawn.pixels, ref.pixels), 0.05);
  std::size_t red = 0;
  for (std::size_t i = 0; i + 3 < drawn.pixels.size(); i += 4) red += drawn.pixels[i] > 200 && drawn.pixels[i + 1] < 50;
  EXPECT_GT(red, 1000u);
}

TEST(ClipGroups, OverlappingClipPathsOfOppositeDirectionsClipToTheirUnion) {
  // Two clip squares drawn in opposite directions: their overlap is inside the clip.
  const PathData a = tindrel_geom::path::rect_path({10, 10}, {60, 60});
  PathData b = tindrel_geom::path::rect_path({40, 40}, {90, 90});
  std::reverse(b.subpaths[0].anchors.begin(), b.subpaths[0].anchors.end());
  Node clip_group = Node::group(4, {group(3, {path_node(1, a, Appearance{}), path_node(2, b, Appearance{})}),
                                    rect(5, 0, 0, 100, 100, solid(0, 0, 1))});
  std::get<k::Group>(clip_group.kind).clip = true;
  const RgbaImage im = area(doc_with({NodeRef::make(std::move(clip_group))}), 0, 0, 100, 100, 1, true);
  EXPECT_EQ(px(im, 50, 50), (std::array<int, 4>{0, 0, 255, 255}));  // the overlap
  EXPECT_EQ(px(im, 20, 20), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(px(im, 80, 80), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(px(im, 80, 20), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(TextDrawing, MatchesFreeTypeDrawingTheSameFont) {
  TextPage page("Wafting Zephyrs");
  const RgbaImage drawn = area(page.doc, 0, 0, 200, 60, 3, true);
  const auto ft = freetype_render(page.t, 600, 180, 3);
  // What is left is the two rasterisers' edge coverage.
  const double d = mean_diff(drawn.pixels, ft);
  EXPECT_LT(d, 1.5) << d;
  // The measure tells a misplaced text apart: the same text one unit to the right.
  TextPage moved("Wafting Zephyrs");
  moved.t.xf.e += 1;
  EXPECT_GT(mean_diff(freetype_render(moved.t, 600, 180, 3), drawn.pixels), 4 * d + 2.0);
  // And another glyph in place of one.
  TextPage other("Wafting Zephyrz");
  EXPECT_GT(mean_diff(freetype_render(other.t, 600, 180, 3), drawn.pixels), 2 * d);
}

TEST(TextDrawing, OutlineViewStrokesBlackHairlinesAndRunsUseTheirPaints) {
  TextPage page("Red");
  page.t.runs[0].style.fill = solid(1, 0, 0);
  NodeRef n = text_node(2, page.t);
  RenderOptions o = area_options(false);
  RenderState rs = new_renderer();
  {
    RenderContext ctx(100, 60, 0);
    DrawState ds{{0, 0, 100, 60}, {}, 1.0, &page.doc, &o, 0, false};
    draw_text_node(rs, ctx, ds, *n, &n);
    ASSERT_EQ(ctx.count(raster::OpKind::Fill), 1u);
    const auto& paint = std::get<raster::SolidPaint>(ctx.ops().front().paint->paint);
    EXPECT_EQ(paint.rgba[0], 1.0f);
    EXPECT_EQ(paint.rgba[1], 0.0f);
  }
  o.outline_view = true;
  RenderContext ctx(100, 60, 0);
  DrawState ds{{0, 0, 100, 60}, {}, 1.0, &page.doc, &o, 0, false};
  draw_text_node(rs, ctx, ds, *n, &n);
  EXPECT_EQ(ctx.count(raster::OpKind::Fill), 0u);
  ASSERT_EQ(ctx.count(raster::OpKind::Stroke), 1u);
  EXPECT_EQ(ctx.ops().front().stroke->width, 1.0);
}

// An opaque, normally blended text reached as a shared node is drawn directly, without the
// isolation of node values: in a knockout group (whose children isolation does not reach) on the
// way to the isolated node, it is drawn at full strength like its sibling path.
TEST(TextDrawing, DirectTextInAKnockoutGroupIsNotDimmed) {
  CharStyle st;
  st.size = 28;
  NodeRef t = text_node(3, text::new_point_text(6, 40, "HH", st));
  NodeRef p = rect(4, 150, 10, 190, 50, solid(0, 0, 0));
  NodeRef g = group(5, {t, p});
  g.make_mut().knockout = node::KnockoutMode::on;
  const Document d = doc_with({g}, 200, 60);
  RenderState rs = new_renderer();
  RenderOptions o = area_options(false);
  auto plain = render_document_pixels(rs, d, 200, 60, {}, o);
  o.isolated = 4;
  auto isolated = render_document_pixels(rs, d, 200, 60, {}, o);
  ASSERT_TRUE(plain && isolated);
  EXPECT_EQ(px(*isolated, 170, 30)[3], 255);
  EXPECT_EQ(mean_diff(plain->pixels, isolated->pixels), 0.0);
}

TEST(TextDrawing, TranslucentAppearanceFillHasItsOwnLayerAndLeafOpacityHalvesRuns) {
  TextPage page("Ab");
  Node n = Node::make(2, k::Type{tindrel_doc::Box<TextObject>(page.t)});
  Appearance a;
  auto f = appearance::new_fill_layer(solid(0, 0, 1));
  f.opacity = 0.5f;
  a.items.push_back(f);
  a.contents_index = 1;
  n.appearance = tl::Arc<Appearance>::make(a);
  RenderOptions o = area_options(false);
  RenderState rs = new_renderer();
  rs.leaf_opacity = 0.5f;
  RenderContext ctx(100, 60, 0);
  DrawState ds{{0, 0, 100, 60}, {}, 1.0, &page.doc, &o, 0, false};
  draw_text_node(rs, ctx, ds, n, nullptr);
  const auto& ops = ctx.ops();
  ASSERT_EQ(ops.size(), 4u);  // layer, appearance fill under the characters, pop, the run
  EXPECT_EQ(ops[0].kind, raster::OpKind::PushLayer);
  EXPECT_EQ(ops[0].layer->opacity, 0.5f);
  EXPECT_EQ(ops[3].kind, raster::OpKind::Fill);
  EXPECT_NEAR(std::get<raster::SolidPaint>(ops[3].paint->paint).rgba[3], 0.5f, 2e-3);
}

// An appearance stroke of width 0 around the characters is the thinnest line the device draws, as a
// path's is: stroked glyph outlines taken into a text draw as they did as paths. A negative width
// draws nothing.
TEST(TextDrawing, DrawTextAppearanceLayersStrokeWidthZeroAsAHairline) {
  struct Row {
    double width;
    std::size_t drawn;
  };
  for (const Row& row : {Row{0.0, 1}, Row{-1.0, 0}, Row{0.5, 1}}) {
    TextPage page("Ab");
    page.t.runs[0].style.fill = tindrel_color::NoPaint{};
    Node n = Node::make(2, k::Type{tindrel_doc::Box<TextObject>(page.t)});
    Appearance a;
    a.items.push_back(appearance::new_stroke_layer(solid(0, 0, 1), row.width));
    n.appearance = tl::Arc<Appearance>::make(a);
    RenderOptions o = area_options(false);
    RenderState rs = new_renderer();
    RenderContext ctx(100, 60, 0);
    DrawState ds{{0, 0, 100, 60}, {}, 1.0, &page.doc, &o, 0, false};
    draw_text_node(rs, ctx, ds, n, nullptr);
    EXPECT_EQ(ctx.count(raster::OpKind::Stroke) + ctx.count(raster::OpKind::Fill), row.drawn) << row.width;
  }
}

TEST(TextDrawing, MissingInlineSymbolWarnsOncePerProcess) {
  CharStyle s;
  TextObject t = text::new_point_text(0, 20, "a", s);
  tindrel_doc::InlineArt ghost;
  ghost.symbol = "ghost";
  TextRun r{"\uFFFC", s, ghost};
  t.runs.push_back(r);
  Document doc = doc_with({text_node(2, t), text_node(3, t)});
  tl::log::Capture cap;
  area(doc, 0, 0, 100, 100, 1, true);
  area(doc, 0, 0, 100, 100, 1, true);
  std::size_t n = 0;
  for (const auto& e : cap.events())
    n += e.name == "inline graphic shows symbol ghost, which the document doesn't have: it draws nothing";
  EXPECT_EQ(n, 1u);
}

}  // namespace

namespace {

TEST(TextDrawing, HighlightsMarkMissingFontsOnlyWhenAsked) {
  const TextObject t = two_runs("ok", "No Such Family 4711", "gone");
  Document doc = doc_with({text_node(2, t)});
  RenderOptions o = area_options(false);
  RenderState rs = new_renderer();
  auto highlight_fills = [&](bool on) {
    o.text_highlights = on;
    RenderContext ctx(200, 60, 0);
    DrawState ds{{0, 0, 200, 60}, {}, 1.0, &doc, &o, 0, false};
    NodeRef tn = text_node(2, t);
    draw_text_node(rs, ctx, ds, *tn, &tn);
    std::size_t k = 0;
    for (const auto& op : ctx.ops())
      if (const auto* s = op.paint ? std::get_if<raster::SolidPaint>(&op.paint->paint) : nullptr;
          s && op.kind == raster::OpKind::Fill && std::abs(s->rgba[3] - 0.4313726f) < 1e-6f)
        ++k;
    return k;
  };
  EXPECT_EQ(highlight_fills(false), 0u);
  EXPECT_EQ(highlight_fills(true), 1u);
  // Each kind of mark also needs its document highlight flag.
  doc.highlight_fallback_glyphs = 0;
  EXPECT_EQ(highlight_fills(true), 1u);
  doc.highlight_missing_fonts = 0;
  EXPECT_EQ(highlight_fills(true), 0u);
}

}  // namespace

TEST(TextDrawing, LaidOutTextDrawsAsTheNodeDoes) {
  // The node's drawing is the text object's drawing of its own layout.
  TextPage page("Ab");
  Node n = Node::make(2, k::Type{tindrel_doc::Box<TextObject>(page.t)});
  RenderOptions o = area_options(false);
  DrawState ds{{0, 0, 100, 60}, {}, 1.0, &page.doc, &o, 0, false};
  RenderState a = new_renderer(), b = new_renderer();
  RenderContext via_node(100, 60, 0), via_object(100, 60, 0);
  draw_text_node(a, via_node, ds, n, nullptr);
  const PreparedText p = prepare_text(page.t, &page.doc);
  draw_text_object(b, via_object, ds, n, page.t, p);
  ASSERT_EQ(via_object.ops().size(), via_node.ops().size());
  ASSERT_FALSE(via_object.ops().empty());
  EXPECT_EQ(via_object.ops().back().kind, raster::OpKind::Fill);
  // Appearance layers over document-space outlines: a fill of opacity 1 pushes no layer.
  Appearance ap;
  ap.items.push_back(appearance::new_fill_layer(solid(0, 0, 1)));
  n.appearance = tl::Arc<Appearance>::make(ap);
  RenderContext layers(100, 60, 0);
  draw_text_appearance_layers(b, layers, ds, n, 0, 1, p.outline, p.bounds);
  ASSERT_EQ(layers.ops().size(), 1u);
  EXPECT_EQ(layers.ops()[0].kind, raster::OpKind::Fill);
}

// A Type node with a shared layout records each run's fill as parts of the cached outline, not as a
// copy: the same ops and pixels as the text object drawn from its own layout with copies.
TEST(TextDrawing, RunsOfASharedLayoutFillTheirPartsOfItsOutline) {
  CharStyle s;
  s.size = 26;
  TextObject t = text::new_point_text(4, 36, "Ham", s);
  t.runs.push_back(TextRun{"burg", s, std::nullopt});
  t.runs.back().style.fill = solid(0.9, 0.1, 0.2);
  t.runs.push_back(TextRun{"efons", s, std::nullopt});
  t.runs.back().style.underline = true;
  Document doc = doc_with({text_node(2, t)}, 220, 50);
  NodeRef tn = text_node(2, t);
  RenderOptions o = area_options(false);
  DrawState ds{{0, 0, 220, 50}, {}, 1.0, &doc, &o, 0, false};
  RenderState a = new_renderer(), b = new_renderer();
  RenderContext via_node(220, 50, 0), via_object(220, 50, 0);
  draw_text_node(a, via_node, ds, *tn, &tn);
  const PreparedText p = prepare_text(t, &doc);
  draw_text_object(b, via_object, ds, *tn, t, p);
  ASSERT_EQ(via_node.ops().size(), 3u);
  ASSERT_EQ(via_object.ops().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& op = via_node.ops()[i];
    ASSERT_TRUE(op.parts) << i;
    EXPECT_EQ(op.path->size(), p.outline.size()) << i;
    EXPECT_EQ(op.device_bounds, via_object.ops()[i].device_bounds) << i;
  }
  raster::Scratch sc;
  const auto x = via_node.render_new(sc), y = via_object.render_new(sc);
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->rgba, y->rgba);
}

namespace {

// A red square with blue text over its right edge in a group with the pathfinder effect `effect`.
Document pathfinder_text_doc(const std::string& effect) {
  CharStyle s;
  s.font_family = "DejaVu Sans";
  s.font_style = "Bold";
  s.size = 40;
  s.fill = solid(0, 0, 1);
  Node g = Node::group(4, {rect(2, 0, 0, 50, 50, solid(1, 0, 0)), text_node(3, text::new_point_text(30, 40, "HH", s))});
  Appearance ap;
  ap.effects.push_back({effect, tl::json::Value::object(), true});
  g.appearance = tl::Arc<Appearance>::make(std::move(ap));
  return doc_with({NodeRef::make(std::move(g))}, 120, 60);
}

std::size_t pixels_of(const RgbaImage& im, std::array<int, 3> rgb) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < im.pixels.size(); i += 4)
    n += std::abs(im.pixels[i] - rgb[0]) < 40 && std::abs(im.pixels[i + 1] - rgb[1]) < 40 && std::abs(im.pixels[i + 2] - rgb[2]) < 40;
  return n;
}

}  // namespace

TEST(PathfinderGroups, TextTakesPartAsItsGlyphsInTheTextsFill) {
  // Add: one blue shape, the square and the glyphs; subtract: the red square less the glyphs.
  const RgbaImage add = area(pathfinder_text_doc("pathfinder.add"), 0, 0, 120, 60, 1, true);
  EXPECT_EQ(pixels_of(add, {255, 0, 0}), 0u);
  EXPECT_GT(pixels_of(add, {0, 0, 255}), 2500u + 300u);
  const RgbaImage sub = area(pathfinder_text_doc("pathfinder.subtract"), 0, 0, 120, 60, 1, true);
  EXPECT_EQ(pixels_of(sub, {0, 0, 255}), 0u);
  const std::size_t red = pixels_of(sub, {255, 0, 0});
  EXPECT_GT(red, 1000u);
  EXPECT_LT(red, 2500u - 200u);
}
