// Small real files, one construct each (../shared/corpora/real/pdf-small, its README), imported,
// drawn and exported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "common/json.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/doc/text.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/import.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/layout.hpp"
#include "doc_nodes.hpp"
#include "fixtures.hpp"
#include "render_pair.hpp"
#include "export_checks.hpp"

namespace {

using namespace tindrel_pdf;
using namespace tindrel_pdf::import;

// A folder of the real corpus (TL_REAL_CORPORA in the environment names another place).
std::string real_dir(const std::string& kind) {
  const char* env = std::getenv("TL_REAL_CORPORA");
  return std::string(env && *env ? env : TL_REAL_CORPORA) + "/" + kind;
}

std::string small_dir() { return real_dir("pdf-small"); }

// The file's bytes; empty when the corpus isn't there.
std::vector<std::uint8_t> small_file(const std::string& name) {
  const std::string path = small_dir() + "/" + name;
  if (!std::filesystem::exists(path)) return {};
  return pdf_test::read_file(path);
}

#define SMALL_FILE(var, name)                                                         \
  const auto var = small_file(name);                                                  \
  if (var.empty()) GTEST_SKIP() << "no " << small_dir() << "/" << name << " (corpus absent)";

std::string notes_of(const ImportResult& r) {
  std::string s;
  for (const auto& n : r.notes) s += "\n  " + n;
  return s;
}

// A fill that blends under a luminosity soft mask, clipped by its form's box: drawn, not thrown.
TEST(PdfRealSmall, BlendUnderMaskInClipDraws) {
  SMALL_FILE(data, "smask_blend_clip.pdf");
  const auto r = import_pages(data, {});
  ASSERT_TRUE(r) << r.error().text();
  const auto& d = r->document;
  ASSERT_EQ(d.artboards.size(), 1u);
  const auto& ab = d.artboards[0];
  for (const bool threads : {false, true}) {
    auto rs = tindrel_render::new_renderer();
    if (!threads) rs.thread_count = 0;
    std::expected<tindrel_render::RgbaImage, tindrel_render::RenderError> img = std::unexpected(tindrel_render::RenderError{});
    EXPECT_NO_THROW(img = tindrel_render::draw_document_area(rs, d, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, 1.0, true));
    ASSERT_TRUE(img) << img.error().message();
    // Something of the art shows: not every pixel is the paper's white.
    bool inked = false;
    for (std::size_t i = 0; i + 3 < img->pixels.size() && !inked; i += 4)
      inked = img->pixels[i] < 250 || img->pixels[i + 1] < 250 || img->pixels[i + 2] < 250;
    EXPECT_TRUE(inked);
    // And it looks as pdftoppm draws it.
    if (const auto ref = pdf_test::pdftoppm_page(small_dir() + "/smask_blend_clip.pdf", 1)) {
      const auto f = pdf_test::compare_pages(*img, *ref);
      EXPECT_LT(f.rel, 0.2);
      EXPECT_EQ(f.lost, 0);
    }
  }
}

}  // namespace

namespace {

// A genuinely blank page drawn as an empty form comes in without a note.
TEST(PdfRealSmall, BlankFormPageSaysNothing) {
  SMALL_FILE(data, "blank_form.pdf");
  const auto r = import_pages(data, {});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->notes.empty()) << notes_of(*r);
}

}  // namespace

namespace {

// A kerned TJ comes in as the words it draws, in order, whether its font is embedded (a Type 1
// program whose own advances differ from the file's widths) or not.
TEST(PdfRealSmall, KernedTitleKeepsItsWords) {
  for (const auto& [name, words] : {std::pair{"rk_title_small.pdf", "Lensing Galaxies in the CHFTLS"},
                                     std::pair{"tj_kern_fallback.pdf", "Lensing Galaxies"}}) {
    SCOPED_TRACE(name);
    SMALL_FILE(data, name);
    const auto r = import_pages(data, {});
    ASSERT_TRUE(r) << r.error().text();
    std::string all;
    for (const auto* t : pdf_test::texts(r->document)) all += (all.empty() ? "" : "|") + tindrel_doc::text::runs_plain_text(*t);
    EXPECT_EQ(all, words);
  }
}

}  // namespace

namespace {

// A luminosity mask with a transfer function that inverts it, exported: pdftoppm draws the export
// as it draws the original (the mask group keeps its area; a tightened box let the outside show).
TEST(PdfRealSmall, InvertedMaskExportDrawsLikeTheOriginal) {
  SMALL_FILE(data, "smask_tr.pdf");
  const auto r = import_pages(data, {});
  ASSERT_TRUE(r) << r.error().text();
  const auto out = exporting::export_document(r->document, export_checks::fixed_date());
  ASSERT_TRUE(out) << out.error().text();
  const auto original = export_checks::page_pixels(Bytes(data.begin(), data.end()), "smask_tr_original");
  const auto exported = export_checks::page_pixels(out->bytes, "smask_tr_export");
  ASSERT_TRUE(original && exported);
  ASSERT_EQ(original->width, exported->width);
  ASSERT_EQ(original->height, exported->height);
  EXPECT_LT(export_checks::mean_difference(*original, *exported), 2.0);
  // The mask's art hides the red under it; round it the red shows.
  EXPECT_EQ(exported->at(50, 150), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(original->at(50, 150), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(exported->at(150, 50), original->at(150, 50));
  EXPECT_EQ(exported->at(15, 15), original->at(15, 15));
}

}  // namespace

namespace {

// Prepress overprint: black text and a rule under /OP true over a red ground overprint, the ground
// doesn't; the export keeps it.
TEST(PdfRealSmall, OverprintedBlackKeepsOverprinting) {
  SMALL_FILE(data, "overprint_text.pdf");
  for (const bool outlines : {false, true}) {
    ImportOptions o;
    o.text_as_outlines = outlines;
    const auto r = import_pages(data, o);
    ASSERT_TRUE(r) << r.error().text();
    auto count = [](const tindrel_doc::Document& d) {
      std::pair<int, int> c{0, 0};  // overprinting, knocking out
      pdf_test::walk(d.layers, [&](const tindrel_doc::Node& n) {
        if (const auto* t = std::get_if<tindrel_doc::node::kind::Type>(&n.kind))
          for (const auto& run : t->text->runs) (run.style.overprint_fill ? c.first : c.second)++;
        if (n.appearance)
          for (const auto& item : n.appearance->items)
            std::visit([&](const auto& layer) { (layer.overprint ? c.first : c.second)++; }, item);
      });
      return c;
    };
    EXPECT_EQ(count(r->document), (std::pair<int, int>{2, 1})) << outlines;
    const auto out = exporting::export_pdf(r->document, {});
    ASSERT_TRUE(out) << out.error().text();
    const auto back = import_pages(*out, o);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(count(back->document), (std::pair<int, int>{2, 1})) << outlines;
  }
}

// Real files from commercial producers (../shared/corpora/real/pdf): each first page comes in,
// draws without a fault (a page too large to draw is an error, not an exception) and exports to a
// file qpdf finds sound.
TEST(PdfRealFiles, FirstPagesImportDrawAndExport) {
  const std::string dir = real_dir("pdf");
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no " << dir << " (corpus absent)";
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".pdf") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    ImportOptions o;
    o.pages = std::vector<std::uint64_t>{0};
    const auto r = import_pages(pdf_test::read_file(path), o);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->document.artboards.size(), 1u);
    const auto& ab = r->document.artboards[0];
    const double scale = std::min(1.0, 1500.0 / std::max(ab.width, ab.height));
    auto rs = tindrel_render::new_renderer();
    EXPECT_NO_THROW({
      const auto img = tindrel_render::draw_document_area(rs, r->document, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, scale, true);
      EXPECT_TRUE(img) << img.error().message();
    });
    const auto out = exporting::export_document(r->document, export_checks::fixed_date());
    ASSERT_TRUE(out) << out.error().text();
    export_checks::qpdf_check(out->bytes, "real_" + std::filesystem::path(path).stem().string().substr(0, 24));
    // With its editing data, plain and with bleed and printer marks: the data reads back as current.
    const std::string json = tl::json::write(tindrel_doc::document_to_json(r->document));
    for (const bool marks : {false, true}) {
      auto s = export_checks::fixed_date();
      s.preserve_editing = true;
      s.native_document = Bytes(json.begin(), json.end());
      if (marks) {
        s.marks.trim_marks = s.marks.registration_marks = s.marks.color_bars = s.marks.page_info = true;
        s.bleed.top = s.bleed.bottom = s.bleed.left = s.bleed.right = 9;
      }
      const auto edited = exporting::export_document(r->document, s);
      ASSERT_TRUE(edited) << edited.error().text();
      const auto found = find_editing_data(edited->bytes);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->data, *s.native_document);
      EXPECT_TRUE(found->pages_match) << (marks ? "with marks" : "plain");
    }
  }
}

}  // namespace

namespace {

// A code listing printed by Microsoft Print to PDF in a font the machine lacks (Consolas as
// "CIDFont+F1"): each indented line shows in the fallback font with its word where the file put it
// (pdftotext's word boxes), not pulled left by the narrower spaces before it.
TEST(PdfRealFiles, IndentedListingWordsStandWhereTheFilePutThem) {
  const std::string path = real_dir("pdf") + "/ABW-ONLINE_AbwonlineMaster-ABWONLINE_COMPILATION_8.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path << " (corpus absent)";
  ImportOptions o;
  o.pages = std::vector<std::uint64_t>{0};
  const auto r = import_pages(pdf_test::read_file(path), o);
  ASSERT_TRUE(r) << r.error().text();
  struct Row {
    std::string word;
    double x0, x1;  // the word's box along the line, in points
  };
  const std::vector<Row> rows = {
      {"<System.Windows.Documents;></System.Windows.Documents>", 184.32, 467.68},
      {"<namespace>", 236.97, 294.43},
      {"<InitializeComponent()>", 268.56, 388.93},
      {"Interaction", 289.62, 347.62},
  };
  const auto texts = pdf_test::texts(r->document);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    int found = 0;
    for (const auto* t : texts) {
      const std::string text = tindrel_doc::text::runs_plain_text(*t);
      const auto at = text.find(row.word);
      if (at == std::string::npos) continue;
      ++found;
      const auto layout = tindrel_text::layout::layout_text(tindrel_text::fontdb::shared(), *t);
      double x0 = INFINITY, x1 = -INFINITY;
      for (const auto& g : layout.glyphs)
        if (g.text_offset >= at && g.text_offset < at + row.word.size())
          x0 = std::min(x0, g.x), x1 = std::max(x1, g.x + g.advance);
      EXPECT_NEAR(t->xf.e + x0, row.x0, 1.0);
      EXPECT_NEAR(t->xf.e + x1, row.x1, 1.0);
    }
    EXPECT_EQ(found, 1);
  }
}

}  // namespace

namespace {

// Chrome's brochure (Skia) lays faint glows over its panels: a radial shading under a luminosity
// mask of the same shading, 2 to 5 % at the centre and nothing past a stop partway out. The
// panels' ground stays as light as pdftoppm draws it; a ramp thinned to its two ends greyed it.
TEST(PdfRealFiles, FaintGlowsKeepTheirFade) {
  const std::string path = real_dir("pdf") + "/KrizTahimic_dlsu-thesis-brochure-brochure_html.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path << " (corpus absent)";
  const auto ref = pdf_test::pdftoppm_page(path, 1);
  if (!ref) GTEST_SKIP() << "pdftoppm can't run";
  ImportOptions o;
  o.pages = std::vector<std::uint64_t>{0};
  o.text_as_outlines = true;
  const auto r = import_pages(pdf_test::read_file(path), o);
  ASSERT_TRUE(r) << r.error().text();
  const auto img = pdf_test::draw_artboard(r->document, 0);
  ASSERT_TRUE(img);
  // Bare ground in the margins and between the panels' columns, in 72 dpi pixels.
  for (const auto& [x, y] :
       {std::pair{5, 50}, {5, 144}, {5, 288}, {5, 400}, {5, 550}, {270, 300}, {540, 300}, {780, 300}}) {
    ASSERT_TRUE(std::uint32_t(x) < std::min(img->width, ref->w) && std::uint32_t(y) < std::min(img->height, ref->h));
    for (int k = 0; k < 3; ++k) {
      const int ours = img->pixels[(std::size_t(y) * img->width + std::size_t(x)) * 4 + std::size_t(k)];
      const int theirs = ref->rgb[(std::size_t(y) * ref->w + std::size_t(x)) * 3 + std::size_t(k)];
      EXPECT_NEAR(ours, theirs, 3) << x << "," << y << " channel " << k;
    }
  }
}

// A page that Chromium printed with Type 3 fonts (y down in the font, the text matrix and the page):
// the export reads as the source does, its characters laid upright over the glyphs (nearly every
// word of the source's text is in the export's: 412 of 483, against 25 when they came in upside down).
TEST(PdfRealFiles, ChromiumsType3TextReadsInTheExport) {
  const std::string path = real_dir("pdf") + "/KrizTahimic_dlsu-thesis-brochure-brochure_html.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path << " (corpus absent)";
  if (std::system("pdftotext -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "poppler-utils are not installed";
  auto words = [](const std::string& file) {
    std::set<std::string> out;
    std::istringstream in(export_checks::run("pdftotext -enc UTF-8 '" + file + "' -").value_or(""));
    for (std::string w; in >> w;) out.insert(w);
    return out;
  };
  const auto r = import_pages(pdf_test::read_file(path), {});
  ASSERT_TRUE(r) << r.error().text();
  const auto out = exporting::export_document(r->document, export_checks::fixed_date());
  ASSERT_TRUE(out) << out.error().text();
  const auto source = words(path), ours = words(export_checks::write_temp(out->bytes, "chromium_type3"));
  ASSERT_GT(source.size(), 400u);
  const auto found = std::ranges::count_if(source, [&](const std::string& w) { return ours.contains(w); });
  EXPECT_GT(double(found), 0.8 * double(source.size())) << found << " of " << source.size();
}

}  // namespace
