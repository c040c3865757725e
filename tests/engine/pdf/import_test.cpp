#include "engine/pdf/import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "common/json.hpp"
#include "engine/color/color.hpp"
#include "engine/color/ops.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/import_device.hpp"
#include "engine/pdf/open.hpp"
#include "doc_nodes.hpp"
#include "fixtures.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;
namespace nd = tindrel_doc::node;

TEST(PdfImport, ThreePagesSideBySide) {
  const auto r = import_pages(pdf_test::fixture("three_pages.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& d = r->document;
  EXPECT_EQ(d.name, "Imported PDF");
  ASSERT_EQ(d.artboards.size(), 3u);
  const double expect[3][4] = {{0, 0, 100, 200}, {136, 0, 300, 50}, {472, 0, 100, 100}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.artboards[i].name, "Artboard " + std::to_string(i + 1));
    EXPECT_EQ(d.artboards[i].x, expect[i][0]);
    EXPECT_EQ(d.artboards[i].y, expect[i][1]);
    EXPECT_EQ(d.artboards[i].width, expect[i][2]);
    EXPECT_EQ(d.artboards[i].height, expect[i][3]);
  }
  ASSERT_EQ(d.layers.size(), 3u);
  EXPECT_EQ(d.layers[2]->name, "Page 3");
  // Page 2's rectangle: 10 in from its edges, y downwards, shifted to its artboard.
  const auto& kids = std::get<nd::kind::Layer>(d.layers[1]->kind).children;
  ASSERT_EQ(kids.size(), 1u);
  const auto b = kids[0]->geometric_bounds();
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->x0, 146, 1e-4);
  EXPECT_NEAR(b->y0, 10, 1e-4);
  EXPECT_NEAR(b->x1, 426, 1e-4);
  EXPECT_NEAR(b->y1, 40, 1e-4);
}

// MuPDF throws on the cycle when it looks resources up through the page's parents; the walk before
// drawing must catch that as the drawing does (the throw used to end the program), and the page
// comes in with a note.
TEST(PdfImport, PageThatIsItsOwnParentGivesANote) {
  for (bool hidden : {false, true}) {
    ImportOptions o;
    o.include_hidden_layers = hidden;
    const auto r = import_pages(pdf_test::fixture("parent_cycle.pdf"), o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->document.artboards.size(), 1u);
    EXPECT_TRUE(std::ranges::any_of(r->notes, [](const std::string& n) {
      return n.starts_with("part of page 1 couldn't be read: ");
    })) << hidden;
  }
}

TEST(PdfImport, PageSelection) {
  ImportOptions o;
  o.pages = std::vector<std::uint64_t>{3};
  EXPECT_EQ(import_pages(pdf_test::fixture("three_pages.pdf"), o).error().text(), "page 4 does not exist (the PDF has 3)");
  o.pages = std::vector<std::uint64_t>{2, 0};
  const auto r = import_pages(pdf_test::fixture("three_pages.pdf"), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->document.layers[0]->name, "Page 3");
  EXPECT_EQ(r->document.artboards[0].width, 100);
  ImportOptions lim;
  lim.limit_pages = true;
  lim.page_limit = 0;
  EXPECT_EQ(select_pages(lim, 3).error().text(), "the PDF has no pages");
  lim.page_limit = 1;
  EXPECT_EQ(select_pages(lim, 3)->size(), 1u);
}

TEST(PdfImport, PasswordsThroughTheImport) {
  ImportOptions o;
  EXPECT_EQ(import_pages(pdf_test::fixture("aes256.pdf"), o).error().text(),
            "the PDF is password-protected: give its password");
  o.password = Bytes{'o', 'w', 'n', 'e', 'r'};
  const auto r = import_pages(pdf_test::fixture("aes256.pdf"), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->document.artboards.size(), 3u);
}

TEST(PdfImport, OneSoftMaskFor200Rectangles) {
  const auto r = import_pages(pdf_test::fixture("smask200.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  std::set<const nd::Node*> mask_arts;
  int masked_groups = 0, rects = 0;
  pdf_test::walk(r->document.layers, [&](const nd::Node& n) {
    const auto& ex = n.extras_or_default();
    if (ex.mask) {
      ++masked_groups;
      mask_arts.insert(&*(*ex.mask)->art);
    }
    if (const auto* p = std::get_if<nd::kind::Path>(&n.kind); p && !p->clipping && n.appearance->items.size() == 1) ++rects;
  });
  EXPECT_EQ(masked_groups, 1);
  EXPECT_EQ(mask_arts.size(), 1u);
  EXPECT_GE(rects, 200);

  // The mask's content is captured and converted once; the 199 later uses skip it.
  const auto data = pdf_test::fixture("smask200.pdf");
  auto doc = open_document(data, std::nullopt);
  ASSERT_TRUE(doc);
  ImportDevice dev;
  dev.reset_page({0, 0, 300, 150});
  ASSERT_TRUE(pdfi::run_page(**doc, 0, {1, 0, 0, -1, 0, 150}, {0, 0, 300, 150}, dev).ok);
  EXPECT_EQ(dev.masks_converted, 1u);
}

TEST(PdfImport, ImageDrawnTwiceStoredOnce) {
  const auto r = import_pages(pdf_test::fixture("image_twice.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->document.images.size(), 1u);
  int images = 0;
  pdf_test::walk(r->document.layers, [&](const nd::Node& n) {
    if (const auto* im = std::get_if<nd::kind::Image>(&n.kind)) {
      ++images;
      EXPECT_EQ(im->image->key, r->document.images.begin()->first);
      EXPECT_EQ(im->image->width, 4u);
    }
  });
  EXPECT_EQ(images, 2);
}

// A cross-reference table with wrong offsets is rebuilt by the reader; one cut short is too; a file
// with no objects left is refused with a text.
TEST(PdfImport, DamagedCrossReference) {
  auto data = pdf_test::fixture("three_pages.pdf");
  std::string text(data.begin(), data.end());
  const auto x = text.rfind("\nxref");
  ASSERT_NE(x, std::string::npos);
  const auto trailer = text.find("trailer", x);
  for (std::size_t i = x + 1; i < trailer; ++i)
    if (text[i] >= '1' && text[i] <= '8') text[i] = char(text[i] + 1);
  const auto shifted = import_pages(as_bytes(text), {});
  ASSERT_TRUE(shifted) << shifted.error().text();
  EXPECT_EQ(shifted->document.artboards.size(), 3u);

  const std::string cut(data.begin(), data.begin() + std::ptrdiff_t(x + 20));
  const auto truncated = import_pages(as_bytes(cut), {});
  if (truncated) EXPECT_EQ(truncated->document.artboards.size(), 3u);
  else EXPECT_EQ(truncated.error().text().rfind("cannot read PDF: ", 0), 0u);

  const std::string empty = "%PDF-1.7\nxref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 >>\nstartxref\n9\n%%EOF\n";
  const auto refused = import_pages(as_bytes(empty), {});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().text().empty());

  // No bytes, or bytes of another kind of file, say so rather than that the file was cut short.
  const struct {
    std::string bytes, text;
  } others[] = {
      {"", "cannot read PDF: the file is empty"},
      {"\x89PNG\r\n\x1a\n", "cannot read PDF: this is not a PDF file"},
      {"<!doctype html><p>saved page</p>", "cannot read PDF: this is not a PDF file"},
  };
  for (const auto& o : others) {
    const auto r = import_pages(as_bytes(o.bytes), {});
    ASSERT_FALSE(r) << o.text;
    EXPECT_EQ(r.error().text(), o.text);
  }
}

// Art outside optional content goes to the page layer; groups become layers nested as /Order says,
// with their names, visibility, locking and printing; a hidden group's art is not drawn.
TEST(PdfImport, LayersFromOptionalContent) {
  const auto r = import_pages(pdf_test::fixture("layers.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& layers = r->document.layers;
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0]->name, "Page 1");
  EXPECT_EQ(std::get<nd::kind::Layer>(layers[0]->kind).children.size(), 1u);
  EXPECT_EQ(layers[1]->name, "A");
  const auto& a = std::get<nd::kind::Layer>(layers[1]->kind).children;
  ASSERT_EQ(a.size(), 3u);  // A's first rectangle, its last one, then sublayer B
  EXPECT_TRUE(std::holds_alternative<nd::kind::Path>(a[0]->kind));
  EXPECT_TRUE(std::holds_alternative<nd::kind::Path>(a[1]->kind));
  const auto& b = *a[2];
  EXPECT_EQ(b.name, "\u00e9");
  EXPECT_TRUE(b.locked);
  EXPECT_FALSE(std::get<nd::kind::Layer>(b.kind).printable);
  EXPECT_EQ(std::get<nd::kind::Layer>(b.kind).children.size(), 1u);
}

TEST(PdfImport, HiddenLayersOnRequest) {
  ImportOptions o;
  o.include_hidden_layers = true;
  const auto r = import_pages(pdf_test::fixture("layers.pdf"), o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->notes.empty());
  const auto& layers = r->document.layers;
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[2]->name, "C");
  EXPECT_FALSE(layers[2]->visible);
  EXPECT_EQ(std::get<nd::kind::Layer>(layers[2]->kind).children.size(), 1u);
}

// A form hidden by its own optional content keeps the file from being read with every layer on.
TEST(PdfImport, HiddenFormsKeepHiddenLayersOut) {
  ImportOptions o;
  o.include_hidden_layers = true;
  o.pages = std::vector<std::uint64_t>{0};  // its hidden form sits inside a hidden section
  auto r = import_pages(pdf_test::fixture("hidden_form.pdf"), o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->notes.empty());
  EXPECT_TRUE(std::any_of(r->document.layers.begin(), r->document.layers.end(), [](const auto& l) { return l->name == "C"; }));
  o.pages = std::vector<std::uint64_t>{0, 1};
  r = import_pages(pdf_test::fixture("hidden_form.pdf"), o);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_FALSE(r->notes.empty());
  EXPECT_EQ(r->notes[0], "the art of hidden layers couldn't be read and was left out");
  // The hidden layer's sections still make it a layer, which comes in without its art.
  for (const auto& l : r->document.layers)
    if (l->name == "C") {
      EXPECT_TRUE(std::get<nd::kind::Layer>(l->kind).children.empty());
    }
}

// A tiling pattern becomes one pattern swatch that both its fills use.
TEST(PdfImport, TilingPatternsBecomePatternSwatches) {
  const auto r = import_pages(pdf_test::fixture("tiling.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& d = r->document;
  ASSERT_EQ(d.patterns.size(), 1u);
  EXPECT_EQ(d.patterns[0].name, "Pattern 1");
  EXPECT_EQ(d.patterns[0].tile_min, (tindrel_geom::Point{0, 0}));
  EXPECT_EQ(d.patterns[0].tile_max, (tindrel_geom::Point{20, 20}));
  EXPECT_EQ(d.patterns[0].art.size(), 2u);
  ASSERT_TRUE(d.find_swatch("Pattern 1"));
  EXPECT_TRUE(std::holds_alternative<tindrel_color::PatternPaint>(d.find_swatch("Pattern 1")->paint));
  std::vector<tindrel_color::PatternPaint> uses;
  pdf_test::walk(d.layers, [&](const tindrel_doc::Node& n) {
    for (const auto& item : n.appearance->items)
      if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item))
        if (const auto* p = std::get_if<tindrel_color::PatternPaint>(&f->paint)) uses.push_back(*p);
  });
  ASSERT_EQ(uses.size(), 2u);
  for (const auto& u : uses) {
    EXPECT_EQ(u.name, "Pattern 1");
    // The cell's corner (0, 0) through the pattern matrix, on a page 100 high with y downwards.
    EXPECT_NEAR(u.matrix.a, 0.8, 1e-6);
    EXPECT_NEAR(u.matrix.d, -0.8, 1e-6);
    EXPECT_NEAR(u.matrix.e, 4, 1e-6);
    EXPECT_NEAR(u.matrix.f, 95, 1e-6);
  }
}

// A function-based shading comes in as a gradient mesh over its domain, its samples as the points.
TEST(PdfImport, FunctionShadingsBecomeGradientMeshes) {
  const auto r = import_pages(pdf_test::fixture("function_shading.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<const nd::kind::Mesh*> meshes;
  pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
    if (const auto* m = std::get_if<nd::kind::Mesh>(&n.kind)) meshes.push_back(m);
  });
  ASSERT_EQ(meshes.size(), 1u);
  const auto& m = *meshes[0];
  ASSERT_GT(m.rows, 0u);
  ASSERT_GT(m.cols, 0u);
  ASSERT_EQ(m.points.size(), std::size_t(m.rows + 1) * (m.cols + 1));
  // The grid's first point is the domain's corner (0, 0): page (10, 10), y downwards (10, 90), red 0
  // and green 0; its last is (1, 1): page (90, 90) at (90, 10), red and green 1.
  const auto& first = m.points.front();
  const auto& last = m.points.back();
  EXPECT_NEAR(first.pos.x, 10, 1e-4);
  EXPECT_NEAR(first.pos.y, 90, 1e-4);
  EXPECT_NEAR(last.pos.x, 90, 1e-4);
  EXPECT_NEAR(last.pos.y, 10, 1e-4);
  EXPECT_EQ(first.color, tindrel_color::Color::rgb(0, 0, 0.5f));
  EXPECT_EQ(last.color, tindrel_color::Color::rgb(1, 1, 0.5f));
}

// A triangle mesh shading: one gradient mesh per triangle, the vertices' colours at its corners.
TEST(PdfImport, TriangleMeshesBecomeGradientMeshes) {
  const auto r = import_pages(pdf_test::fixture("triangle_mesh.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<const nd::kind::Mesh*> meshes;
  pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
    if (const auto* m = std::get_if<nd::kind::Mesh>(&n.kind)) meshes.push_back(m);
  });
  ASSERT_EQ(meshes.size(), 2u);
  std::set<std::tuple<float, float, float>> colours;
  for (const auto* m : meshes)
    for (const auto& p : m->points) {
      const auto rgb = tindrel_color::color_to_rgb(p.color);
      colours.insert({rgb[0], rgb[1], rgb[2]});
    }
  EXPECT_TRUE(colours.contains({1.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(colours.contains({1.0f, 1.0f, 0.0f}));
  EXPECT_TRUE(r->notes.empty());
}

TEST(PdfImport, SpotColours) {
  const auto r = import_pages(pdf_test::fixture("spot.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& kids = std::get<nd::kind::Layer>(r->document.layers[0]->kind).children;
  ASSERT_EQ(kids.size(), 3u);
  auto paint = [&](std::size_t i) {
    return std::get<tindrel_color::SolidPaint>(std::get<tindrel_doc::FillLayer>(kids[i]->appearance->items[0]).paint);
  };
  EXPECT_EQ(paint(0).swatch, "PANTONE 185 C");
  EXPECT_FLOAT_EQ(paint(0).tint, 0.5f);
  EXPECT_EQ(paint(0).color, tindrel_color::apply_tint(tindrel_color::Color::cmyk(0, 0.91f, 0.76f, 0), 0.5f));
  EXPECT_EQ(paint(1).swatch, "[Registration]");
  EXPECT_FALSE(paint(2).swatch);  // cyan mixed with the spot ink: RGB
  EXPECT_EQ(r->notes, std::vector<std::string>{"colours mixing several inks (DeviceN) were imported as RGB"});
  const auto& sw = r->document.swatches->back();
  EXPECT_EQ(sw.name, "PANTONE 185 C");
  EXPECT_TRUE(sw.spot);
}

TEST(PdfImport, ColourMode) {
  const auto cmyk = import_pages(pdf_test::fixture("cmyk.pdf"), {});
  ASSERT_TRUE(cmyk);
  EXPECT_TRUE(cmyk->document.cmyk);
  const auto rgb = import_pages(pdf_test::fixture("three_pages.pdf"), {});
  EXPECT_FALSE(rgb->document.cmyk);
  EXPECT_GT(cmyk->document.next_id, 1u);
}

TEST(PdfImport, FramesFollowTheChosenBox) {
  pdfi::PageInfo p;
  p.media = {0, 0, 200, 100};
  p.crop = {-10, 20, 250, 90};
  p.trim = tindrel_geom::Rect{300, 300, 400, 400};
  p.bleed = tindrel_geom::Rect{150, 80, 50, 10};
  p.initial = {1, 0, 0, -1, 0, 100};
  EXPECT_EQ(page_box(p, PageBox::Crop), (tindrel_geom::Rect{0, 20, 200, 90}));
  EXPECT_EQ(page_box(p, PageBox::Trim), (tindrel_geom::Rect{0, 20, 200, 90}));
  EXPECT_EQ(page_box(p, PageBox::Bleed), (tindrel_geom::Rect{50, 10, 150, 80}));
  EXPECT_EQ(page_frame(p, PageBox::Crop).second, (tindrel_geom::Rect{0, 10, 200, 80}));
  p.width = 7, p.height = 9;
  p.crop = {5, 5, 5, 50};
  EXPECT_EQ(page_frame(p, PageBox::Crop).second, (tindrel_geom::Rect{0, 0, 7, 9}));
}

// A file this program wrote with its editing data gives the native document back, current while
// its pages are as written.
TEST(PdfImport, EditingDataOfOurOwnExport) {
  auto doc = tindrel_doc::Document::make(200, 100);
  ASSERT_TRUE(doc.insert_node(doc.layers.front()->id, 1000,
                              tindrel_doc::Node::path_with_appearance(
                                  10, tindrel_geom::path::rect_path({20, 20}, {120, 80}),
                                  tindrel_doc::appearance::fill_and_stroke(
                                      tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.9f, 0.2f, 0.1f), {}, 1.0f},
                                      tindrel_color::NoPaint{}, 0))));
  const std::string json = tl::json::write(tindrel_doc::document_to_json(doc));
  exporting::ExportSettings s;
  s.creation_date = 1709629679;
  s.preserve_editing = true;
  s.compress = false;
  s.native_document = Bytes(json.begin(), json.end());
  const auto pdf = exporting::export_document(doc, s);
  ASSERT_TRUE(pdf) << pdf.error().text();
  const auto r = import_pages(pdf->bytes, {});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->editing);
  EXPECT_TRUE(r->editing->pages_match);
  const auto back = tindrel_doc::document_from_text(as_text(r->editing->data));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->artboards, doc.artboards);
  EXPECT_EQ(as_text(r->editing->data), json);

  // A page changed after the export: the data is still there, no longer current.
  Bytes edited = pdf->bytes;
  const std::string body(edited.begin(), edited.end());
  const auto at = body.find("1 0 0 -1 0 100 cm");
  ASSERT_NE(at, std::string::npos);
  edited[at + 13] = '9';
  const auto stale = import_pages(edited, {});
  ASSERT_TRUE(stale);
  ASSERT_TRUE(stale->editing);
  EXPECT_FALSE(stale->editing->pages_match);
  // Files of others hold none.
  const auto other = import_pages(pdf_test::fixture("gs_figure.pdf"), {});
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->editing);

  // Encrypted with an open password (compressed or not, each encryption the export writes): the
  // data comes back deciphered and current.
  for (const bool compress : {false, true})
    for (const std::uint8_t version : {std::uint8_t(1), std::uint8_t(4), std::uint8_t(5)}) {
      exporting::ExportSettings e = s;
      e.compress = compress;
      e.pdf_version = version;
      e.security.open_password = "open sesame";
      const auto locked = exporting::export_document(doc, e);
      ASSERT_TRUE(locked) << locked.error().text();
      ImportOptions o;
      const std::string pw = "open sesame";
      o.password = Bytes(pw.begin(), pw.end());
      const auto opened = import_pages(locked->bytes, o);
      ASSERT_TRUE(opened) << opened.error().text();
      ASSERT_TRUE(opened->editing) << int(version);
      EXPECT_TRUE(opened->editing->pages_match) << int(version);
      EXPECT_EQ(as_text(opened->editing->data), json) << int(version);
    }
}

// Shading stops keep the shading's own colours: CMYK stays CMYK, a spot ink its tint.
TEST(PdfImport, GradientStopsKeepTheirInks) {
  const auto r = import_pages(pdf_test::fixture("shading_inks.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<tindrel_color::Gradient> gradients;
  pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
    for (const auto& item : n.appearance->items)
      if (const auto* f = std::get_if<tindrel_doc::FillLayer>(&item))
        if (const auto* g = std::get_if<tindrel_color::GradientPaint>(&f->paint)) gradients.push_back(g->gradient);
  });
  ASSERT_EQ(gradients.size(), 2u);
  const auto& cmyk = gradients[0].stops;
  ASSERT_GE(cmyk.size(), 2u);
  EXPECT_EQ(cmyk.front().color, tindrel_color::Color::cmyk(1, 0, 0, 0));
  EXPECT_EQ(cmyk.back().color, tindrel_color::Color::cmyk(0, 0, 1, 0.2f));
  EXPECT_FALSE(cmyk.front().swatch);
  const auto& spot = gradients[1].stops;
  ASSERT_GE(spot.size(), 2u);
  for (const auto& st : spot) EXPECT_EQ(st.swatch, std::optional<std::string>("PANTONE 185 C"));
  EXPECT_EQ(spot.front().tint, 0.0f);
  EXPECT_EQ(spot.back().tint, 1.0f);
  EXPECT_TRUE(std::any_of(r->document.swatches->begin(), r->document.swatches->end(),
                          [](const auto& sw) { return sw.name == "PANTONE 185 C" && sw.spot; }));
}

}  // namespace

namespace {

// Glyphs of other fonts drawn before a Type 3 glyph in one text object keep their outlines.
TEST(PdfImport, GlyphsBeforeAType3GlyphKeepTheirOutlines) {
  ImportOptions o;
  o.text_as_outlines = true;
  const auto r = import_pages(pdf_test::fixture("type3_between.pdf"), o);
  ASSERT_TRUE(r) << r.error().text();
  std::vector<tindrel_geom::Rect> boxes;
  pdf_test::walk(r->document.layers, [&](const nd::Node& n) {
    if (std::holds_alternative<nd::kind::Path>(n.kind))
      if (const auto b = n.geometric_bounds()) boxes.push_back(*b);
  });
  std::sort(boxes.begin(), boxes.end(), [](const auto& a, const auto& b) { return a.x0 < b.x0; });
  ASSERT_EQ(boxes.size(), 3u);  // "Before", the Type 3 square, "After"
  EXPECT_NEAR(boxes[0].x0, 8, 2);    // "Before" set from x 8
  EXPECT_LT(boxes[0].x1, boxes[1].x0 + 1);
  EXPECT_NEAR(boxes[1].x1 - boxes[1].x0, 19.2, 0.01);  // 800 units at 24 pt
  EXPECT_LT(boxes[1].x1, boxes[2].x0 + 1);
}

// The DeviceN note comes before the missing-fonts note.
TEST(PdfImport, NotesInTheirOrder) {
  const auto r = import_pages(pdf_test::fixture("notes_order.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->notes.size(), 2u);
  EXPECT_EQ(r->notes[0], "colours mixing several inks (DeviceN) were imported as RGB");
  EXPECT_TRUE(r->notes[1].starts_with("fonts that aren't available show in the fallback font until they are: ")) << r->notes[1];
}

// A file whose table of objects is rebuilt says so, and a page whose content draws nothing it can
// read says it came in empty.
TEST(PdfImport, DamagedFilesSayWhatHappened) {
  const auto r = import_pages(pdf_test::fixture("damaged.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const std::vector<std::string> want = {
      "page 1 came in empty: its content couldn't be read",
      "the file was damaged: its table of objects was rebuilt by reading the file through, and what couldn't be found "
      "is missing"};
  for (const auto& w : want) EXPECT_NE(std::find(r->notes.begin(), r->notes.end(), w), r->notes.end()) << w;
  // A sound file says neither.
  const auto sound = import_pages(pdf_test::fixture("three_pages.pdf"), {});
  ASSERT_TRUE(sound);
  EXPECT_TRUE(sound->notes.empty());
}

// A page whose own dictionary can't be read (a byte of it damaged) comes in empty and says so,
// instead of as a blank page of the default size with nothing said.
TEST(PdfImport, UnreadablePageSaysItCameInEmpty) {
  const std::string content = pdf_test::stream_object("", "0 0 1 rg 10 10 100 50 re f");
  const auto page = [&](const std::string& close) {
    return pdf_test::pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 120] /Contents 4 0 R " + close,
                                     content});
  };
  const auto sound = import_pages(page(">>"), {});
  ASSERT_TRUE(sound) << sound.error().text();
  EXPECT_TRUE(sound->notes.empty());
  const auto damaged = import_pages(page(">\xDF>"), {});
  ASSERT_TRUE(damaged) << damaged.error().text();
  EXPECT_EQ(damaged->notes, std::vector<std::string>{"page 1 came in empty: its content couldn't be read"});
}

}  // namespace

namespace {

// Text stroked at line width 0 draws the thinnest line, as a path stroked at 0 does (pdftoppm and
// Ghostscript draw it): its outline comes in as a hairline, not as a width that draws nothing.
TEST(PdfImport, TextStrokedAtWidthZeroIsAHairline) {
  struct Case {
    const char* content;
    double width;
  };
  const Case cases[] = {
      {"BT /F1 60 Tf 1 Tr 0 w 20 40 Td (Hair) Tj ET", 0.1},
      {"BT /F1 60 Tf 2 Tr 0 w 20 40 Td (Both) Tj ET", 0.1},
      {"BT /F1 60 Tf 1 Tr 2 w 20 40 Td (Two) Tj ET", 2},
      {"BT /F1 60 Tf 0 Tr 0 w 20 40 Td (Fill) Tj ET", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto pdf =
        pdf_test::pdf_of_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 << "
                                  "/Type /Font /Subtype /Type1 "
                                  "/BaseFont /Helvetica >> >> >> /Contents 4 0 R >>",
                                  pdf_test::stream_object("", c.content)});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    const auto t = pdf_test::texts(r->document);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_FALSE(t[0]->runs.empty());
    EXPECT_NEAR(t[0]->runs[0].style.stroke_width, c.width, 1e-9);
  }
}

// Text shown in rendering mode 3 or 7 paints nothing: the page comes in with nothing and says nothing
// (its content was read); a mode restored by Q or set again to 0 paints.
TEST(PdfImport, InvisibleTextLeavesNothingAndNoNote) {
  struct Case {
    const char* content;
    std::size_t texts;
  };
  const Case cases[] = {
      {"BT /F1 12 Tf 3 Tr 10 10 Td (Hidden) Tj ET", 0},
      {"BT /F1 12 Tf 7 Tr 10 10 Td (Clip) Tj ET", 0},
      {"3 Tr q 0 Tr Q BT /F1 12 Tf 10 10 Td [(Hid) 10 (den)] TJ ET", 0},
      {"q 3 Tr Q BT /F1 12 Tf 10 10 Td (Shown) Tj ET", 1},
      {"BT /F1 12 Tf 3 Tr 10 10 Td (Hidden) Tj 0 Tr (Shown) Tj ET", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto pdf = pdf_test::pdf_of_objects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
         "/BaseFont /Helvetica >> >> >> /Contents 4 0 R >>",
         pdf_test::stream_object("", c.content)});
    const auto r = import_pages(pdf, {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->notes.empty()) << r->notes.front();
    EXPECT_EQ(pdf_test::texts(r->document).size(), c.texts);
  }
}

}  // namespace
