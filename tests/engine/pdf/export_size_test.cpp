// Exports of imported manuals that Debian ships, against Ghostscript's pdfwrite of the same pages:
// ours must stay within 1.3 times its size. The table goes to the test's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "engine/pdf/import.hpp"
#include "export_checks.hpp"

namespace {

using namespace export_checks;

// Exports page ranges of installed PDF manuals and sets the byte counts against Ghostscript's
// rewrite of the same pages. Each range is read, imported, exported and passed to the qpdf check
// before gs runs on the original file, and the ratio is printed and then held to the limit. A
// manual that isn't installed is passed over, so the test counts as skipped when no range was
// compared.
struct Source {
  const char* path;
  std::uint64_t first, last;  // one-based pages
};

TEST(PdfExportSize, ImportedManualsAgainstGhostscript) {
  export_checks::PinnedFonts pinned;
  const Source sources[] = {
      {"/usr/share/doc/asymptote/asymptote.pdf", 135, 138},  // JPEG and Flate pictures drawn with shadings
      {"/usr/share/doc/asymptote/asymptote.pdf", 165, 166},
      {"/usr/share/doc/asymptote/CAD.pdf", 1, 3},
      {"/usr/share/doc/asymptote/asyRefCard.pdf", 1, 1},
      {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", 1, 3},
      {"/usr/share/doc/bash/bash.pdf", 1, 2},
  };
  int compared = 0;
  for (const auto& src : sources) {
    if (!std::filesystem::exists(src.path)) continue;
    SCOPED_TRACE(src.path);
    const auto bytes = pdf_test::read_file(src.path);
    tindrel_pdf::import::ImportOptions o;
    std::vector<std::uint64_t> pages;
    // The importer takes zero-based pages, so 135 to 138 goes in as 134 to 137, while gs below
    // gets the one-based numbers unchanged.
    for (auto p = src.first; p <= src.last; ++p) pages.push_back(p - 1);
    o.pages = pages;
    const auto imported = tindrel_pdf::import::import_pages(bytes, o);
    ASSERT_TRUE(imported) << imported.error().text();
    const auto r = tindrel_pdf::exporting::export_document(imported->document, fixed_date());
    ASSERT_TRUE(r) << r.error().text();
    // The first page is part of the name because asymptote.pdf appears twice: asymptote_135 and
    // asymptote_165 keep separate output files.
    const std::string name = std::filesystem::path(src.path).stem().string() + "_" + tl::num::integer(src.first);
    qpdf_check(r->bytes, "size_" + name);
    const std::string gs_out = testing::TempDir() + "/export_gs_" + name + ".pdf";
    ASSERT_TRUE(run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dFirstPage=" + tl::num::integer(src.first) +
                    " -dLastPage=" + tl::num::integer(src.last) + " -sOutputFile='" + gs_out + "' '" + src.path + "'"));
    const auto theirs = std::filesystem::file_size(gs_out);
    // Both sizes are converted first, as integer division would turn a ratio of 1.9 into 1 and
    // pass the limit.
    const double ratio = double(r->bytes.size()) / double(theirs);
    std::cout << "size " << name << " pages " << src.first << "-" << src.last << ": ours " << r->bytes.size()
              << " gs " << theirs << " ratio " << tl::num::fixed(ratio, 2) << "\n";
    EXPECT_LE(ratio, 1.3);
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "none of the manuals is installed";
}

}  // namespace
