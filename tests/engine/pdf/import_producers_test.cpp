// Idioms of everyday producers, each reduced to a few-line file: soft-masked pictures, alpha masks
// drawn by a picture, zero-width lines, transparent Type 3 text, inverting mask transfer functions,
// standard fonts left unembedded, damaged and cut-short files.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/pdf/import.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/layout.hpp"
#include "doc_nodes.hpp"
#include "render_pair.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;
namespace nd = tindrel_doc::node;

bool has_note(const ImportResult& r, std::string_view part) {
  return std::any_of(r.notes.begin(), r.notes.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

struct Probe {
  const char* file;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> points;  // pixels, rows downwards
};

// Each page drawn as pdftoppm draws it, at the pixels that show the fault.
TEST(PdfImportProducers, FaultFixturesDrawAsPdftoppm) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  const Probe probes[] = {
      {"smask_half.pdf", {{20, 40}, {90, 40}}},        // half and full mask: 50 % red, not 25 %
      {"alpha_mask_image.pdf", {{20, 40}, {90, 40}}},  // blue where the picture covers, white beside
      {"mask_transfer.pdf", {{20, 40}, {90, 40}}},     // the inverted mask: white, then green
      {"type3_opacity.pdf", {{30, 30}, {110, 30}}},    // invisible glyphs, then half-grey ones
      {"isolated_multiply.pdf", {{40, 40}, {90, 40}}}, // red inside the isolated group, green beside
      {"group_fold.pdf", {{35, 50}, {80, 60}, {130, 60}, {165, 55}}},  // half-red triangle, squares
      {"type3_repeat.pdf", {{12, 45}, {77, 45}, {92, 45}, {192, 40}, {222, 35}}},  // bars of repeated glyphs
      {"mask_twice_placed.pdf", {{50, 50}, {150, 50}, {50, 36}, {150, 64}}},  // both faded sheets, each in its place
      {"mask_under_opacity.pdf", {{30, 40}, {90, 40}}},  // 50 % red, not 25 %; the multiplied blue whole
  };
  for (const auto& p : probes) {
    const std::string path = pdf_test::fixture_path(p.file);
    const auto r = import_pages(pdf_test::read_file(path), {});
    ASSERT_TRUE(r) << p.file << ": " << r.error().text();
    const auto ours = pdf_test::draw_artboard(r->document, 0);
    const auto ref = pdf_test::pdftoppm_page(path, 1);
    ASSERT_TRUE(ours && ref) << p.file;
    for (const auto& [x, y] : p.points)
      for (std::size_t c = 0; c < 3; ++c) {
        const int a = ours->pixels[(std::size_t(y) * ours->width + x) * 4 + c];
        const int b = ref->rgb[(std::size_t(y) * ref->w + x) * 3 + c];
        EXPECT_NEAR(a, b, 6) << p.file << " at " << x << "," << y << " channel " << c;
      }
    EXPECT_LT(pdf_test::compare_pages(*ours, *ref).rel, 0.25) << p.file;
  }
}

// The picture keeps its soft mask as its own alpha, and nothing masks it a second time.
TEST(PdfImportProducers, SoftMaskedPictureIsMaskedOnce) {
  const auto r = import_pages(pdf_test::fixture("smask_half.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  std::size_t images = 0, masks = 0, groups = 0;
  pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
    images += std::holds_alternative<nd::kind::Image>(n.kind);
    masks += n.extras_or_default().mask.has_value();
    groups += std::holds_alternative<nd::kind::Group>(n.kind);
  });
  EXPECT_EQ(images, 1u);
  EXPECT_EQ(masks, 0u);
  EXPECT_EQ(groups, 0u);
}

// Zero-width lines draw one device pixel wide, as pdftoppm draws them: no grid line goes missing.
TEST(PdfImportProducers, ZeroWidthLinesDrawAsHairlines) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  const std::string path = pdf_test::fixture_path("hairlines.pdf");
  const auto r = import_pages(pdf_test::read_file(path), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto ours = pdf_test::draw_artboard(r->document, 0);
  const auto ref = pdf_test::pdftoppm_page(path, 1);
  ASSERT_TRUE(ours && ref);
  const auto f = pdf_test::compare_pages(*ours, *ref);
  EXPECT_GT(f.inked, 10);
  EXPECT_EQ(f.lost, 0);
  // Each horizontal line darkens one row (or two, half each) across its length.
  for (std::uint32_t y_pdf = 10; y_pdf < 80; y_pdf += 10) {
    double ink = 0;
    for (std::uint32_t y = 80 - y_pdf - 2; y <= 80 - y_pdf + 1; ++y) ink += 255.0 - ours->pixels[(std::size_t(y) * ours->width + 55) * 4];
    EXPECT_GT(ink, 150) << "line at " << y_pdf;
    EXPECT_LT(ink, 400) << "line at " << y_pdf;
  }
}

// Standard fonts a file names without embedding are set in their installed metric clones.
TEST(PdfImportProducers, StandardFontsUseTheirInstalledClones) {
  const auto r = import_pages(pdf_test::read_file(pdf_test::fixture_path("../../../corpora/pdf/gs_pdfwrite.pdf")), {});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> families;
  for (const auto* t : pdf_test::texts(r->document))
    for (const auto& run : t->runs) families.push_back(run.style.font_family + " " + run.style.font_style);
  for (const char* want : {"Nimbus Roman Regular", "Nimbus Sans Bold", "Nimbus Mono PS Regular"})
    EXPECT_NE(std::find(families.begin(), families.end(), want), families.end()) << want;
  EXPECT_FALSE(has_note(*r, "fallback font"));
}

// A damaged picture says so, once; one that can't be had is skipped; a file cut short says it is
// cut short.
TEST(PdfImportProducers, DamageIsReported) {
  const auto r = import_pages(pdf_test::fixture("damaged_jpeg.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(has_note(*r, "an image's data was damaged")) << (r->notes.empty() ? "" : r->notes.front());
  // A CMYK JPEG is kept undecoded: its damage is told all the same.
  const auto cmyk = import_pages(pdf_test::fixture("damaged_cmyk_jpeg.pdf"), {});
  ASSERT_TRUE(cmyk) << cmyk.error().text();
  // Decoded as far as it goes (the interpreter pads the rest) and told once: what the decoder warns
  // of is that picture's damage, not the page's, and the picture is not skipped.
  EXPECT_EQ(cmyk->notes, std::vector<std::string>{
                             "an image's data was damaged (imported as far as it could be decoded: it may show garbled or cut short)"});
  EXPECT_EQ(cmyk->document.images.size(), 1u);
  // A picture the interpreter can't load at all is skipped, said once, and the page goes on: the
  // red square drawn after it comes in, where pdftoppm draws it.
  const auto lost = import_pages(pdf_test::fixture("undecodable_image.pdf"), {});
  ASSERT_TRUE(lost) << lost.error().text();
  EXPECT_EQ(lost->notes, std::vector<std::string>{"an image could not be decoded and was skipped"});
  EXPECT_TRUE(lost->document.images.empty());
  const auto img = pdf_test::draw_artboard(lost->document, 0);
  ASSERT_TRUE(img);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return std::vector<int>(&img->pixels[(y * img->width + x) * 4], &img->pixels[(y * img->width + x) * 4 + 3]); };
  EXPECT_EQ(at(60, 20), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(20, 20), (std::vector<int>{255, 255, 255}));
  if (std::system("pdftoppm -v > /dev/null 2>&1") == 0) {
    const auto ref = pdf_test::pdftoppm_page(pdf_test::fixture_path("undecodable_image.pdf"), 1);
    ASSERT_TRUE(ref);
    EXPECT_LE(pdf_test::compare_pages(*img, *ref).rel, 0.05);
  }
  const auto cut = import_pages(pdf_test::fixture("cut_short.pdf"), {});
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text().starts_with("cannot read PDF: the file is cut short: ")) << cut.error().text();
  // The files this program reads whole say nothing of the kind.
  EXPECT_FALSE(has_note(*import_pages(pdf_test::fixture("smask_half.pdf"), {}), "damaged"));
}

}  // namespace

namespace {

// Fill, text, then a stroke of the same path: the stroke stays a node of its own above the text.
TEST(PdfImportProducers, StrokeAfterTextStaysAboveIt) {
  const auto r = tindrel_pdf::import::import_pages(pdf_test::fixture("fill_text_stroke.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& kids = std::get<nd::kind::Layer>(r->document.layers.front()->kind).children;
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<nd::kind::Path>(kids[0]->kind));
  EXPECT_EQ(kids[0]->appearance->items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<nd::kind::Type>(kids[1]->kind));
  ASSERT_TRUE(std::holds_alternative<nd::kind::Path>(kids[2]->kind));
  ASSERT_EQ(kids[2]->appearance->items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<tindrel_doc::StrokeLayer>(kids[2]->appearance->items[0]));
}

}  // namespace

namespace {

// With hidden layers read, a layer whose only art lies off its page stays, empty.
TEST(PdfImportProducers, LayerWithArtOffThePageStaysEmpty) {
  tindrel_pdf::import::ImportOptions o;
  o.include_hidden_layers = true;
  const auto r = tindrel_pdf::import::import_pages(pdf_test::fixture("layer_off_page.pdf"), o);
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> names;
  for (const auto& l : r->document.layers) names.push_back(l->name.value_or(""));
  const auto hidden = std::find(names.begin(), names.end(), "Hidden");
  ASSERT_NE(hidden, names.end());
  const auto& layer = *r->document.layers[std::size_t(hidden - names.begin())];
  EXPECT_TRUE(std::get<nd::kind::Layer>(layer.kind).children.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "Shown"), names.end());
}

}  // namespace

namespace {

// A control character can't stand in a text object: the text comes as outlines, with a note.
TEST(PdfImportProducers, ControlCharactersGoToOutlines) {
  const auto r = tindrel_pdf::import::import_pages(pdf_test::fixture("control_char.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(pdf_test::texts(r->document).empty());
  EXPECT_TRUE(has_note(*r, "text was converted to outlines"));
  std::size_t paths = 0;
  pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) { paths += std::holds_alternative<nd::kind::Path>(n.kind); });
  EXPECT_GE(paths, 1u);
}

}  // namespace

namespace {

// A CMYK JPEG under a soft mask keeps its own bytes; its mask is a grey picture beside it.
TEST(PdfImportProducers, CmykJpegWithSoftMaskPassesThrough) {
  const auto r = tindrel_pdf::import::import_pages(pdf_test::fixture("cmyk_jpeg_smask.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& doc = r->document;
  auto media_of = [&](const std::string& key) {
    for (const auto& [k, im] : doc.images)
      if (k == key) return im.media_type;
    return std::string();
  };
  std::vector<const tindrel_doc::Node*> images;
  pdf_test::walk(doc.layers, [&](const tindrel_doc::Node& n) {
    if (std::holds_alternative<nd::kind::Image>(n.kind)) images.push_back(&n);
  });
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(media_of(std::get<nd::kind::Image>(images[0]->kind).image->key), "image/jpeg");
  const auto& mask = images[0]->extras_or_default().mask;
  ASSERT_TRUE(mask);
  const auto* mask_image = std::get_if<nd::kind::Image>(&(*mask)->art->kind);
  ASSERT_TRUE(mask_image);
  EXPECT_EQ(media_of(mask_image->image->key), "image/png");
}

}  // namespace

namespace {

// A group that changes nothing leaves its children to the layer; one at half opacity around a lone
// clip group passes its opacity to it; a knockout group needs two children to knock out.
TEST(PdfImportProducers, NeedlessGroupsLeaveNoWrapper) {
  const auto r = tindrel_pdf::import::import_pages(pdf_test::fixture("group_fold.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->document.layers.size(), 1u);
  const auto& top = std::get<nd::kind::Layer>(r->document.layers[0]->kind).children;
  ASSERT_EQ(top.size(), 5u);
  const auto* clip = std::get_if<nd::kind::Group>(&top[0]->kind);
  ASSERT_TRUE(clip);
  EXPECT_TRUE(clip->clip);
  EXPECT_FLOAT_EQ(top[0]->opacity, 0.5f);
  for (std::size_t i : {1, 2, 3}) {
    EXPECT_TRUE(std::holds_alternative<nd::kind::Path>(top[i]->kind)) << i;
    EXPECT_FLOAT_EQ(top[i]->opacity, 1.0f) << i;
  }
  const auto* knockout = std::get_if<nd::kind::Group>(&top[4]->kind);
  ASSERT_TRUE(knockout);
  EXPECT_EQ(top[4]->knockout, nd::KnockoutMode::on);
  EXPECT_EQ(knockout->children.size(), 2u);
}

// A mesh too large for gradient meshes is kept as a picture, and says so; a function-based shading
// kept as a sampled gradient mesh says so too.
TEST(PdfImportProducers, ShadingsKeptOtherwiseSaySo) {
  const auto mesh = tindrel_pdf::import::import_pages(pdf_test::fixture("mesh_large.pdf"), {});
  ASSERT_TRUE(mesh) << mesh.error().text();
  EXPECT_EQ(mesh->notes, std::vector<std::string>{"a mesh shading too large to keep as a gradient mesh was imported as a picture"});
  std::size_t images = 0;
  pdf_test::walk(mesh->document.layers, [&](const tindrel_doc::Node& n) { images += std::holds_alternative<nd::kind::Image>(n.kind); });
  EXPECT_EQ(images, 1u);
  const auto function = tindrel_pdf::import::import_pages(pdf_test::fixture("function_shading.pdf"), {});
  ASSERT_TRUE(function) << function.error().text();
  EXPECT_EQ(function->notes, std::vector<std::string>{"function-based shadings were imported as gradient meshes sampled from their function"});
}

// Sizes of 0.01 and 100,000 units an em are beyond what a text object holds: outlines and a note;
// just inside them the text stays text.
TEST(PdfImportProducers, TextSizeLimits) {
  const struct {
    std::uint64_t page;
    bool text;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}};
  for (const auto& c : cases) {
    tindrel_pdf::import::ImportOptions o;
    o.pages = std::vector<std::uint64_t>{c.page};
    const auto r = tindrel_pdf::import::import_pages(pdf_test::fixture("text_sizes.pdf"), o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(pdf_test::texts(r->document).size(), c.text ? 1u : 0u) << "page " << c.page;
    EXPECT_EQ(has_note(*r, "text was converted to outlines"), !c.text) << "page " << c.page;
  }
}

}  // namespace

namespace {

// A Type 3 glyph shown again in the same size and colour is drawn from what it drew the first time:
// every showing has its bar and its stencil, each in its own place.
TEST(PdfImportProducers, RepeatedType3GlyphsDrawEachTime) {
  const auto r = tindrel_pdf::import::import_pages(pdf_test::fixture("type3_repeat.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  std::vector<double> bars, stencils;
  pdf_test::walk(r->document.layers, [&](const tindrel_doc::Node& n) {
    if (const auto b = n.geometric_bounds(); b && std::holds_alternative<nd::kind::Path>(n.kind)) bars.push_back(b->x0);
    if (const auto b = n.geometric_bounds(); b && std::holds_alternative<nd::kind::Image>(n.kind)) stencils.push_back(b->x0);
  });
  // 20-unit glyphs from x 10 (six of them), then 30-unit ones.
  const std::vector<double> at = {10, 30, 50, 70, 90, 110, 130, 160};
  ASSERT_EQ(bars.size(), at.size());
  ASSERT_EQ(stencils.size(), at.size());
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_NEAR(bars[i], at[i], 1e-3) << i;
    EXPECT_NEAR(stencils[i], at[i] + (i < 6 ? 8 : 12), 1e-3) << i;
  }
}

}  // namespace

namespace {

// The Symbol font's radical extender is a private-use character that the installed Symbol face
// doesn't map: the span comes as outlines (with the note) and the bar over the root is drawn.
TEST(PdfImportProducers, PrivateUseCharactersTheFaceLacksGoToOutlines) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  const std::string path = pdf_test::fixture_path("symbol_radical.pdf");
  const auto r = tindrel_pdf::import::import_pages(pdf_test::read_file(path), {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(pdf_test::texts(r->document).empty());
  EXPECT_TRUE(has_note(*r, "text was converted to outlines"));
  const auto ours = pdf_test::draw_artboard(r->document, 0);
  const auto ref = pdf_test::pdftoppm_page(path, 1);
  ASSERT_TRUE(ours && ref);
  const auto f = pdf_test::compare_pages(*ours, *ref);
  EXPECT_GE(f.inked, 3);
  EXPECT_EQ(f.lost, 0);
}

}  // namespace

namespace {

// Courier's installed clone joins "fi" and "fl", which groff shows as glyphs of their own: those runs
// keep ligatures off and come out as wide as the file set them; the file's own fi glyph stays joined.
TEST(PdfImportProducers, GlyphsDrawnApartStayApart) {
  const auto r = import_pages(pdf_test::fixture("separate_ligature_glyphs.pdf"), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto texts = pdf_test::texts(r->document);
  ASSERT_EQ(texts.size(), 3u);
  struct Want {
    std::string text;
    bool apart;
    std::size_t glyphs;
    double width;  // the file's: 6 points a cell
  };
  const Want wants[] = {{"fixed flow", true, 10, 60}, {"Courier, fixed pitch.", true, 21, 126}, {"\uFB01ne", false, 3, 18}};
  for (const auto& w : wants) {
    const auto t = std::find_if(texts.begin(), texts.end(), [&](const auto* x) { return tindrel_doc::text::runs_plain_text(*x) == w.text; });
    ASSERT_NE(t, texts.end()) << w.text;
    for (const auto& run : (*t)->runs)
      EXPECT_EQ(std::find(run.style.features.begin(), run.style.features.end(), "-liga") != run.style.features.end(), w.apart) << w.text;
    const auto layout = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), **t);
    ASSERT_EQ(layout.glyphs.size(), w.glyphs) << w.text;
    EXPECT_NEAR(layout.glyphs.back().x + layout.glyphs.back().advance - layout.glyphs.front().x, w.width, 0.1) << w.text;
  }
  // Against Ghostscript: Courier is not embedded, and pdftoppm draws whatever Courier fontconfig
  // finds (TeX's own URW copy, where TeX is installed), a face of other widths.
  if (std::system("gs -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript is not installed";
  const auto img = pdf_test::draw_artboard(r->document, 0);
  const auto ref = pdf_test::ghostscript_page(pdf_test::fixture_path("separate_ligature_glyphs.pdf"), 1);
  ASSERT_TRUE(img && ref);
  EXPECT_LE(pdf_test::compare_pages(*img, *ref).rel, 0.15);
}

}  // namespace
