// Affinity documents into engine documents and PDF: items, paints and text converted from records
// built here, and whole files from our own writer through the conversion and the command.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <tbb/global_control.h>

#include "../test_app.hpp"
#include "common/deflate.hpp"
#include "common/image.hpp"
#include "engine/pdf/export_images.hpp"
#include "shell/spawn.hpp"
#include "src/foreign/affinity.hpp"
#include "src/foreign/convert.hpp"
#include "tests/common/test_files.hpp"
#include "tests/engine/affinity/writer.hpp"

namespace fs = std::filesystem;
namespace fo = app_lib::foreign;
namespace af = tindrel_affinity;
namespace doc = tindrel_doc;
using namespace af_test;

namespace {

fo::ConversionContext context(double scale = 1) { return {doc::Document::make(0, 0), {}, scale, 0}; }

af::Subpath square(double x0, double y0, double x1, double y1) {
  af::Subpath s;
  s.start = {x0, y0};
  for (af::Point p : {af::Point{x1, y0}, af::Point{x1, y1}, af::Point{x0, y1}}) s.segments.push_back({p, p, p});
  s.closed = 1;
  return s;
}

af::FillPaint solid(double r, double g, double b, double a = 1) { return {af::FillPaint::Solid{{0, {r, g, b, a}}}}; }

af::ImportedLayer shape_item(std::string name = {}) {
  af::ImportedLayer item;
  item.name = std::move(name);
  item.content.v.emplace<5>(
      af::LayerContent::Shape{{square(0, 0, 10, 10)}, {solid(1, 0, 0)}, {}, af::FillRule::NonZero});
  return item;
}

bool have(const char* tool) { return fs::exists(std::string("/usr/bin/") + tool); }

// A spread of `w` × `h` document units holding a red ellipse over its middle.
Bytes ellipse_file(double w, double h, double dpi = 72) {
  Enc colour;
  colour.field(38, "_col").f64(1).f64(0).f64(0).f64(1);
  Enc fill;
  fill.field(50, "Colr").raw(embedded("RGBA", colour).b);
  Enc shape;
  shape.field(50, "Shpe").raw(embedded("ShpE", Enc{}).b).raw(rect4("ShpB", w / 4, h / 4, w * 3 / 4, h * 3 / 4).b);
  shape.field(50, "BFil").raw(embedded("FilS", fill).b);
  Enc spread = rect4("SprB", 0, 0, w, h);
  objects(spread, "Chld", {{"ShpN", shape}});
  Enc units;
  units.field(10, "UPPI").f64(dpi);
  Enc extra;
  extra.field(50, "UVCn").raw(embedded("UVCn", units).b);
  Enc root = doc_with({{"Sprd", spread}});
  root.raw(extra.b);
  return file_with(root);
}

}  // namespace

TEST(ForeignAffinity, ItemsAndIds) {
  auto ctx = context();
  std::vector<fo::ArtboardEntry> boards;
  af::ImportedLayer group;
  group.content.v.emplace<3>();
  group.blend = af::LayerBlend::PassThrough;
  group.children = {shape_item("a"), af::ImportedLayer{}};  // an empty item gives nothing
  auto g = fo::convert_item(ctx, group, {}, boards, false);
  ASSERT_TRUE(g);
  const auto& kids = std::get<doc::node::kind::Group>((*g)->kind).children;
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(kids[0]->name, "a");
  EXPECT_LT(kids[0]->id, (*g)->id);  // children take their ids first
  EXPECT_FALSE((*g)->isolate);
  group.blend = af::LayerBlend::Multiply;
  EXPECT_TRUE(fo::convert_item(ctx, group, {}, boards, false).value()->isolate);

  // Clip outlines: the group takes the look, the content keeps opacity 1 and Normal.
  auto clipped = shape_item("c");
  clipped.opacity = 0.5;
  clipped.blend = af::LayerBlend::Screen;
  clipped.clip_outlines = std::vector<af::Subpath>{square(0, 0, 5, 5)};
  auto c = fo::convert_item(ctx, clipped, {}, boards, false).value();
  const auto& cg = std::get<doc::node::kind::Group>(c->kind);
  EXPECT_TRUE(cg.clip);
  EXPECT_EQ(c->opacity, 0.5f);
  EXPECT_EQ(c->blend, doc::BlendMode::Screen);
  EXPECT_EQ(c->name, "c");
  ASSERT_EQ(cg.children.size(), 2u);
  EXPECT_TRUE(std::get<doc::node::kind::Path>(cg.children[0]->kind).clipping);
  EXPECT_EQ(cg.children[1]->opacity, 1.0f);
  EXPECT_EQ(cg.children[1]->blend, doc::BlendMode::Normal);

  // Unmapped blend modes: Normal, one note for two items.
  auto odd = shape_item();
  odd.blend = af::LayerBlend(3);
  fo::convert_item(ctx, odd, {}, boards, false);
  odd.blend = af::LayerBlend(27);
  EXPECT_EQ(fo::convert_item(ctx, odd, {}, boards, false).value()->blend, doc::BlendMode::Normal);
  EXPECT_EQ(ctx.notes.size(), 1u);
  EXPECT_TRUE(boards.empty());
}

TEST(ForeignAffinity, ArtboardsAndLayers) {
  auto ctx = context();
  std::vector<fo::ArtboardEntry> boards;
  af::ImportedLayer board;
  board.content.v.emplace<4>(
      af::LayerContent::Artboard{{square(0, 0, 100, 50)}, {}, {}, {0, 0, 100, 50}, af::FillRule::NonZero});
  af::ImportedLayer inner;
  inner.content.v.emplace<2>();
  board.children = {inner};
  auto n = fo::convert_item(ctx, board, {0.5, 0, 0, 0.5, 10, 0}, boards, true).value();
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].name, "Artboard 1");
  EXPECT_EQ(boards[0].rect, (af::Rect{10, 0, 60, 25}));
  EXPECT_EQ(n->name, "Artboard");
  const auto& g = std::get<doc::node::kind::Group>(n->kind);
  ASSERT_EQ(g.children.size(), 2u);
  EXPECT_EQ(g.children[1]->kind.index(), 1u);  // a layer inside an artboard is a group

  // Top-level layers, and the layer counter wrapping at 256.
  af::ImportedLayer top;
  top.content.v.emplace<2>();
  top.children = {inner};
  auto l = fo::convert_item(ctx, top, {}, boards, true).value();
  EXPECT_EQ(l->name, "Layer");
  EXPECT_EQ(std::get<doc::node::kind::Layer>(l->kind).children.at(0)->kind.index(), 0u);
  ctx.layers_made = 255;
  EXPECT_EQ(fo::make_layer(ctx, std::nullopt, {})->name, "Layer 0");
}

TEST(ForeignAffinity, Paths) {
  af::Subpath s;
  s.start = {0, 0};
  s.segments = {{{1, 1}, {1, 1}, {1, 1}}, {{2, 0}, {3, 3}, {3, 3}}};
  auto p = fo::outlines_to_path({s}, {2, 0, 0, 2, 1, 0});
  ASSERT_EQ(p.subpaths.size(), 1u);
  const auto& a = p.subpaths[0].anchors;
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[1].point, (tindrel_geom::Point{3, 2}));
  EXPECT_EQ(a[1].out, (tindrel_geom::Point{5, 0}));  // the second segment stays a curve
  af::Subpath lone;
  lone.closed = 1;
  auto q = fo::outlines_to_path({lone}, {});
  ASSERT_EQ(q.subpaths.size(), 1u);
  EXPECT_TRUE(q.subpaths[0].closed);
}

TEST(ForeignAffinity, Appearance) {
  auto ctx = context(0.5);
  af::StrokeStyle behind, over;
  behind.paint = solid(0, 0, 1);
  behind.behind_fill = true;
  behind.width = 4;
  behind.miter_limit = 7;
  behind.dash = std::vector<double>{4, 2};
  behind.phase = 2;
  over.paint = solid(0, 1, 0, 0.4);
  af::StrokeStyle blank;
  auto look = fo::convert_appearance(ctx, {solid(1, 0, 0), solid(1, 1, 0, 0.4), af::FillPaint{}}, {behind, over, blank}, {});
  ASSERT_EQ(look.items.size(), 4u);
  const auto& s1 = std::get<doc::StrokeLayer>(look.items[0]);
  EXPECT_EQ(s1.width, 2);
  EXPECT_EQ(s1.miter_limit, 7);
  EXPECT_EQ(s1.dash->pattern, (std::vector<double>{2, 1}));
  EXPECT_EQ(s1.dash->offset, 1);
  EXPECT_EQ(std::get<doc::FillLayer>(look.items[2]).opacity, 0.4f);
  EXPECT_EQ(std::get<doc::StrokeLayer>(look.items[3]).opacity, 0.4f);

  auto [grey, alpha] = fo::convert_colour({2, {0.25, 2}});
  EXPECT_EQ(grey, tindrel_color::Color::gray(0.75f));
  EXPECT_EQ(alpha, 1.0f);
  EXPECT_EQ(fo::convert_colour({0, {1.2, 0, 0, 1}}).first, tindrel_color::Color::rgb(1, 0, 0));
  auto stops = fo::convert_stops({{{0, {0, 0, 0, 1}}, 0, 0.5}, {{0, {0, 0, 0, 1}}, 1, 1}, {{0, {0, 0, 0, 1}}, 2, 0}});
  EXPECT_EQ(stops[0].midpoint, 0.5f);
  EXPECT_EQ(stops[1].midpoint, 0.87f);
  EXPECT_EQ(stops[2].midpoint, 0.13f);
  EXPECT_EQ(stops[2].offset, 2.0f);
}

TEST(ForeignAffinity, Gradients) {
  auto ctx = context();
  auto grad = [](af::Affine t, std::uint8_t kind) {
    return af::FillPaint{af::FillPaint::Gradient{{{{0, {0, 0, 0, 1}}, 0, 0.5}}, t, kind}};
  };
  auto geom = [&](const af::FillPaint& p) {
    auto [paint, op] = fo::convert_paint(ctx, p, {});
    return std::get<tindrel_color::GradientPaint>(*paint);
  };
  EXPECT_EQ(geom(grad({10, 0, 0, 20, 0, 0}, 1)).geom->aspect, 2);
  EXPECT_EQ(geom(grad({10, 0, 0, 0.01, 0, 0}, 1)).geom->aspect, 0.01);
  EXPECT_TRUE(ctx.notes.empty());
  EXPECT_EQ(geom(grad({10, 0, 0, 10, 3, 4}, 0)).angle, 0);
  EXPECT_EQ(geom(grad({0, 10, 10, 0, 0, 0}, 0)).angle, -90);
  EXPECT_EQ(geom(grad({10, 0, 0, 10, 3, 4}, 0)).geom->end, (tindrel_geom::Point{13, 4}));
  geom(grad({10, 0, 5, 10, 0, 0}, 2));
  EXPECT_EQ(ctx.notes, (std::vector<std::string>{"conical gradients import as radial gradients",
                                                 "skewed elliptical gradients import as upright ellipses"}));
}

TEST(ForeignAffinity, Text) {
  EXPECT_EQ(fo::style_name_for_weight(450, false), "Regular");
  EXPECT_EQ(fo::style_name_for_weight(450, true), "Italic");
  EXPECT_EQ(fo::style_name_for_weight(451, true), "Medium Italic");
  EXPECT_EQ(fo::style_name_for_weight(700, true), "Bold Italic");
  EXPECT_EQ(fo::style_name_for_weight(150, false), "Thin");
  EXPECT_EQ(fo::style_name_for_weight(851, false), "Black");

  auto ctx = context();
  af::LayerContent::Text t;
  t.frame = {0, 0, 100, 50};
  t.transform = {2, 0, 0, 2, 5, 0};
  t.alignment = 2;
  af::TextSpan a;
  a.text = "a\u2028b";
  a.family = "No Such Family";
  a.postscript_name = "NoSuchFamily-BoldItalic";
  a.weight = 700;
  a.italic = true;
  a.leading = 14;
  a.features = {"+liga", "ss01"};
  a.fill = solid(1, 0, 0, 0.5);
  af::TextSpan b;
  b.text = "c";
  b.features = {"--smcp"};
  b.fill = af::FillPaint{};
  t.spans = {a, b};
  auto obj = fo::convert_text(ctx, t, true, {});
  ASSERT_EQ(obj.runs.size(), 2u);
  const auto& s = obj.runs[0].style;
  EXPECT_EQ(obj.runs[0].text, "a\nb");
  EXPECT_EQ(s.font_family, "No Such Family");
  EXPECT_EQ(s.font_style, "Bold Italic");
  EXPECT_EQ(s.size, 24);
  EXPECT_EQ(s.leading, 28);
  EXPECT_EQ(s.features, a.features);
  EXPECT_EQ(obj.runs[1].style.font_family, "Source Sans 3");
  EXPECT_TRUE(std::holds_alternative<tindrel_color::NoPaint>(obj.runs[1].style.fill));
  EXPECT_EQ(obj.para.justify, 3);  // Right
  EXPECT_TRUE(obj.paras.empty());
  // A space after each line, scaled with the text; each paragraph keeps the alignment.
  t.space_after = {20, 0, 5};
  auto spaced = fo::convert_text(ctx, t, true, {});
  ASSERT_EQ(spaced.paras.size(), 3u);
  EXPECT_EQ(spaced.paras[0].space_after, 40);
  EXPECT_EQ(spaced.paras[1].space_after, 0);
  EXPECT_EQ(spaced.paras[2].space_after, 10);
  EXPECT_EQ(spaced.paras[1].justify, 3);
  EXPECT_EQ(obj.xf, (tindrel_geom::Affine{1, 0, 0, 1, 5, 0}));
  auto bounds = tindrel_geom::path::path_data_bounds(std::get<doc::text_kind::Area>(obj.kind).frame);
  EXPECT_EQ(bounds->x1, 200);
  EXPECT_EQ(ctx.notes, (std::vector<std::string>{"unsupported text OpenType features (retained but not rendered)",
                                                 "translucent text colours import opaque",
                                                 "text without a font name uses the default font"}));
}

// Scripts take the layout's 58.3% size and 33.3% offset; the span's downward baseline shift becomes
// the style's upward one, scaled with a script's glyphs (the chords poster's subscripts sit so).
TEST(ForeignAffinity, ScriptsAndBaselineShift) {
  struct Row {
    std::uint8_t position;
    double shift;
    std::size_t kind;  // CharPosition alternative
    double baseline_shift;
  };
  const Row rows[] = {{0, 10, 0, -20}, {1, 0, 1, 0}, {2, -62.5, 2, 62.5 * 2 * 0.583}};
  for (const auto& r : rows) {
    auto ctx = context();
    af::LayerContent::Text t;
    t.transform = {2, 0, 0, 2, 0, 0};
    af::TextSpan span;
    span.text = "song";
    span.size = 200;
    span.position = r.position;
    span.baseline_shift = r.shift;
    t.spans = {span};
    auto obj = fo::convert_text(ctx, t, false, {});
    ASSERT_EQ(obj.runs.size(), 1u);
    const auto& st = obj.runs[0].style;
    EXPECT_EQ(st.size, 400);
    ASSERT_EQ(st.position.index(), r.kind) << int(r.position);
    EXPECT_NEAR(st.baseline_shift, r.baseline_shift, 1e-9) << int(r.position);
    if (r.kind == 2) {
      EXPECT_EQ(std::get<doc::char_position::Subscript>(st.position).metrics, (doc::ScriptMetrics{58.3, 33.3}));
    }
  }
}

TEST(ForeignAffinity, Assembly) {
  auto one = fo::assemble_affinity(ellipse_file(200, 100, 144));
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->document.artboards.size(), 1u);
  const auto& a = one->document.artboards[0];
  EXPECT_EQ(a.name, "Artboard 1");
  EXPECT_EQ(a.width, 100);
  EXPECT_EQ(a.height, 50);
  ASSERT_EQ(one->document.layers.size(), 1u);
  EXPECT_EQ(one->document.layers[0]->name, "Layer 1");
  EXPECT_FALSE(one->placeholder_only);

  // No container at all: a placeholder like any file the importer can't read, the cause its note.
  auto bad = fo::assemble_affinity(Bytes{1, 2, 3});
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->placeholder_only);
  EXPECT_EQ(bad->notes, std::vector<std::string>{"damaged Affinity file: missing container signature"});
  // A damaged container still answers with a placeholder and the cause as its note.
  auto truncated = fo::assemble_affinity(Bytes{0x00, 0xFF, 0x4B, 0x41, 0x0A});
  ASSERT_TRUE(truncated);
  EXPECT_TRUE(truncated->placeholder_only);
  EXPECT_EQ(truncated->notes, std::vector<std::string>{"damaged Affinity file: truncated data"});
  EXPECT_EQ(fo::assemble_affinity(ellipse_file(0, 100)).error(), "the Affinity document has no page with a size");
}

TEST(ForeignAffinity, ToPdf) {
  auto pdf = fo::convert_to_pdf(ellipse_file(200, 100), "affinity");
  ASSERT_TRUE(pdf) << pdf.error();
  auto dir = app_test::fresh_dir("foreign-affinity");
  std::ofstream(dir / "out.pdf", std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), pdf->size());
  if (have("qpdf")) {
    auto check = tl::shell::run_capture("/usr/bin/qpdf", {"--check", (dir / "out.pdf").string()});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->exit_code, 0) << check->out;
  }
  if (have("pdfinfo")) {
    auto info = tl::shell::run_capture("/usr/bin/pdfinfo", {(dir / "out.pdf").string()});
    ASSERT_TRUE(info);
    EXPECT_NE(info->out.find(" 200 x 100 pts"), std::string::npos) << info->out;
  }
  if (have("pdftoppm")) {
    tl::shell::run_capture("/usr/bin/pdftoppm", {"-r", "72", "-singlefile", (dir / "out.pdf").string(), (dir / "r").string()});
    const auto page = test_files::read_p6((dir / "r.ppm").string());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->w, 200u);
    auto at = [&](int x, int y) { return &page->rgb[(std::size_t(y) * page->w + x) * 3]; };
    EXPECT_EQ(at(100, 50)[0], 255);  // the ellipse's middle is red
    EXPECT_EQ(at(100, 50)[1], 0);
    EXPECT_EQ(at(5, 5)[1], 255);  // the corner is the white page
  }
  fs::remove_all(dir);

  // Not a container at all (here a macOS resource-fork stub): the code, the cause in the notes.
  std::vector<std::string> notes;
  EXPECT_EQ(fo::convert_to_pdf(Bytes{1, 2, 3}, "affinity", &notes).error(), "foreign-preview-only");
  EXPECT_EQ(notes, std::vector<std::string>{"damaged Affinity file: missing container signature"});
  Bytes stub{0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00};
  stub.resize(4096, 0);
  EXPECT_EQ(fo::convert_to_pdf(stub, "affinity").error(), "foreign-preview-only");
  // A container whose document is damaged may still hold its preview.
  auto flipped = ellipse_file(200, 100);
  flipped[0x48] ^= 0xFF;  // inside the stored document stream
  EXPECT_EQ(fo::convert_to_pdf(flipped, "affinity").error(), "foreign-preview-only");
}

TEST(ForeignAffinity, TheCommand) {
  app_test::TestApp t("foreign-affinity-command");
  auto file = ellipse_file(200, 100);
  auto raw = [&](const Bytes& body) {
    tl::shell::CallRequest r;
    r.command = "convert_foreign_to_pdf";
    r.payload.value = tl::shell::Bytes(body.begin(), body.end());
    r.headers = {{"x-kind", "affinity"}};
    return t.app->invoke(std::move(r)).get();
  };
  EXPECT_EQ(raw(file).text, "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.");
  t.sign_in();
  auto r = raw(file);
  ASSERT_EQ(r.kind, tl::shell::Response::Kind::Bytes) << r.text;
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 5), "%PDF-");
  EXPECT_EQ(raw(Bytes{1, 2, 3}).text, "foreign-preview-only");
}

namespace {

Bytes png_file(std::uint32_t w, std::uint32_t h) {
  tl::image::Pixels px{w, h, tl::image::Layout::Rgba8, Bytes(std::size_t(w) * h * 4, 90)};
  return tl::image::encode_png(px).value();
}

// A 1 × 1 BMP of 24 bits.
Bytes bmp_file() {
  Bytes b = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0};
  b.resize(54, 0);
  for (std::uint8_t v : {0, 0, 255, 0}) b.push_back(v);  // blue, green, red, padding
  return b;
}

af::PixelImage image_file(Bytes bytes, std::uint32_t w, std::uint32_t h) {
  return {af::PixelImage::Kind::ImageFile, std::move(bytes), {}, w, h};
}

}  // namespace

TEST(ForeignAffinity, Pictures) {
  auto ctx = context();
  const Bytes file = png_file(200, 100);
  for (int i = 0; i < 3; ++i) {
    auto body = fo::convert_picture(ctx, image_file(file, 100, 50), {});
    ASSERT_TRUE(body);
    EXPECT_EQ(body->key.size(), 64u);
    EXPECT_EQ(body->width, 200u);
    EXPECT_EQ(body->xf, (tindrel_geom::Affine{0.5, 0, 0, 0.5, 0, 0}));  // covers 100 × 50 record pixels
  }
  ASSERT_EQ(ctx.document.images.size(), 1u);
  EXPECT_EQ(ctx.document.images.begin()->second.media_type, "image/png");
  EXPECT_EQ(*ctx.document.images.begin()->second.data, file);

  // A BMP is stored as PNG; raw pixels too short give nothing, without a note.
  auto bmp = fo::convert_picture(ctx, image_file(bmp_file(), 1, 1), {});
  ASSERT_TRUE(bmp);
  EXPECT_EQ(ctx.document.find_image(bmp->key)->media_type, "image/png");
  af::PixelImage raw{af::PixelImage::Kind::Pixels, Bytes(15, 255), {}, 2, 2};
  EXPECT_FALSE(fo::convert_picture(ctx, raw, {}));
  raw.data.resize(17, 255);
  auto r = fo::convert_picture(ctx, raw, {2, 0, 0, 2, 0, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(r->xf.a, 2);
  EXPECT_TRUE(ctx.notes.empty());
  EXPECT_FALSE(fo::convert_picture(ctx, image_file(Bytes{1, 2, 3, 4}, 1, 1), {}));
  EXPECT_FALSE(fo::convert_picture(ctx, image_file(Bytes{1, 2, 3, 4, 5}, 1, 1), {}));
  EXPECT_EQ(ctx.notes, std::vector<std::string>{"an embedded image that could not be decoded was left out"});
  // Only a PNG's header is read: one far too large to decode (12000 × 12000) is stored as it came.
  Bytes huge = file;
  for (std::size_t at : {16u, 20u}) huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0x2E, huge[at + 3] = 0xE0;
  const auto ihdr = std::uint32_t(::crc32(0, huge.data() + 12, 17));
  for (int k = 0; k < 4; ++k) huge[29 + k] = std::uint8_t(ihdr >> (24 - 8 * k));
  auto stored_whole = fo::convert_picture(ctx, image_file(huge, 12000, 12000), {});
  ASSERT_TRUE(stored_whole);
  EXPECT_EQ(stored_whole->width, 12000u);
  EXPECT_EQ(*ctx.document.find_image(stored_whole->key)->data, huge);
  EXPECT_EQ(ctx.notes.size(), 1u);

  // An item with a picture and a mask: the mask's image takes the id after the node's.
  af::ImportedLayer item;
  item.content.v.emplace<7>(af::LayerContent::Picture{image_file(file, 200, 100)});
  item.mask = raw;
  auto n = fo::convert_item(ctx, item, {}, *std::make_unique<std::vector<fo::ArtboardEntry>>(), false).value();
  EXPECT_EQ(n->kind.index(), 5u);
  const auto& mask = n->extras_or_default().mask;
  ASSERT_TRUE(mask);
  EXPECT_TRUE((*mask)->clip);
  EXPECT_EQ((*mask)->art->id, n->id + 1);
  // A mask that cannot be decoded leaves the item without one.
  item.mask = image_file(Bytes{9, 9, 9}, 1, 1);
  EXPECT_FALSE(fo::convert_item(ctx, item, {}, *std::make_unique<std::vector<fo::ArtboardEntry>>(), false)
                   .value()
                   ->extras_or_default()
                   .mask);
}

// A large picture's PNG file is made in pieces side by side: it reads back as the pixels, and its
// bytes are the same on one thread as on many. An opaque picture is stored as RGB rows (whose
// compressed form the PDF export takes as it is), one with alpha as RGBA beside its rows apart.
TEST(ForeignAffinity, LargePixelPicturesReadBack) {
  for (const bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "opaque" : "with alpha");
    // Rows of more than 8 MiB: compressed in pieces.
    af::PixelImage big{af::PixelImage::Kind::Pixels, Bytes(std::size_t(1800) * 1800 * 4), {}, 1800, 1800};
    for (std::size_t i = 0; i < big.data.size(); ++i)
      big.data[i] = opaque && i % 4 == 3 ? 255 : std::uint8_t((i * 7 + i / 7200) % 251);
    auto stored = [&](std::size_t threads) {
      tbb::global_control only(tbb::global_control::max_allowed_parallelism, threads);
      auto ctx = context();
      auto rec = fo::convert_picture(ctx, big, {});
      EXPECT_TRUE(rec);
      if (!rec) return std::pair{Bytes{}, Bytes{}};
      const auto* image = ctx.document.find_image(rec->key);
      EXPECT_TRUE(image->split && image->split->in_file == opaque);
      return std::pair{*image->data, image->split ? image->split->colour : Bytes{}};
    };
    const auto [many, many_rows] = stored(8);
    const auto [one, one_rows] = stored(1);
    EXPECT_EQ(many, one);
    EXPECT_EQ(many_rows, one_rows);
    auto header = tl::image::read_header(many);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->color, opaque ? tl::image::ColorType::Rgb : tl::image::ColorType::Rgba);
    auto px = tl::image::decode(many);
    ASSERT_TRUE(px);
    EXPECT_EQ(px->width, 1800u);
    EXPECT_EQ(px->height, 1800u);
    ASSERT_EQ(px->layout, tl::image::Layout::Rgba8);
    EXPECT_EQ(px->data, big.data);
    const auto prepared = tindrel_pdf::exporting::prepare_image(many, 1800, 1800, {}, false);
    ASSERT_TRUE(prepared.image);
    EXPECT_EQ(prepared.image->predicted, opaque);
  }
}

// A picture with alpha keeps its colour and alpha rows apart beside its PNG file: the PDF export
// writes them as they are, the very streams it would make from the decoded file; none where it
// would write a stencil, and none taken where the settings change the samples.
TEST(ForeignAffinity, PicturesWithAlphaKeepTheirRowsApart) {
  namespace ex = tindrel_pdf::exporting;
  struct Case {
    const char* name;
    std::function<void(std::size_t, std::uint8_t*)> pixel;  // RGBA of pixel i
    bool split, grey;
  } const cases[] = {
      {"colour", [](std::size_t i, std::uint8_t* p) { p[0] = std::uint8_t(i), p[1] = std::uint8_t(i * 3), p[2] = 9, p[3] = std::uint8_t(i * 7); },
       true, false},
      {"grey", [](std::size_t i, std::uint8_t* p) { p[0] = p[1] = p[2] = std::uint8_t(i / 5), p[3] = std::uint8_t(200 - i % 50); },
       true, true},
      {"a stencil", [](std::size_t i, std::uint8_t* p) { p[0] = 10, p[1] = 20, p[2] = 30, p[3] = i % 3 ? 255 : 0; }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    af::PixelImage picture{af::PixelImage::Kind::Pixels, Bytes(std::size_t(40) * 30 * 4), {}, 40, 30};
    for (std::size_t i = 0; i < std::size_t(40) * 30; ++i) c.pixel(i, &picture.data[i * 4]);
    auto ctx = context();
    auto rec = fo::convert_picture(ctx, picture, {});
    ASSERT_TRUE(rec);
    const auto* image = ctx.document.find_image(rec->key);
    ASSERT_TRUE(image);
    ASSERT_EQ(bool(image->split), c.split);
    if (!c.split) continue;
    EXPECT_EQ(image->split->of, image->data);
    const auto decoded = ex::prepare_image(*image->data, 40, 30, {}, false);
    const auto passed = ex::prepare_image(*image->data, 40, 30, {}, false, nullptr, image->split.get());
    ASSERT_TRUE(decoded.image && decoded.image->alpha && passed.image && passed.image->alpha);
    EXPECT_TRUE(passed.image->predicted && passed.image->alpha_predicted);
    EXPECT_EQ(passed.image->color_space, c.grey ? "/DeviceGray" : "/DeviceRGB");
    EXPECT_EQ(passed.image->color_space, decoded.image->color_space);
    const unsigned colors = c.grey ? 1 : 3;
    EXPECT_EQ(passed.image->data, tl::deflate::zlib(ex::png_predicted(decoded.image->data, 40, 30, colors, 8), 6).value());
    EXPECT_EQ(*passed.image->alpha, tl::deflate::zlib(ex::png_predicted(*decoded.image->alpha, 40, 30, 1, 8), 6).value());
    EXPECT_FALSE(ex::stencil_of(*passed.image));
    // CMYK output makes other samples: the file is decoded.
    EXPECT_FALSE(ex::prepare_image(*image->data, 40, 30, {}, true, nullptr, image->split.get()).image->predicted);
  }
}

// An opaque picture's PNG file holds its rows in the export's form: it vouches for them, and the
// export takes the very rows it takes after checking them; none for a picture all of grey, which
// the export writes in grey from the decoded file.
TEST(ForeignAffinity, OpaquePicturesVouchForTheirRows) {
  namespace ex = tindrel_pdf::exporting;
  for (const bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    af::PixelImage picture{af::PixelImage::Kind::Pixels, Bytes(std::size_t(40) * 30 * 4), {}, 40, 30};
    for (std::size_t i = 0; i < std::size_t(40) * 30; ++i) {
      auto* p = &picture.data[i * 4];
      p[0] = std::uint8_t(i), p[1] = grey ? p[0] : std::uint8_t(i * 3), p[2] = grey ? p[0] : 9, p[3] = 255;
    }
    auto ctx = context();
    auto rec = fo::convert_picture(ctx, picture, {});
    ASSERT_TRUE(rec);
    const auto* image = ctx.document.find_image(rec->key);
    ASSERT_TRUE(image);
    ASSERT_EQ(bool(image->split), !grey);
    const auto checked = ex::prepare_image(*image->data, 40, 30, {}, false);
    ASSERT_TRUE(checked.image);
    EXPECT_EQ(checked.image->predicted, !grey);
    if (grey) continue;
    EXPECT_TRUE(image->split->in_file && image->split->colour.empty() && image->split->alpha.empty());
    EXPECT_EQ(image->split->of, image->data);
    const auto vouched = ex::prepare_image(*image->data, 40, 30, {}, false, nullptr, image->split.get());
    ASSERT_TRUE(vouched.image && vouched.image->predicted);
    EXPECT_EQ(vouched.image->color_space, "/DeviceRGB");
    EXPECT_EQ(vouched.image->data, checked.image->data);
    EXPECT_FALSE(vouched.image->alpha);
    // CMYK output makes other samples: the file is decoded.
    EXPECT_FALSE(ex::prepare_image(*image->data, 40, 30, {}, true, nullptr, image->split.get()).image->predicted);
  }
}

TEST(ForeignAffinity, PixelLayerToPdf) {
  // A 2 × 2 pixel layer, red and opaque from full tiles, stretched over the page.
  Enc bitmap;
  bitmap.field(7, "BmpW").u32(2).field(7, "BmpH").u32(2).field(42, "Frmt").u16(0).u16(0);
  bitmap.field(0x83, "Sta1").u32(1).u32(2).field(0x83, "Sta4").u32(1).u32(2);
  Enc layer;
  layer.field(50, "Bitm").raw(embedded("DyBm", bitmap).b);
  layer.field(40, "Xfrm").f64(50).f64(0).f64(0).f64(0).f64(25).f64(0);
  Enc spread = rect4("SprB", 0, 0, 100, 50);
  objects(spread, "Chld", {{"Rstr", layer}});
  auto pdf = fo::convert_to_pdf(file_with(doc_with({{"Sprd", spread}})), "affinity");
  ASSERT_TRUE(pdf) << pdf.error();
  if (!have("pdftoppm")) return;
  auto dir = app_test::fresh_dir("foreign-affinity-pixels");
  std::ofstream(dir / "out.pdf", std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), pdf->size());
  tl::shell::run_capture("/usr/bin/pdftoppm", {"-r", "72", "-singlefile", (dir / "out.pdf").string(), (dir / "r").string()});
  const auto page = test_files::read_p6((dir / "r.ppm").string());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->w, 100u);
  const auto* mid = &page->rgb[(std::size_t(25) * page->w + 50) * 3];
  EXPECT_GT(mid[0], 200);
  EXPECT_LT(mid[1], 50);
  fs::remove_all(dir);
}
