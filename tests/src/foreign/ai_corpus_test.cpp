// Illustrator-shaped files of the corpus through the Illustrator road: each answer is checked with
// qpdf and drawn with pdftoppm against the file's own PDF page, which draws the same art.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "../test_app.hpp"
#include "shell/spawn.hpp"
#include "engine/eps/import/import.hpp"
#include "src/foreign/ai_repair.hpp"
#include "src/foreign/convert.hpp"
#include "tests/common/test_files.hpp"
#include "tests/engine/eps/ai_builders.hpp"

namespace {

namespace fo = app_lib::foreign;
namespace fs = std::filesystem;

bool have(const char* tool) { return fs::exists(std::string("/usr/bin/") + tool); }

using test_files::read_bytes;

fs::path corpus(const std::string& name) {
  const char* dir = std::getenv("TL_TEST_DATA");
  return fs::path(dir ? dir : ".") / "../../corpora/ai" / name;
}

using Raster = test_files::Rgb;

std::optional<Raster> draw(const fs::path& pdf, const fs::path& stem) {
  auto r = tl::shell::run_capture("/usr/bin/pdftoppm", {"-r", "72", "-singlefile", pdf.string(), stem.string()});
  if (!r || r->exit_code != 0) return std::nullopt;
  return test_files::read_p6(stem.string() + ".ppm");
}

double rmse(const Raster& a, const Raster& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = (double(a.rgb[i]) - b.rgb[i]) / 255.0;
    sum += d * d;
  }
  return std::sqrt(sum / double(std::max<std::size_t>(a.rgb.size(), 1)));
}

// Our PDF drawn against Ghostscript's reading of the source file, both by pdftoppm.
// The file's own layers, read without a warning: one, named "Layer 1". Empty where that fails.
std::optional<tindrel_eps::import::ImportedDocument> import_one_layer(const std::vector<std::uint8_t>& bytes) {
  auto imported = tindrel_eps::import::import_eps(bytes);
  EXPECT_TRUE(imported) << imported.error();
  if (!imported) return std::nullopt;
  EXPECT_EQ(imported->warnings, std::vector<std::string>{});
  EXPECT_EQ(imported->document.layers.size(), 1u);
  if (imported->document.layers.size() != 1) return std::nullopt;
  EXPECT_EQ(imported->document.layers[0]->name, "Layer 1");
  return std::move(*imported);
}

void expect_draws_like_ghostscript(const std::vector<std::uint8_t>& pdf, const fs::path& source, const fs::path& dir,
                                   const std::string& stem, double bound) {
  const fs::path out = dir / (stem + ".pdf"), theirs = dir / (stem + ".gs.pdf");
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), std::streamsize(pdf.size()));
  auto gs = tl::shell::run_capture("/usr/bin/gs", {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-dEPSCrop", "-sDEVICE=pdfwrite",
                                                   "-sOutputFile=" + theirs.string(), source.string()});
  ASSERT_TRUE(gs && gs->exit_code == 0);
  auto ours = draw(out, dir / (stem + "-ours"));
  auto page = draw(theirs, dir / (stem + "-theirs"));
  ASSERT_TRUE(ours && page);
  ASSERT_EQ(ours->w, page->w);
  ASSERT_EQ(ours->h, page->h);
  const double e = rmse(*ours, *page);
  std::cout << stem << ": RMSE " << e << "\n";
  EXPECT_LE(e, bound);
}

TEST(IllustratorCorpus, EachFileDrawsItsOwnPage) {
  if (!have("pdftoppm") || !have("qpdf")) GTEST_SKIP() << "pdftoppm and qpdf are needed";
  struct Case {
    const char* file;
    double bound;  // RMSE over the page, 0..1
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"rasters.ai", 0.02, {}},
      {"raster_cmyk.ai", 0.02, {}},
      {"compound_groups.ai", 0.02, {}},
      {"editing_data.ai", 0.02,
       {"editing data with operators Tindrel doesn't know (XD, Xe) was skipped: the drawn look written in front of it came in"}},
      {"text_kinds.ai", 0.05, {}},
      {"placed_pdf.ai", 0.02, {}},
  };
  const fs::path dir = app_test::fresh_dir("ai-corpus");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = read_bytes(corpus(c.file));
    ASSERT_FALSE(bytes.empty());
    std::vector<std::string> notes;
    auto pdf = fo::convert_to_pdf(bytes, "ai", &notes);
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_EQ(notes, c.notes);
    const fs::path out = dir / (std::string(c.file) + ".pdf");
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), std::streamsize(pdf->size()));
    auto check = tl::shell::run_capture("/usr/bin/qpdf", {"--check", out.string()});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->exit_code, 0) << check->out;
    auto ours = draw(out, dir / (std::string(c.file) + "-ours"));
    auto page = draw(corpus(c.file), dir / (std::string(c.file) + "-page"));
    ASSERT_TRUE(ours && page);
    ASSERT_EQ(ours->w, page->w);
    ASSERT_EQ(ours->h, page->h);
    const double e = rmse(*ours, *page);
    std::cout << c.file << ": RMSE " << e << "\n";
    EXPECT_LE(e, c.bound);
  }
}

// The older Illustrator format is PostScript: what Ghostscript's ps2ai writes (through pstoedit)
// is read by the PostScript road and drawn as Ghostscript draws it. (Sent as "ai" it is refused:
// that road reads only the private data of PDF-based files.)
TEST(IllustratorCorpus, ThePostScriptFormatIsReadAsPostScript) {
  if (!have("pdftoppm") || !have("gs")) GTEST_SKIP() << "pdftoppm and Ghostscript are needed";
  const auto bytes = read_bytes(corpus("ps2ai.ai"));
  ASSERT_FALSE(bytes.empty());
  std::vector<std::string> notes;
  auto pdf = fo::convert_to_pdf(bytes, "postscript", &notes);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(fo::convert_to_pdf(bytes, "ai").error(), "이 AI 파일에는 그림 데이터가 없습니다.");
  expect_draws_like_ghostscript(*pdf, corpus("ps2ai.ai"), app_test::fresh_dir("ai-corpus-ps"), "ps2ai.ai", 0.05);
}

// An EPS file that Illustrator wrote keeps its layers as private data beside the page its body
// draws: the layers come in (their text put where the page paints it) and draw that page, also
// when the art sits off the origin of a larger artboard and the file's text document gives no centre.
TEST(IllustratorCorpus, AnIllustratorEpsDrawsItsOwnPage) {
  if (!have("pdftoppm") || !have("gs")) GTEST_SKIP() << "pdftoppm and Ghostscript are needed";
  const fs::path dir = app_test::fresh_dir("ai-corpus-eps");
  for (const char* file : {"text_page.eps", "text_offset.eps", "type_offset.eps"}) {
    SCOPED_TRACE(file);
    const auto bytes = read_bytes(corpus(file));
    ASSERT_FALSE(bytes.empty());
    auto imported = import_one_layer(bytes);
    ASSERT_TRUE(imported);
    // The text objects are the stories' own, placed where the page paints them, or the page's type,
    // which `xshow` sets glyph by glyph at its own displacements (a text object for each run that
    // keeps its advances); the picture comes last.
    const auto& art = std::get<tindrel_doc::node::kind::Layer>(imported->document.layers[0]->kind).children;
    ASSERT_GE(art.size(), 3u);
    if (std::string_view(file) != "type_offset.eps") {
      EXPECT_EQ(art.size(), 3u);
    }
    for (std::size_t i = 0; i + 1 < art.size(); ++i)
      ASSERT_TRUE(std::holds_alternative<tindrel_doc::node::kind::Type>(art[i]->kind)) << i;
    EXPECT_TRUE(std::holds_alternative<tindrel_doc::node::kind::Image>(art.back()->kind));
    auto pdf = fo::convert_to_pdf(bytes, "eps");
    ASSERT_TRUE(pdf) << pdf.error();
    expect_draws_like_ghostscript(*pdf, corpus(file), dir, file, 0.05);
  }
}

// An EPS file that Illustrator 5.5 wrote (Tk's logo, which Debian ships): its layers stand in its
// PostScript body with the output resolution of their paths ("800 Ar"), which the reader doesn't
// know, so the file comes in as its page, drawn as Ghostscript draws it, and says why.
TEST(IllustratorCorpus, AnIllustrator55EpsComesInAsItsPage) {
  const fs::path logo = "/usr/share/tcltk/tk8.6/images/logo.eps";
  if (!have("pdftoppm") || !have("gs") || !fs::exists(logo)) GTEST_SKIP() << "pdftoppm, Ghostscript and libtk8.6 are needed";
  const auto bytes = read_bytes(logo);
  auto imported = tindrel_eps::import::import_eps(bytes);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->warnings,
            std::vector<std::string>{"the file's layers weren't read (it has operators Tindrel doesn't know (Ar), which Tindrel "
                                     "doesn't read from it yet): it comes in as its page, in one layer"});
  auto pdf = fo::convert_to_pdf(bytes, "eps");
  ASSERT_TRUE(pdf) << pdf.error();
  expect_draws_like_ghostscript(*pdf, logo, app_test::fresh_dir("ai-corpus-tk"), "logo.eps", 0.02);
}

// GNU libplot writes Illustrator 5 layers into a PostScript body whose procsets it leaves out: the
// PostScript doesn't run, and the layers alone come in, on the letter page the file's art size
// gives. Where the source page lies on it (its lower left), they cover what Ghostscript draws of
// the source; colours are left aside, as libplot turns them to CMYK its own way.
TEST(IllustratorCorpus, LibplotLayersComeInWithoutTheirPostScript) {
  if (!have("pdftoppm") || !have("gs")) GTEST_SKIP() << "pdftoppm and Ghostscript are needed";
  const auto bytes = read_bytes(corpus("libplot.ai"));
  ASSERT_FALSE(bytes.empty());
  ASSERT_TRUE(import_one_layer(bytes));
  auto pdf = fo::convert_to_pdf(bytes, "postscript");
  ASSERT_TRUE(pdf) << pdf.error();
  const fs::path dir = app_test::fresh_dir("ai-corpus-libplot");
  const fs::path out = dir / "ours.pdf";
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), std::streamsize(pdf->size()));
  auto cut = tl::shell::run_capture("/usr/bin/pdftoppm", {"-r", "72", "-singlefile", "-x", "0", "-y", "592", "-W", "300", "-H",
                                                          "200", out.string(), (dir / "ours").string()});
  ASSERT_TRUE(cut && cut->exit_code == 0);
  auto gs = tl::shell::run_capture("/usr/bin/gs", {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                                                   "-sOutputFile=" + (dir / "gs.pdf").string(), corpus("libplot.ps").string()});
  ASSERT_TRUE(gs && gs->exit_code == 0);
  auto ours = test_files::read_p6((dir / "ours.ppm").string());
  auto page = draw(dir / "gs.pdf", dir / "theirs");
  ASSERT_TRUE(ours && page);
  ASSERT_EQ(ours->w, page->w);
  ASSERT_EQ(ours->h, page->h);
  std::size_t differ = 0;
  auto inked = [](const Raster& r, std::size_t i) { return r.rgb[i] + r.rgb[i + 1] + r.rgb[i + 2] < 600; };
  for (std::size_t i = 0; i < ours->rgb.size(); i += 3) differ += inked(*ours, i) != inked(*page, i);
  const double share = double(differ) / double(ours->w * ours->h);
  std::cout << "libplot.ai: " << share << " of the pixels inked on one side only\n";
  EXPECT_LE(share, 0.01);
}

// A one-page PDF whose page resources hold `fonts` and whose page keeps `data` as private data.
std::vector<std::uint8_t> pdf_with(const std::string& data, const std::string& fonts, const std::vector<std::string>& extra) {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font " + fonts +
          " >> /PieceInfo << /Illustrator << /Private << /AIPrivateData1 5 0 R >> >> >> >>",
      "<< /Length 0 >>\nstream\n\nendstream",
      "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"};
  objs.insert(objs.end(), extra.begin(), extra.end());
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    std::string n = std::to_string(o);
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return {out.begin(), out.end()};
}

TEST(IllustratorCorpus, TheMissingFontsNoteSaysWhatThePageEmbeds) {
  using namespace ai_test;
  auto run = [](int font) { return "<< /1 3 /0 << /0 << /6 << /0 " + std::to_string(font) + " /1 10 >> >> >> >>"; };
  const std::string doc = text_document(
      {point_story("One", 0, run(0)), point_story("Two", 1, run(1))},
      {point_frame("1 0 0 1 8111.5 8181.5"), point_frame("1 0 0 1 8111.5 8201.5")}, "<< /1 12 >>",
      "[<< /0 << /0 << /0 (MyriadPro-Regular) >> >> >> << /0 << /0 << /0 (MinionPro-Regular) >> >> >>]");
  const std::string data = "%!PS-Adobe-3.0\n%AI3_Cropmarks: 0 0 200 100\n%AI3_TemplateBox: 100 50 100 50\n" +
                           text_block(doc) + "%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n" +
                           "/AI11Text : 0 /FrameIndex , 0 /StoryIndex , ;\n/AI11Text : 0 /FrameIndex , 1 /StoryIndex , ;\nLB\n";
  const std::vector<std::string> fonts = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+MyriadPro-Regular /FontDescriptor 7 0 R >>",
      "<< /Type /FontDescriptor /FontName /ABCDEF+MyriadPro-Regular /FontFile3 8 0 R >>",
      "<< /Subtype /Type1C /Length 0 >>\nstream\n\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /MinionPro-Regular >>"};
  const std::string base = "fonts that aren't available show in the fallback font until they are: Myriad Pro, Minion Pro";
  std::vector<std::string> notes;
  ASSERT_TRUE(fo::convert_to_pdf(pdf_with(data, "<< /F1 6 0 R /F2 9 0 R >>", fonts), "ai", &notes));
  EXPECT_EQ(notes, std::vector<std::string>{base + " (the file's PDF page embeds the letters it draws of Myriad Pro)"});
  // Nothing embedded: the note as the reader gives it.
  notes.clear();
  ASSERT_TRUE(fo::convert_to_pdf(pdf_with(data, "<< /F2 9 0 R >>", fonts), "ai", &notes));
  EXPECT_EQ(notes, std::vector<std::string>{base});
}

}  // namespace
