// The files of tests/corpora/eps, made by today's producers (tests/corpora/eps/make.sh), imported,
// exported to PDF and held against Ghostscript's reading of the same file: the grey render, the
// inked tiles and the words pdftotext finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <unistd.h>

#include "common/numbers.hpp"
#include "tests/common/test_files.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/pdf/export.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tindrel_eps::import;

const fs::path& scratch() {
  static const fs::path dir = [] {
    auto d = fs::path(testing::TempDir()) / ("eps-corpus-" + tl::num::integer(std::int64_t(::getpid())));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// TL_EPS_CORPUS names another folder of producer files to measure (as a new user's files are).
fs::path corpus() {
  if (const char* other = std::getenv("TL_EPS_CORPUS")) return other;
  const char* data = std::getenv("TL_TEST_DATA");
  return fs::path(data ? data : ".") / ".." / ".." / "corpora" / "eps";
}

int run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

using test_files::read_bytes;
using test_files::write_bytes;
using Gray = test_files::Grey;

// The first page of a PDF or PostScript file in grey at 72 dpi, by Ghostscript.
Gray render(const fs::path& file, const std::string& page) {
  const fs::path out = file.string() + ".pgm";
  run("gs -q -dSAFER -dNOPAUSE -dBATCH -dFirstPage=1 -dLastPage=1 " + page +
      " -r72 -dGraphicsAlphaBits=4 -dTextAlphaBits=4 -sDEVICE=pgmraw -sOutputFile='" + out.string() + "' '" +
      file.string() + "'");
  return test_files::read_p5(out);
}

std::map<std::string, int> words_of(const fs::path& pdf) {
  const fs::path txt = pdf.string() + ".txt";
  run("pdftotext -f 1 -l 1 -enc UTF-8 '" + pdf.string() + "' '" + txt.string() + "'");
  std::ifstream in(txt);
  std::map<std::string, int> out;
  for (std::string w; in >> w;) ++out[w];
  return out;
}

struct Measure {
  std::string status;
  double page_w = 0, page_h = 0, gs_w = 0, gs_h = 0;
  double mean_difference = 255;  // grey levels, 0..255
  int tiles_inked = 0, tiles_lost = 0;
  double word_recall = 0;
  int words = 0;
  std::vector<std::string> warnings;
};

Measure measure(const std::string& name) {
  Measure m;
  const auto file = read_bytes(corpus() / name);
  if (file.empty()) {
    m.status = "missing";
    return m;
  }
  const fs::path dir = scratch();
  const fs::path src = dir / name;
  write_bytes(src, file);
  const std::string head(file.begin(), file.begin() + std::ptrdiff_t(std::min<std::size_t>(file.size(), 4096)));
  // A file with a bounding box is read on it, as the import places it; any other on its own page.
  const std::string gs_page = head.find("%%BoundingBox: ") != std::string::npos ? "-dEPSCrop" : "";
  const Gray theirs = render(src, gs_page);
  m.gs_w = theirs.w, m.gs_h = theirs.h;

  auto r = import_eps(file);
  if (!r) {
    m.status = "refused: " + r.error();
    return m;
  }
  m.warnings = r->warnings;
  m.status = r->preview_only                                        ? "preview"
             : !r->warnings.empty() && r->warnings.front().starts_with("the file was read up to an error")
                 ? "stopped"
                 : "ok";
  const auto& ab = r->document.artboards.front();
  m.page_w = ab.width, m.page_h = ab.height;
  auto pdf = tindrel_pdf::exporting::export_pdf(r->document, tindrel_pdf::exporting::ExportSettings{});
  if (!pdf) {
    m.status = "export failed";
    return m;
  }
  const fs::path ours_pdf = dir / (name + ".ours.pdf");
  write_bytes(ours_pdf, *pdf);
  // TL_EPS_CORPUS_OUT keeps our PDF of each file, to look at beside Ghostscript's.
  if (const char* keep = std::getenv("TL_EPS_CORPUS_OUT")) write_bytes(fs::path(keep) / (name + ".pdf"), *pdf);
  const Gray ours = render(ours_pdf, "");

  // A PostScript file (not EPS) with a box is rendered by Ghostscript on its whole medium: the
  // import's page is the box, so Ghostscript's render is read from the box's corner.
  int ox = 0, oy = 0;
  if (const auto at = head.find("%%BoundingBox: "); at != std::string::npos && theirs.w != ours.w) {
    std::istringstream box(head.substr(at + 15, 80));
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (box >> x0 >> y0 >> x1 >> y1) ox = int(std::lround(x0)), oy = int(std::lround(theirs.h - y1));
  }
  const auto gs_at = [&](int x, int y) { return x + ox < 0 || y + oy < 0 ? 255 : theirs.at(x + ox, y + oy); };
  // Over the larger of the two pages, white outside either.
  const int w = std::max(ours.w, theirs.w - ox), h = std::max(ours.h, theirs.h - oy);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += std::abs(ours.at(x, y) - gs_at(x, y));
  m.mean_difference = w && h ? sum / (double(w) * h) : 255;
  constexpr int kTile = 16;
  auto inked = [&](auto&& px, int tx, int ty) {
    for (int y = ty; y < ty + kTile; ++y)
      for (int x = tx; x < tx + kTile; ++x)
        if (px(x, y) < 192) return true;
    return false;
  };
  const auto ours_at = [&](int x, int y) { return ours.at(x, y); };
  for (int ty = 0; ty < h; ty += kTile)
    for (int tx = 0; tx < w; tx += kTile)
      if (inked(gs_at, tx, ty)) {
        ++m.tiles_inked;
        if (!inked(ours_at, tx, ty)) ++m.tiles_lost;
      }

  const fs::path gs_pdf = dir / (name + ".gs.pdf");
  run("gs -q -dSAFER -dNOPAUSE -dBATCH " + gs_page + " -sDEVICE=pdfwrite -sOutputFile='" + gs_pdf.string() + "' '" +
      src.string() + "'");
  const auto want = words_of(gs_pdf), got = words_of(ours_pdf);
  int found = 0;
  for (const auto& [word, n] : want) {
    m.words += n;
    if (auto it = got.find(word); it != got.end()) found += std::min(n, it->second);
  }
  m.word_recall = m.words ? double(found) / m.words : 1;
  return m;
}

struct Case {
  const char* file;
  double max_difference;  // grey levels
  int max_tiles_lost;
  double min_recall;
};

// What each producer's file keeps after the import, with some room under the figures measured.
constexpr Case kCases[] = {
    {"matplotlib_type42.eps", 4, 2, 0.9},
    {"matplotlib_type3.eps", 3, 3, 0.0},  // Type 3 glyphs are drawn, not text
    {"asymptote.eps", 12, 3, 0.9},
    // No text; Ghostscript draws the exported patch mesh with seams between patches (pdftoppm: 0.9).
    {"asymptote_lattice.eps", 8, 0, 0.0},
    {"a2ps.ps", 2, 5, 0.9},
    {"enscript.ps", 2, 4, 0.9},
    {"groff.ps", 2, 3, 0.95},
    {"ps2write.ps", 13, 4, 0.9},
    {"eps2write.eps", 3, 4, 0.9},
    {"eps2write_pattern.eps", 3, 0, 0.0},  // no text
    {"dvips_math.eps", 8, 3, 0.75},
    {"dvips_tikz_pattern.ps", 3, 0, 0.0},  // no text
    {"dvips_tikz_standalone.ps", 3, 0, 0.0},  // no text
};

void add_row(std::ostringstream& table, const std::string& file, const Measure& m) {
  table << file << " | " << m.status << " | " << m.page_w << "x" << m.page_h << " | " << m.gs_w << "x" << m.gs_h << " | "
        << tl::num::fixed(m.mean_difference, 2) << " | " << m.tiles_lost << "/" << m.tiles_inked << " | "
        << tl::num::fixed(m.word_recall, 2) << " of " << m.words << "\n";
  for (const auto& w : m.warnings) table << "    " << w << "\n";
}

const char* const kHeading = "file | status | page | gs page | mean diff | tiles lost | word recall\n";

TEST(Corpus, ProducerFilesAgreeWithGhostscript) {
  if (run("gs --version") != 0 || run("pdftotext -v") != 0) GTEST_SKIP() << "Ghostscript or pdftotext is not installed";
  if (std::getenv("TL_EPS_CORPUS")) {
    // Another folder: every file in it, measured and listed, with no bounds of its own.
    std::ostringstream table;
    table << kHeading;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(corpus()))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) add_row(table, n, measure(n));
    std::cout << table.str();
    return;
  }
  std::ostringstream table;
  table << kHeading;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const Measure m = measure(c.file);
    add_row(table, c.file, m);
    EXPECT_EQ(m.status, "ok");
    EXPECT_LE(m.mean_difference, c.max_difference);
    EXPECT_LE(m.tiles_lost, c.max_tiles_lost);
    EXPECT_GE(m.word_recall, c.min_recall);
  }
  std::cout << table.str();
}

}  // namespace
