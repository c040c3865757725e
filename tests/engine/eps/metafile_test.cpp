// Metafile import: recognition, headers, the playback state's units and objects, clips and the path
// bracket, shapes, pens, text and images, through files written record by record.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <numbers>

#include "common/image.hpp"
#include "engine/eps/metafile/playback.hpp"
#include "engine/eps/metafile/wmf.hpp"
#include "engine/geom/path.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/layout/layout.hpp"
#include "tests/engine/eps/metafile_builders.hpp"

namespace {

using namespace metafile_test;
using Bytes = metafile_test::Bytes;
using namespace tindrel_eps::metafile;
using tindrel_eps::import_metafile;
using tindrel_eps::MetafileImport;
namespace nk = tindrel_doc::node::kind;

std::string error_of(const Bytes& b) {
  auto r = import_metafile(b);
  return r ? std::string("ok") : r.error();
}

MetafileImport ok(const Bytes& b) {
  auto r = import_metafile(b);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::move(*r) : MetafileImport{};
}

const tindrel_doc::node::Children& kids(const MetafileImport& m) {
  return std::get<nk::Layer>(m.document.layers.at(0)->kind).children;
}
const tindrel_doc::node::Children& kids(const tindrel_doc::NodeRef& n) { return *tindrel_doc::node::children_of(n->kind); }

bool has(const std::vector<std::string>& w, std::string_view t) { return std::find(w.begin(), w.end(), t) != w.end(); }

PlaybackState state(bool wmf = false, double scale = 1.0) {
  return PlaybackState::make(wmf, Affine{scale, 0, 0, scale, 0, 0}, 1.0, Rect{0, 0, 100, 100});
}

tindrel_geom::CurvePath curve_of(const tindrel_doc::node::Node& n) {
  return tindrel_geom::path::path_data_to_curve_path(std::get<nk::Path>(n.kind).data);
}
std::size_t count_kind(const tindrel_geom::CurvePath& p, tindrel_geom::ElemKind k) {
  return std::size_t(std::count_if(p.begin(), p.end(), [&](const auto& e) { return e.kind == k; }));
}
const tindrel_doc::StrokeLayer& stroke_of(const tindrel_doc::node::Node& n) {
  for (const auto& it : n.appearance->items)
    if (auto* s = std::get_if<tindrel_doc::StrokeLayer>(&it)) return *s;
  throw std::runtime_error("no stroke");
}

TEST(MetafileSniff, ErrorsAndRoutes) {
  EXPECT_EQ(error_of(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "not an EMF or WMF file");
  EXPECT_EQ(error_of(Bytes{1, 0, 0}), "not an EMF or WMF file");
  // The u32 1 without " EMF" is refused even where it would pass as a WMF header.
  Bytes no_sig(44, 0);
  no_sig[0] = 1;
  EXPECT_EQ(error_of(no_sig), "not an EMF or WMF file");
  Bytes old = Wmf().done();
  old[4] = 0x00, old[5] = 0x02;
  EXPECT_EQ(error_of(old), "not an EMF or WMF file");
  EXPECT_EQ(error_of(Bytes{0xD7, 0xCD, 0xC6, 0x9A, 0, 0}), "the WMF header is damaged");
  Bytes emf87 = Emf().b;
  emf87.resize(87);
  set32(emf87, 4, 88);
  EXPECT_EQ(error_of(emf87), "the EMF header is damaged");
  Bytes emf100 = Emf().b;
  emf100.resize(100);
  EXPECT_EQ(error_of(emf100), "the EMF header is damaged");
}

TEST(MetafileEmf, PageAndEmptyPicture) {
  auto m = ok(Emf(21000, 29700).done());
  ASSERT_EQ(m.document.layers.size(), 1u);
  EXPECT_EQ(m.document.layers[0]->name, "Layer 1");
  EXPECT_TRUE(kids(m).empty());
  ASSERT_EQ(m.document.artboards.size(), 1u);
  EXPECT_NEAR(m.document.artboards[0].width, 595.28, 0.01);
  EXPECT_NEAR(m.document.artboards[0].height, 841.89, 0.01);
  EXPECT_TRUE(m.warnings.empty());
  EXPECT_FALSE(m.from_wmf);

  // An empty frame falls back to the bounds at 96 units an inch when the millimetres are 0.
  Emf e(0, 0, 99, 49);
  set32(e.b, 80, 0);
  auto b = ok(e.b);  // no EOF record
  EXPECT_DOUBLE_EQ(b.document.artboards[0].width, 75.0);
  EXPECT_DOUBLE_EQ(b.document.artboards[0].height, 37.5);
  EXPECT_EQ(b.warnings, std::vector<std::string>{kEndsEarly});
}

TEST(MetafileEmf, SkippedRecordsAndEof) {
  Emf one;
  one.rec(41, {});
  EXPECT_EQ(ok(one.done()).warnings, std::vector<std::string>{"1 record of kinds Tindrel doesn't read was skipped"});
  Emf five;
  for (int k = 0; k < 5; ++k) five.rec(200, {});
  // A GDICOMMENT of 7 bytes and an unread kind after EOF.
  five.raw(70, Bytes(7, 0));
  Bytes after = five.done();
  put32(after, 200);
  put32(after, 8);
  EXPECT_EQ(ok(after).warnings, std::vector<std::string>{"6 records of kinds Tindrel doesn't read were skipped"});
  // EMF+ only.
  Emf plus;
  plus.rec(70, {8, 0x2B464D45, 0});
  EXPECT_EQ(ok(plus.done()).warnings,
            std::vector<std::string>{"the picture is drawn with EMF+ records, which aren't read yet: nothing was imported"});
  plus.rec(43, {0, 0, 10, 10});
  EXPECT_TRUE(ok(plus.done()).warnings.empty());
}

TEST(MetafileState, MappingModes) {
  auto s = state(false);
  s.dc.map_mode = 7;
  s.dc.window_ext = {100, 100};
  s.dc.viewport_ext = {50, -200};
  auto t = s.current_transform();
  EXPECT_DOUBLE_EQ(t.a, 0.5);
  EXPECT_DOUBLE_EQ(t.d, -0.5);
  s.dc.map_mode = 8;
  s.dc.window_ext = {0, 100};
  EXPECT_DOUBLE_EQ(s.current_transform().a, 1.0);
  auto m = PlaybackState::make(false, Affine{}, 0.25, Rect{0, 0, 10, 10});
  m.dc.map_mode = 2;
  EXPECT_DOUBLE_EQ(m.current_transform().a, 0.4);
  EXPECT_DOUBLE_EQ(m.current_transform().d, -0.4);
  // World then page mapping: mode 2 puts the given transform first, mode 3 last.
  auto w = state(false);
  w.modify_world_transform({2, 0, 0, 2, 0, 0}, 4);
  w.modify_world_transform({1, 0, 0, 1, 10, 0}, 2);
  EXPECT_DOUBLE_EQ(w.current_transform().apply({0, 0}).x, 20);
  w.modify_world_transform({2, 0, 0, 2, 0, 0}, 4);
  w.modify_world_transform({1, 0, 0, 1, 10, 0}, 3);
  EXPECT_DOUBLE_EQ(w.current_transform().apply({0, 0}).x, 10);
  w.modify_world_transform({NAN, 0, 0, 1, 0, 0}, 4);
  EXPECT_DOUBLE_EQ(w.current_transform().apply({0, 0}).x, 10);
}

TEST(MetafileState, ObjectsAndSavedContexts) {
  auto s = state(true);
  for (int k = 0; k < 3; ++k) s.create_object(GdiObject{GdiObject::Placeholder{}});
  s.delete_object(1);
  s.create_object(GdiObject{GdiObject::Pen{{}, 3, 0, {1, 2, 3}}});
  ASSERT_TRUE(s.objects[1]);
  s.create_object(GdiObject{GdiObject::Placeholder{}});
  EXPECT_EQ(s.objects.size(), 4u);
  // Selecting copies: deleting the pen afterwards leaves it in use.
  s.select_object(1);
  s.delete_object(1);
  EXPECT_EQ(s.dc.pen.width, 3);
  const auto low = s.lowest_free_slot;
  s.delete_object(50);
  EXPECT_EQ(s.lowest_free_slot, low);

  auto r = state();
  r.dc.text_align = 1;
  r.save_dc();
  r.dc.text_align = 2;
  r.save_dc();
  r.dc.text_align = 3;
  r.restore_dc(3);
  EXPECT_EQ(r.dc.text_align, 3u);
  r.restore_dc(-1);
  EXPECT_EQ(r.dc.text_align, 2u);
  EXPECT_EQ(r.saved.size(), 1u);
  r.save_dc();
  r.restore_dc(1);
  EXPECT_EQ(r.dc.text_align, 1u);
  EXPECT_TRUE(r.saved.empty());
  // EMF stock objects.
  auto e = state();
  e.select_object(0x80000004);
  EXPECT_EQ(e.dc.brush.color, (Rgb{0, 0, 0}));
  e.select_object(0x80000008);
  EXPECT_EQ(e.dc.pen.style, kNullPen);
}

TEST(MetafileClips, GroupsAndPageTest) {
  Emf e(10000, 10000, 999, 999);  // page of 1000 device units
  e.rec(30, {0, 0, 1000, 1000});   // the page: no clip
  e.rec(43, {0, 0, 10, 10});
  e.rec(30, {100, 100, 0, 0});     // any corner order
  e.rec(43, {0, 0, 10, 10});
  e.rec(42, {0, 0, 10, 10});
  e.rec(75, {0, 5});               // copy of an empty region: unclipped again
  e.rec(43, {0, 0, 10, 10});
  e.rec(30, {0, 0, 50, 50});
  e.rec(30, {0, 0, 40, 40});
  e.rec(43, {0, 0, 10, 10});
  e.rec(29, {});
  e.rec(29, {});
  auto m = ok(e.done());
  const auto& top = kids(m);
  ASSERT_EQ(top.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(top[0]->kind));
  ASSERT_TRUE(std::holds_alternative<nk::Group>(top[1]->kind));
  EXPECT_EQ(kids(top[1]).size(), 3u);  // clip path and the two shapes
  EXPECT_TRUE(std::get<nk::Path>(kids(top[1])[0]->kind).clipping);
  EXPECT_TRUE(std::holds_alternative<nk::Path>(top[2]->kind));
  ASSERT_TRUE(std::holds_alternative<nk::Group>(top[3]->kind));
  ASSERT_EQ(kids(top[3]).size(), 2u);
  EXPECT_TRUE(std::holds_alternative<nk::Group>(kids(top[3])[1]->kind));
  EXPECT_EQ(m.warnings, std::vector<std::string>{kCutClips});

  auto s = state();
  s.add_clip(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::rect_path({0.5, 0.5}, {99.6, 99.6})), false, false);
  EXPECT_TRUE(s.dc.clips.empty());  // less than half a point inside
  s.add_clip(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::ellipse_path({0, 0}, {100, 100})), false, false);
  EXPECT_EQ(s.dc.clips.size(), 1u);  // a page-sized ellipse clips
  s.add_clip(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::rect_path({0, 0}, {2e6, 5})), false, false);
  EXPECT_TRUE(has(s.warnings, "objects far outside the picture were left out"));
  for (int k = 0; k < 130; ++k)
    s.add_clip(tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::rect_path({1, 1}, {50, 50})), false, false);
  EXPECT_EQ(s.dc.clips.size(), 128u);
  EXPECT_TRUE(has(s.warnings, "clips nested more than 128 deep were left out: what they clip is clipped by the clips around them"));
}

TEST(MetafilePathBracket, FillStrokeCloseAndClip) {
  auto s = state();
  s.begin_path();
  s.current_position = {0, 0};
  s.line_to({{10, 0}, {10, 10}}, false);
  s.paint_path(true, true);
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(count_kind(curve_of(s.items[0].node), tindrel_geom::ElemKind::ClosePath), 1u);
  s.begin_path();
  s.current_position = {0, 0};
  s.line_to({{10, 0}, {10, 10}}, false);
  s.paint_path(false, true);
  EXPECT_EQ(count_kind(curve_of(s.items[1].node), tindrel_geom::ElemKind::ClosePath), 0u);
  // CLOSEFIGURE returns to the start point.
  s.begin_path();
  s.current_position = {3, 4};
  s.line_to({{10, 0}}, false);
  s.close_figure();
  EXPECT_EQ(s.current_position, (Point{3, 4}));
  // A rectangle inside a bracket draws only when filled.
  s.begin_path();
  s.draw_rectangle({0, 0, 5, 5});
  EXPECT_EQ(s.items.size(), 2u);
  s.paint_path(true, false);
  EXPECT_EQ(s.items.size(), 3u);
  // A clip path of mode 2 consumes the bracket and warns.
  s.begin_path();
  s.draw_rectangle({0, 0, 5, 5});
  s.select_clip_path(2);
  EXPECT_FALSE(s.path);
  EXPECT_TRUE(s.dc.clips.empty());
  EXPECT_TRUE(has(s.warnings, kCutClips));
}

TEST(MetafileShapes, RoundRectsArcsPolygonsAndBlits) {
  EXPECT_EQ(round_rect_path({0, 0, 100, 50}, 0, 20),
            tindrel_geom::path::path_data_to_curve_path(tindrel_geom::path::rect_path({0, 0}, {100, 50})));
  const auto ell = round_rect_path({0, 0, 100, 50}, 400, 400);
  Rect box{1e9, 1e9, -1e9, -1e9};
  for (const auto& e : ell)
    for (auto p : e.points()) tindrel_geom::rect_add(box, p);
  EXPECT_NEAR(box.x1 - box.x0, 100, 1e-9);
  EXPECT_NEAR(box.y1 - box.y0, 50, 1e-9);

  auto arcs = [](bool ccw, Point start, Point end, int kind) {
    auto s = state();
    s.dc.counter_clockwise = ccw;
    s.draw_arc({0, 0, 100, 50}, start, end, kind);
    return count_kind(curve_of(s.items.at(0).node), tindrel_geom::ElemKind::CubicTo);
  };
  EXPECT_EQ(arcs(true, {100, 25}, {100, 25}, 0), 4u);
  EXPECT_EQ(arcs(true, {100, 25}, {50, 50}, 2), 3u);
  EXPECT_EQ(arcs(false, {100, 25}, {50, 50}, 2), 1u);
  EXPECT_EQ(arcs(false, {1000, 25}, {50, 5000}, 2), 1u);

  auto p = state();
  p.draw_poly_polygon({{{0, 0}, {10, 0}, {10, 10}}, {}}, true);
  auto c = curve_of(p.items.at(0).node);
  EXPECT_EQ(count_kind(c, tindrel_geom::ElemKind::MoveTo), 1u);
  EXPECT_EQ(count_kind(c, tindrel_geom::ElemKind::ClosePath), 1u);
  p.draw_poly({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, false, true);
  EXPECT_EQ(count_kind(curve_of(p.items.at(1).node), tindrel_geom::ElemKind::CubicTo), 1u);

  auto b = state();
  b.dc.pen.width = 7;
  b.dc.brush = GdiObject::Brush{1, {9, 9, 9}};
  b.pattern_blit({0, 0, 10, 10}, 0x00000042);
  ASSERT_EQ(b.items.size(), 1u);
  const auto& items = b.items[0].node.appearance->items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(std::get<tindrel_doc::FillLayer>(items[0]).paint).color,
            tindrel_color::Color::rgb(0, 0, 0));
  EXPECT_EQ(b.dc.pen.width, 7);
  EXPECT_EQ(b.dc.brush.color, (Rgb{9, 9, 9}));
  b.pattern_blit({0, 0, 10, 10}, 0x005A0049);
  EXPECT_EQ(b.skipped, 1u);
}

TEST(MetafilePens, WidthsDashesCapsAndBrushNotes) {
  struct Case {
    std::uint32_t style;
    double width;
    double expect_width;
    std::vector<double> dashes;
  };
  const Case cases[] = {
      {0, 0, 0.75, {}},
      {0x00010000, 10, 0.5, {}},
      {0, 40, 2.0, {}},
      {0x00010001, 4, 0.2 * 1, {2.25, 0.75}},
      {0x00010001, 40, 2.0, {6, 2}},
      {0x00010007, 40, 2.0, {}},  // user dashes all 0
  };
  for (const auto& c : cases) {
    auto s = state(true, 0.05);
    s.dc.pen = GdiObject::Pen{c.style == 0x00010007 ? std::vector<double>{0, 0} : std::vector<double>{}, c.width, c.style, {0, 0, 0}};
    s.draw_path({CurveElement::move_to({0, 0}), CurveElement::line_to({1, 1})}, false, true);
    const auto& st = stroke_of(s.items.at(0).node);
    EXPECT_NEAR(st.width, c.expect_width, 1e-12) << c.style;
    if (c.dashes.empty()) EXPECT_FALSE(st.dash) << c.style;
    else {
      ASSERT_TRUE(st.dash);
      EXPECT_EQ(st.dash->pattern.size(), c.dashes.size());
      for (std::size_t k = 0; k < c.dashes.size(); ++k) EXPECT_NEAR(st.dash->pattern[k], c.dashes[k], 1e-12);
    }
  }
  auto s = state();
  s.dc.pen.style = 0x0100 | 0x2000;
  s.draw_path({CurveElement::move_to({0, 0}), CurveElement::line_to({1, 1})}, false, true);
  EXPECT_EQ(stroke_of(s.items[0].node).cap, tindrel_doc::LineCap::Square);
  EXPECT_EQ(stroke_of(s.items[0].node).join, tindrel_doc::LineJoin::Miter);
  s.dc.pen.style = 0;
  s.dc.brush.kind = 2;
  for (int k = 0; k < 2; ++k) s.draw_path({CurveElement::move_to({0, 0}), CurveElement::line_to({1, 1})}, true, true);
  EXPECT_EQ(stroke_of(s.items[1].node).cap, tindrel_doc::LineCap::Round);
  EXPECT_EQ(std::count(s.warnings.begin(), s.warnings.end(), "hatched brushes are filled with their colour"), 1);
}

TEST(MetafileDrawing, FarNodesAndFigure) {
  auto s = state();
  s.draw_path({CurveElement::move_to({0, 0}), CurveElement::line_to({1'000'001, 0})}, false, true);
  EXPECT_TRUE(s.items.empty());
  EXPECT_TRUE(has(s.warnings, "objects far outside the picture were left out"));
  s.current_position = {5, 5};
  s.line_to({{6, 6}}, false);
  s.line_to({{7, 7}}, false);
  ASSERT_EQ(s.figure.size(), 3u);
  EXPECT_EQ(s.figure[0].kind, tindrel_geom::ElemKind::MoveTo);
}

TEST(MetafileText, SizesStylesAnglesAndAnchors) {
  struct Case {
    double height;
    double size;
  };
  for (auto c : {Case{-20, 1.0}, Case{20, 0.85}, Case{0, 12}, Case{-2'000'000, 5000}}) {
    auto s = state(true, 0.05);
    s.dc.font.height = c.height;
    s.draw_text(0, 0, "Hi");
    const auto& t = *std::get<nk::Type>(s.items.at(0).node.kind).text;
    EXPECT_NEAR(t.runs.at(0).style.size, c.size, 1e-12) << c.height;
    EXPECT_TRUE(t.layout_rect);
  }
  auto s = state();
  s.dc.font = GdiObject::Font{"   ", 0, 900, 600, true};
  s.draw_text(10, 20, std::string("A\0", 2));
  s.draw_text(0, 0, std::string(" \0 ", 3));
  ASSERT_EQ(s.items.size(), 1u);
  const auto& t = *std::get<nk::Type>(s.items[0].node.kind).text;
  EXPECT_EQ(t.runs[0].text, "A");
  EXPECT_EQ(t.runs[0].style.font_style, "Bold Italic");
  EXPECT_EQ(t.runs[0].style.font_family, tindrel_doc::CharStyle::default_style().font_family);
  EXPECT_NEAR(t.xf.a, 0, 1e-12);
  EXPECT_NEAR(t.xf.b, -1, 1e-12);
  EXPECT_NEAR(t.xf.c, 1, 1e-12);
  s.dc.font = GdiObject::Font{"Face", -10, 0, 599, true};
  struct Align {
    std::uint32_t flags;
    double dy;
    tindrel_doc::Justify justify;
  };
  for (auto a : {Align{0x18, 0, tindrel_doc::Justify::Left}, Align{0x00 | 0x06, 8, tindrel_doc::Justify::Center},
                 Align{0x08 | 0x02, -2, tindrel_doc::Justify::Right}}) {
    s.dc.text_align = a.flags;
    s.draw_text(10, 20, "x");
    const auto& u = *std::get<nk::Type>(s.items.back().node.kind).text;
    EXPECT_EQ(u.runs[0].style.font_style, "Italic");
    EXPECT_EQ(u.runs[0].style.font_family, "Face");
    EXPECT_NEAR(u.xf.f, 20 + a.dy, 1e-12) << a.flags;
    EXPECT_EQ(u.para.justify, std::uint8_t(a.justify));
  }
  s.current_position = {1, 2};
  s.dc.text_align = 0x19;
  s.draw_text(10, 20, "x");
  EXPECT_EQ(std::get<nk::Type>(s.items.back().node.kind).text->xf.e, 1);
}

TEST(MetafileImages, CropStoreOnceAndRefusals) {
  DecodedBitmap pic{Bytes(20 * 20 * 4, 200), 20, 20};
  auto s = state();
  s.draw_image(pic, {-5, -5, 10, 10}, {0, 0, 10, 10}, kSrcCopy, 2.0);
  s.draw_image(pic, {-5, -5, 10, 10}, {0, 0, 10, 10}, kSrcCopy, 0.5);
  ASSERT_EQ(s.items.size(), 2u);
  const auto& im = *std::get<nk::Image>(s.items[0].node.kind).image;
  EXPECT_EQ(im.width, 10u);
  EXPECT_EQ(s.items[0].node.opacity, 1.0f);
  EXPECT_EQ(s.document.images.size(), 1u);
  EXPECT_EQ(std::get<nk::Image>(s.items[1].node.kind).image->key, im.key);
  s.draw_image(pic, {3, 3, 3, 9}, {0, 0, 10, 10}, kSrcCopy, 1);
  EXPECT_EQ(std::get<nk::Image>(s.items[2].node.kind).image->width, 20u);
  // A reversed destination mirrors.
  s.draw_image(pic, {0, 0, 20, 20}, {10, 0, 0, 10}, kSrcCopy, 1);
  EXPECT_LT(std::get<nk::Image>(s.items[3].node.kind).image->xf.a, 0);
  s.draw_image(pic, {0, 0, 20, 20}, {0, 0, 0, 10}, kSrcCopy, 1);
  EXPECT_EQ(s.items.size(), 4u);
  EXPECT_TRUE(s.warnings.empty());
  s.draw_image(pic, {0, 0, 20, 20}, {0, 0, 10, 10}, 0x00330008, 1);
  s.draw_image(std::unexpected("damaged"), {0, 0, 1, 1}, {0, 0, 10, 10}, kSrcCopy, 1);
  EXPECT_EQ(s.warnings, (std::vector<std::string>{
                            "images drawn with raster operations other than a plain copy (masks, inversions) were left out",
                            "an image that couldn't be read was left out"}));
}

TEST(MetafileEmf, RecordsDrawThroughTheState) {
  Emf e;
  e.rec(39, {1, 0, rgb(255, 0, 0)});           // red solid brush
  e.rec(37, {1});
  e.rec(86, {0, 0, 0, 0, 3, 0, 10 << 16, 10 | 10 << 16});  // POLYGON16 of three points
  e.rec(87, {0, 0, 0, 0, 9, 0});               // a POLYLINE16 claiming 9 points: skipped
  e.rec(32, {2, 0, 2, 1});                     // SCALEWINDOWEXTEX over 0: nothing, not counted
  e.rec(8, {0, 0, 0, 0, 2, 4, 3, 1, 0, 0, 10, 0, 10, 10, 5, 5});  // POLYPOLYGON: [3 points], [1 point]
  e.rec(82, {2, 0xFFFFFFF6, 0, 0, 0, 700, 0, 0});  // a font record of exactly 40 bytes
  e.rec(37, {2});
  const Bytes rgb = rgb_2x2();
  Bytes bitblt(100 - 8, 0);
  auto put = [&](std::size_t at, std::uint32_t v) { set32(bitblt, at - 8, v); };
  put(24, 0), put(28, 0), put(32, 10), put(36, 10), put(40, kSrcCopy);
  put(84, 100), put(88, 40), put(92, 140), put(96, 16);
  bitblt.insert(bitblt.end(), rgb.begin(), rgb.end());
  e.raw(76, bitblt);
  auto m = ok(e.done());
  const auto& top = kids(m);
  ASSERT_EQ(top.size(), 3u);
  const auto& fill = std::get<tindrel_doc::FillLayer>(top[0]->appearance->items.at(0));
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(fill.paint).color, tindrel_color::Color::rgb(1, 0, 0));
  EXPECT_EQ(count_kind(curve_of(*top[1]), tindrel_geom::ElemKind::MoveTo), 2u);
  EXPECT_TRUE(std::holds_alternative<nk::Image>(top[2]->kind));
  EXPECT_EQ(m.warnings, std::vector<std::string>{"1 record of kinds Tindrel doesn't read was skipped"});
}

// A STRETCHDIBITS record of `dib` (header, palette and rows; `header_bytes` of them before the
// rows) over (0, 0)-(10, 10), from the whole 2 x 2 picture.
Bytes stretch_dib(const Bytes& dib, std::size_t header_bytes, std::uint32_t rop) {
  Bytes r(80 - 8, 0);
  auto put = [&](std::size_t at, std::uint32_t v) { set32(r, at - 8, v); };
  put(40, 2), put(44, 2), put(48, 80), put(52, std::uint32_t(header_bytes)), put(56, std::uint32_t(80 + header_bytes));
  put(60, std::uint32_t(dib.size() - header_bytes)), put(68, rop), put(72, 10), put(76, 10);
  r.insert(r.end(), dib.begin(), dib.end());
  return r;
}

// A 2 x 2 1-bit mask, black and white palette: top row black, white; bottom row white, black.
Bytes mask_2x2() {
  Bytes b = info_header(2, 2, 1);
  put32(b, 0), put32(b, 0x00FFFFFF);
  for (std::uint32_t row : {0x80u, 0x40u}) put32(b, row);
  return b;
}

TEST(MetafileEmf, MaskAndPictureMakeOneTransparentImage) {
  // Office draws a picture with a transparent background as a mask and the picture over it, in
  // either order of the two operations; SRCPAINT's mask is white where the picture shows.
  struct Case {
    std::uint32_t mask_rop, picture_rop;
    std::array<std::uint8_t, 4> alpha;  // top left, top right, bottom left, bottom right
  };
  for (const auto& c : {Case{0x00EE0086, 0x008800C6, {0, 255, 255, 0}}, Case{0x008800C6, 0x00EE0086, {255, 0, 0, 255}}}) {
    Emf e;
    e.raw(81, stretch_dib(mask_2x2(), 48, c.mask_rop));
    e.raw(81, stretch_dib(rgb_2x2(), 40, c.picture_rop));
    e.rec(76, {0, 0, 0, 0, 0, 0, 5, 5, 0x00AA0029, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});  // BITBLT keeping the page
    auto m = ok(e.done());
    EXPECT_TRUE(m.warnings.empty()) << (m.warnings.empty() ? "" : m.warnings[0]);
    ASSERT_EQ(kids(m).size(), 1u);
    const auto& im = *std::get<nk::Image>(kids(m)[0]->kind).image;
    ASSERT_EQ(m.document.images.size(), 1u);
    const auto png = tl::image::decode(*m.document.images.begin()->second.data);
    ASSERT_TRUE(png);
    ASSERT_EQ(im.width, 2u);
    ASSERT_EQ(png->data.size(), 16u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(png->data[4 * k + 3], c.alpha[k]) << c.mask_rop << " pixel " << k;
    EXPECT_EQ(png->data[0], 255);  // the picture's red, top left
  }
  // A mask whose picture never comes, or comes elsewhere, is left out and told.
  Emf lone;
  lone.raw(81, stretch_dib(mask_2x2(), 48, 0x00EE0086));
  auto m = ok(lone.done());
  EXPECT_TRUE(kids(m).empty());
  EXPECT_EQ(m.warnings, std::vector<std::string>{
                            "images drawn with raster operations other than a plain copy (masks, inversions) were left out"});
  Emf apart;
  apart.raw(81, stretch_dib(mask_2x2(), 48, 0x00EE0086));
  Bytes moved = stretch_dib(rgb_2x2(), 40, 0x008800C6);
  set32(moved, 24 - 8, 50);
  apart.raw(81, moved);
  m = ok(apart.done());
  EXPECT_TRUE(kids(m).empty());
  EXPECT_EQ(m.warnings.size(), 1u);
}

// EXTTEXTOUTW of `units` under a font of `face`, with the record's character advances when given.
// (EXTTEXTOUTA with `ansi`, one byte a character).
Bytes text_emf(const std::u16string& face, const std::u16string& units, const std::vector<std::int32_t>& dx = {},
               bool ansi = false, const std::array<float, 6>* world = nullptr, std::uint32_t align = 0) {
  Emf e;
  if (align != 0) e.rec(22, {align});
  if (world) {
    Bytes m;
    for (float v : *world) put32(m, std::bit_cast<std::uint32_t>(v));
    e.raw(35, m);
  }
  Bytes font(92 - 8, 0);
  set32(font, 0, 1), set32(font, 4, std::uint32_t(-20)), set32(font, 20, 400), font[27] = 2;  // SYMBOL_CHARSET
  for (std::size_t k = 0; k < face.size(); ++k) font[32 + 2 * k] = std::uint8_t(face[k]), font[33 + 2 * k] = std::uint8_t(face[k] >> 8);
  e.raw(82, font);
  e.rec(37, {1});
  Bytes text(76 - 8, 0);
  set32(text, 28, 10), set32(text, 32, 20), set32(text, 36, std::uint32_t(units.size())), set32(text, 40, 76);
  if (world) set32(text, 16, 2);  // GM_ADVANCED
  for (char16_t u : units) ansi ? text.push_back(std::uint8_t(u)) : put16(text, u);
  if (!dx.empty()) {
    while (text.size() % 4) text.push_back(0);
    set32(text, 72 - 8, std::uint32_t(text.size() + 8));
    for (auto d : dx) put32(text, std::uint32_t(d));
  }
  e.raw(ansi ? 83 : 84, text);
  return e.done();
}

TEST(MetafileEmf, SymbolFontCodesBecomeTheirCharacters) {
  struct Case {
    std::u16string face, units;
    std::string text;
  };
  for (const auto& c : {Case{u"Symbol", u"\uF0B7", "\u2022"}, Case{u"SYMBOL", u"\u00B7a\uF061", "\u2022\u03B1\u03B1"},
                        Case{u"Wingdings", u"\uF0B7", "\uF0B7"}, Case{u"Arial", u"\uF0B7", "\uF0B7"}}) {
    auto m = ok(text_emf(c.face, c.units));
    ASSERT_EQ(kids(m).size(), 1u);
    EXPECT_EQ(std::get<nk::Type>(kids(m)[0]->kind).text->runs.at(0).text, c.text);
  }
}

TEST(MetafileEmf, TextKeepsTheRecordsCharacterAdvances) {
  // Office places every character itself; a stand-in font of other widths is spaced to match, so
  // the glyphs start where the advances say (20 units of 0.25 mm: 14.17 points).
  auto starts = [](const MetafileImport& m) {
    const auto& obj = *std::get<nk::Type>(kids(m).at(0)->kind).text;
    const auto laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), obj);
    std::vector<double> x;
    for (const auto& g : laid.glyphs) x.push_back(g.x - laid.glyphs[0].x);
    return x;
  };
  for (bool ansi : {false, true}) {
    const auto spaced = starts(ok(text_emf(u"Arial", u"HHH", {20, 20, 20}, ansi)));
    ASSERT_EQ(spaced.size(), 3u);
    EXPECT_NEAR(spaced[1], 14.173, 0.01) << ansi;
    EXPECT_NEAR(spaced[2], 28.346, 0.01) << ansi;
  }
  // One glyph for each advance, as GDI draws them: the stand-in's ligatures ("ff", "fi") would
  // leave the advances unpaired.
  for (const std::u16string face : {u"Calibri", u"Arial", u"Times New Roman"}) {
    const auto spaced = starts(ok(text_emf(face, u"offfi", {20, 20, 20, 20, 20})));
    ASSERT_EQ(spaced.size(), 5u);
    EXPECT_NEAR(spaced[4], 56.693, 2);
  }
  // Narrow and wide letters at one pitch: one spacing for the whole run can't put both words in
  // place. Every word starts at its advances and the run ends where the next record would begin.
  for (const std::u16string units : {u"iii mmm", u"mmm iii", u"il WW i"}) {
    const auto m = ok(text_emf(u"Arial", units, std::vector<std::int32_t>(units.size(), 20)));
    const auto& obj = *std::get<nk::Type>(kids(m).at(0)->kind).text;
    std::string joined;
    for (const auto& r : obj.runs) joined += r.text;
    EXPECT_EQ(joined, std::string(units.begin(), units.end()));
    const auto laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), obj);
    ASSERT_EQ(laid.glyphs.size(), units.size());
    const double x0 = laid.glyphs[0].x;
    for (std::size_t k = 1; k < units.size(); ++k) {
      if (units[k - 1] != u' ') continue;
      EXPECT_NEAR(laid.glyphs[k].x - x0, 14.173 * double(k), 0.01) << k;
    }
    EXPECT_NEAR(laid.glyphs.back().x + laid.glyphs.back().advance - x0, 14.173 * double(units.size()), 0.01);
  }
  // Right and centred text end where GDI ends them: the advances give their width.
  for (const auto& [align, end] : {std::pair{0x02u, 0.0}, std::pair{0x06u, 3.5 * 14.173}}) {
    const auto m = ok(text_emf(u"Arial", u"iii mmm", std::vector<std::int32_t>(7, 20), false, nullptr, align));
    const auto& obj = *std::get<nk::Type>(kids(m).at(0)->kind).text;
    const auto laid = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), obj);
    ASSERT_EQ(laid.glyphs.size(), 7u);
    EXPECT_NEAR(laid.glyphs.back().x + laid.glyphs.back().advance, end, 0.01) << align;
    EXPECT_NEAR(laid.glyphs[4].x, end - 3 * 14.173, 0.01) << align;
  }
  // Without advances, or with too few for the text, the font spaces (and kerns) it.
  for (const auto& dx :
       {std::vector<std::int32_t>{}, std::vector<std::int32_t>{100}, std::vector<std::int32_t>{100, 100}}) {
    const auto m = ok(text_emf(u"Arial", u"HHH", dx));
    const auto natural = starts(m);
    ASSERT_EQ(natural.size(), 3u);
    EXPECT_LT(natural[2], 24);
    EXPECT_FALSE(std::get<nk::Type>(kids(m).at(0)->kind).text->runs.at(0).style.kerning) << dx.size();
  }
}

TEST(MetafileEmf, TextTurnsWithTheWorldTransform) {
  // In the advanced graphics mode, the world transform's turn, slant or mirror, with the font's
  // escapement after it (900: a quarter turn counter-clockwise); a scale alone leaves the text
  // upright, and so does the compatible mode.
  struct Case {
    std::array<float, 6> world;
    std::int32_t escapement;
    std::array<double, 4> linear;
    bool compatible = false;
  };
  const float h = float(std::numbers::sqrt2 / 2);
  for (const auto& c :
       {Case{{0, 1, -1, 0, 0, 0}, 0, {0, 1, -1, 0}}, Case{{h, h, -h, h, 0, 0}, 0, {h, h, -h, h}},
        Case{{1, 0, 0, -1, 0, 0}, 0, {1, 0, 0, -1}}, Case{{3, 0, 0, 3, 0, 0}, 0, {1, 0, 0, 1}},
        Case{{0, 1, -1, 0, 0, 0}, 900, {1, 0, 0, 1}}, Case{{0, 1, -1, 0, 0, 0}, 0, {1, 0, 0, 1}, true}}) {
    Bytes b = text_emf(u"Arial", u"Up", {}, false, &c.world);
    // The font record comes after the world transform's 32 bytes (its escapement at 20), the text
    // record after the font's 92 and the selection's 12 (its graphics mode at 24).
    set32(b, 108 + 32 + 20, std::uint32_t(c.escapement));
    if (c.compatible) set32(b, 108 + 32 + 92 + 12 + 24, 1);
    auto m = ok(b);
    const auto& xf = std::get<nk::Type>(kids(m).at(0)->kind).text->xf;
    EXPECT_NEAR(xf.a, c.linear[0], 1e-6);
    EXPECT_NEAR(xf.b, c.linear[1], 1e-6);
    EXPECT_NEAR(xf.c, c.linear[2], 1e-6);
    EXPECT_NEAR(xf.d, c.linear[3], 1e-6);
  }
}

TEST(MetafileWmf, FramesAndArtboardFit) {
  auto placed = ok(Wmf(true, 0, 0, 1440, 720, 0).rec(0x041B, {100, 100, 0, 0}).done());
  EXPECT_TRUE(placed.from_wmf);
  EXPECT_DOUBLE_EQ(placed.document.artboards[0].width, 72);
  EXPECT_DOUBLE_EQ(placed.document.artboards[0].height, 36);
  // Zero-width frame: the window records decide, extent before origin.
  auto win = ok(Wmf(true, 5, 0, 5, 100).rec(0x020C, {-200, 400}).rec(0x020B, {200, 100}).done());
  EXPECT_DOUBLE_EQ(win.document.artboards[0].width, 20);
  EXPECT_DOUBLE_EQ(win.document.artboards[0].height, 10);
  // No extent: the artboard fits the drawing.
  auto fit = ok(Wmf().rec(0x020B, {7, 7}).rec(0x041B, {400, 200, 20, 40}).done());
  const auto& a = fit.document.artboards[0];
  EXPECT_DOUBLE_EQ(a.x, 2);
  EXPECT_DOUBLE_EQ(a.y, 1);
  EXPECT_DOUBLE_EQ(a.width, 8);
  EXPECT_DOUBLE_EQ(a.height, 19);
}

TEST(MetafileWmf, RecordLoop) {
  // A figure of two runs is stroked before the rectangle; records after EOF are not read.
  Wmf w(true, 0, 0, 1440, 1440);
  w.rec(0x0214, {10, 10}).rec(0x0213, {10, 20}).rec(0x0214, {50, 0}).rec(0x0213, {60, 0});
  w.rec(0x041B, {100, 100, 0, 0});
  Bytes b = w.done();
  Wmf tail;
  tail.rec(0x041B, {100, 100, 0, 0});
  b.insert(b.end(), tail.b.begin() + 18, tail.b.end());
  auto m = ok(b);
  const auto& top = kids(m);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(count_kind(curve_of(*top[0]), tindrel_geom::ElemKind::MoveTo), 2u);
  EXPECT_TRUE(std::get<nk::Path>(top[1]->kind).data.subpaths.at(0).closed);
  EXPECT_TRUE(m.warnings.empty());

  Wmf bad;
  bad.rec(0x041B, {1, 1, 0, 0});
  put32(bad.b, 2);
  put16(bad.b, 0x041B);
  auto e = ok(bad.b);
  EXPECT_EQ(kids(e).size(), 1u);
  EXPECT_EQ(e.warnings, std::vector<std::string>{kEndsEarly});

  // DIBBITBLT without bitmap fills through the brush; one of 7 words is skipped. A font of 11
  // words is skipped and the next object takes its slot. TEXTOUT with an odd length.
  Wmf r;
  r.rec(0x0940, {0x0021, 0x00F0, 0, 0, 0, 20, 20, 0, 0});
  r.rec(0x0940, {0x0021, 0x00F0, 0, 0});
  r.rec(0x02FB, {-20, 0, 0, 0, 400, 0, 0, 0});
  r.rec(0x02FC, {0, 0x0000, 0x00FF, 0});  // blue
  r.rec(0x012D, {0});
  r.rec(0x0418, {10, 10, 0, 0});
  r.rec(0x0521, {3, 'a' | 'b' << 8, 'c', 40, 30});
  r.rec(0x9999, {});
  auto rr = ok(r.done());
  const auto& k = kids(rr);
  ASSERT_EQ(k.size(), 3u);
  const auto& ell = std::get<tindrel_doc::FillLayer>(k[1]->appearance->items.at(0));
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(ell.paint).color, tindrel_color::Color::rgb(0, 0, 1));
  const auto& t = *std::get<nk::Type>(k[2]->kind).text;
  EXPECT_EQ(t.runs[0].text, "abc");
  EXPECT_EQ(rr.warnings, std::vector<std::string>{"3 records of kinds Tindrel doesn't read were skipped"});
}

// Text bytes follow the character set of the font they are drawn in (LibreOffice's en dash is
// byte 0x96 of the Western set).
TEST(MetafileWmf, TextFollowsTheFontsCharacterSet) {
  struct Case {
    std::uint8_t charset;
    std::uint8_t byte;
    const char* text;
  };
  const Case cases[] = {{0, 0x96, "a\u2013"}, {1, 0x80, "a\u20AC"}, {204, 0xC0, "a\u0410"}, {238, 0x9A, "a\u0161"},
                        {161, 0xE1, "a\u03B1"}, {2, 0xE1, "a\u00E1"}};
  for (const auto& c : cases) {
    Wmf w;
    w.rec(0x02FB, {-20, 0, 0, 0, 400, 0, std::int32_t(c.charset) << 8, 0, 0, 'A', 0});
    w.rec(0x012D, {0});
    w.rec(0x0521, {2, 'a' | c.byte << 8, 40, 30});
    auto r = ok(w.done());
    const auto& k = kids(r);
    ASSERT_EQ(k.size(), 1u) << int(c.charset);
    EXPECT_EQ(std::get<nk::Type>(k[0]->kind).text->runs[0].text, c.text) << int(c.charset);
  }
}

// EMF's one-byte text follows its font's character set as WMF's does.
TEST(MetafileEmf, AnsiTextFollowsTheFontsCharacterSet) {
  // The bytes 96 C6: an en dash, then Æ, Ж or Ć.
  const std::pair<std::uint8_t, const char*> cases[] = {{0, "\u2013\u00C6"}, {204, "\u2013\u0416"}, {238, "\u2013\u0106"}};
  for (const auto& [charset, text] : cases) {
    Emf e;
    e.rec(82, {1, 0xFFFFFFEC, 0, 0, 0, 400, std::uint32_t(charset) << 24, 0, 'A'});
    e.rec(37, {1});
    // EXTTEXTOUTA: bounds, mode, scales, reference point, 2 characters at offset 76, no spacing.
    e.rec(83, {0, 0, 0, 0, 1, 0, 0, 40, 30, 2, 76, 0, 0, 0, 0, 0, 0, 0x96 | 0xC6u << 8});
    auto m = ok(e.done());
    const auto& k = kids(m);
    ASSERT_EQ(k.size(), 1u) << int(charset);
    EXPECT_EQ(std::get<nk::Type>(k[0]->kind).text->runs[0].text, text) << int(charset);
  }
}

TEST(MetafileWmf, BitmapRecords) {
  const Bytes rgb = rgb_2x2();
  auto s = state(true);
  wmf::draw_bitmap_record(s, kSrcCopy, {0, 0, 2, 1}, {0, 0, 20, 10}, Bytes(rgb));
  ASSERT_EQ(s.items.size(), 1u);
  // Bottom-up: the source row 0 of the record is the picture's bottom row (blue, white).
  const auto& key = std::get<nk::Image>(s.items[0].node.kind).image->key;
  auto px = s.document.find_image(key)->decode();
  ASSERT_TRUE(px);
  EXPECT_EQ(px->height, 1u);
  EXPECT_EQ(px->data[2], 255);
  EXPECT_EQ(px->data[0], 0);
  // A PNG picture (bit count 0) has no palette before its bytes.
  Bytes png_dib = info_header(2, 2, 0, 5);
  const auto png = tl::image::encode_png({2, 2, tl::image::Layout::Rgba8, Bytes(16, 9)});
  png_dib.insert(png_dib.end(), png->begin(), png->end());
  wmf::draw_bitmap_record(s, kSrcCopy, {0, 0, 2, 2}, {0, 0, 20, 10}, png_dib);
  EXPECT_EQ(s.items.size(), 2u);
  EXPECT_TRUE(s.warnings.empty());
  wmf::draw_bitmap_record(s, kSrcCopy, {0, 0, 2, 1}, {0, 0, 20, 10}, Bytes{1, 2});
  EXPECT_TRUE(has(s.warnings, "an image that couldn't be read was left out"));
}

}  // namespace

// Each limit of the state at its edge: 1024 saved contexts, object indices 1 to 65535, 65536 WMF
// slots, page extents clamped to 1 ... 1,000,000 points (not finite: 1).
TEST(MetafileState, LimitsAtTheirEdges) {
  auto s = state();
  for (int k = 0; k < 1025; ++k) s.save_dc();
  EXPECT_EQ(s.saved.size(), 1024u);
  s.store_object(0, GdiObject{GdiObject::Placeholder{}});
  s.store_object(65536, GdiObject{GdiObject::Placeholder{}});
  EXPECT_TRUE(s.objects.empty());
  s.store_object(65535, GdiObject{GdiObject::Placeholder{}});
  EXPECT_EQ(s.objects.size(), 65536u);
  auto w = state(true);
  for (int k = 0; k < 65537; ++k) w.create_object(GdiObject{GdiObject::Placeholder{}});
  EXPECT_EQ(w.objects.size(), 65536u);
  const struct {
    double w, h, page_w, page_h;
  } pages[] = {{2e6, NAN, 1e6, 1}, {0.5, 999'999, 1, 999'999}, {1e6, INFINITY, 1e6, 1}};
  for (const auto& p : pages) {
    auto m = PlaybackState::make(false, Affine{}, 1.0, Rect{0, 0, p.w, p.h});
    EXPECT_EQ(m.page_rect.x1, p.page_w) << p.w;
    EXPECT_EQ(m.page_rect.y1, p.page_h) << p.h;
  }
}
