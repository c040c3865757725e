// Pages made by everyday producers (tests/corpora/pdf, remade by its make.sh), imported, drawn by
// the engine and compared with pdftoppm's render of the same page: no page may lose visible
// content without saying so in a note.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "common/numbers.hpp"
#include "engine/pdf/import.hpp"
#include "engine/render/render.hpp"
#include "render_pair.hpp"

namespace {

using namespace tindrel_pdf;

std::string corpus_path(const std::string& name) {
  const char* dir = std::getenv("TL_TEST_DATA");
  return std::string(dir ? dir : ".") + "/../../corpora/pdf/" + name;
}

struct CorpusFile {
  const char* name;
  double max_rel;  // on every page
  int max_lost;    // tiles, on every page
};

TEST(PdfProducerCorpus, PagesMatchPdftoppmAndLoseNothingSilently) {
  if (std::system("pdftoppm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
  // Live text is drawn in the installed faces, pdftoppm draws the embedded ones: on pages of sparse
  // text the edges are most of the difference. The renderer smooths the 8 x 8 stencils of the
  // bitmap font, pdftoppm does not.
  const CorpusFile files[] = {
      {"lo_writer.pdf", 0.9, 0},   {"lo_draw.pdf", 0.15, 0},    {"lo_impress.pdf", 0.15, 0},
      {"chromium.pdf", 0.2, 0},    {"inkscape.pdf", 0.15, 0},   {"matplotlib.pdf", 0.15, 0},
      {"groff.pdf", 0.8, 0},       {"gs_pdfwrite.pdf", 0.25, 0}, {"gs_type3.pdf", 0.9, 0},
      {"img2pdf.pdf", 0.15, 0},    {"mpl_type3.pdf", 0.75, 0},
      // TeX's 600 dpi glyph bitmaps, drawn at 72 dpi: the renderer averages each picture over the
      // pixels it covers, pdftoppm draws the stencils' stems whole (0.95 and 1.04 now).
      {"tex_type3.pdf", 1.05, 0},  {"dvips_type3.pdf", 1.15, 0},
  };
  std::cout << "file page rel inked lost notes\n";
  for (const auto& file : files) {
    const std::string path = corpus_path(file.name);
    const auto r = import::import_pages(pdf_test::read_file(path), {});
    ASSERT_TRUE(r) << file.name << ": " << r.error().text();
    auto rs = tindrel_render::new_renderer();
    for (std::size_t i = 0; i < r->document.artboards.size(); ++i) {
      const auto& ab = r->document.artboards[i];
      const auto img = tindrel_render::draw_document_area(rs, r->document, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, 1.0, true);
      ASSERT_TRUE(img) << file.name;
      const auto ref = pdf_test::pdftoppm_page(path, i + 1);
      ASSERT_TRUE(ref) << file.name;
      EXPECT_LE(std::max(ref->w, img->width) - std::min(ref->w, img->width), 1u) << file.name;
      const auto f = pdf_test::compare_pages(*img, *ref);
      if (const char* dump = std::getenv("TL_CORPUS_DUMP")) {  // our render beside the reference, for a look
        std::ofstream out(std::string(dump) + "/" + file.name + "." + std::to_string(i + 1) + ".ppm", std::ios::binary);
        out << "P6\n" << img->width << " " << img->height << "\n255\n";
        for (std::size_t p = 0; p < std::size_t(img->width) * img->height; ++p) out.write(reinterpret_cast<const char*>(&img->pixels[p * 4]), 3);
      }
      std::string notes;
      for (const auto& n : r->notes) notes += (notes.empty() ? "" : " | ") + n;
      std::cout << file.name << " " << i + 1 << " " << tl::num::fixed(f.rel, 3) << " " << f.inked << " " << f.lost
                << " " << (notes.empty() ? "-" : notes) << "\n";
      EXPECT_LE(f.rel, file.max_rel) << file.name << " page " << i + 1;
      EXPECT_LE(f.lost, file.max_lost) << file.name << " page " << i + 1;
      if (f.lost > 0) {
        EXPECT_FALSE(r->notes.empty()) << file.name << " page " << i + 1 << " lost content without a note";
      }
      // These files are whole: nothing in them may be reported damaged.
      for (const auto& n : r->notes) EXPECT_EQ(n.find("damaged"), std::string::npos) << file.name << ": " << n;
    }
  }
}

}  // namespace
