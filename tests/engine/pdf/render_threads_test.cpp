// Pages made by other programs (the producer corpus and a TeX manual's text page), imported and drawn
// at 200 dpi: the same pixels on 2, 4 and 8 threads as on one, with fresh renderers and with one
// that draws the page a second time (warm caches, kept tile buffers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/pdf/import.hpp"
#include "engine/render/render.hpp"
#include "render_pair.hpp"

namespace {

using namespace tindrel_pdf;

std::string corpus_path(const std::string& name) {
  const char* dir = std::getenv("TL_TEST_DATA");
  return std::string(dir ? dir : ".") + "/../../corpora/pdf/" + name;
}

TEST(PdfRenderThreads, RealPagesSameOnAnyThreadCount) {
  struct Page {
    std::string path;
    std::uint64_t index;
  };
  std::vector<Page> pages;
  for (const char* f : {"lo_writer.pdf", "lo_draw.pdf", "lo_impress.pdf", "chromium.pdf", "inkscape.pdf",
                        "matplotlib.pdf", "groff.pdf", "gs_pdfwrite.pdf", "gs_type3.pdf", "img2pdf.pdf"})
    pages.push_back({corpus_path(f), 0});
  if (std::filesystem::exists("/usr/share/doc/bash/bashref.pdf")) pages.push_back({"/usr/share/doc/bash/bashref.pdf", 20});
  constexpr double kScale = 200.0 / 72.0;
  for (const Page& p : pages) {
    import::ImportOptions o;
    o.pages = std::vector<std::uint64_t>{p.index};
    const auto r = import::import_pages(pdf_test::read_file(p.path), o);
    ASSERT_TRUE(r) << p.path << ": " << r.error().text();
    const auto& ab = r->document.artboards.at(0);
    auto draw = [&](tindrel_render::RenderState& rs) {
      auto im = tindrel_render::draw_document_area(rs, r->document, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, kScale, true);
      EXPECT_TRUE(im) << p.path;
      return im ? std::move(im->pixels) : std::vector<std::uint8_t>{};
    };
    auto one = tindrel_render::new_renderer();
    one.thread_count = 0;
    const std::vector<std::uint8_t> want = draw(one);
    ASSERT_FALSE(want.empty()) << p.path;
    for (std::uint16_t threads : {2, 4, 8}) {
      auto rs = tindrel_render::new_renderer();
      rs.thread_count = static_cast<std::uint16_t>(threads - 1);
      EXPECT_TRUE(draw(rs) == want) << p.path << ", " << threads << " threads";
      EXPECT_TRUE(draw(rs) == want) << p.path << ", " << threads << " threads, drawn again";
    }
  }
}

}  // namespace
