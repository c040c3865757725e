// Export of a 50-page document of paths, text and images, against Ghostscript's pdfwrite
// re-distilling the first export, in the same run; both report the file size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/common/cpu_time.hpp"
#include "common/image.hpp"
#include "engine/geom/path.hpp"
#include "engine/pdf/export.hpp"
#include "bench/common/private_dir.hpp"

namespace {

using namespace tindrel_pdf::exporting;
using tindrel_doc::Document;
using tindrel_doc::Node;

// Every page holds 40 ellipses, 20 lines of text and one image, so the document has 61 x 50 =
// 3,050 nodes, all in its first layer.
Document fifty_pages() {
  Document doc = Document::make(612, 792);
  // The artboards the new document came with are dropped, so that the 50 pushed below are the only
  // pages.
  doc.artboards.clear();
  std::vector<std::uint8_t> rgba(64 * 64 * 4);
  for (std::size_t i = 0; i < 64 * 64; ++i) {
    // Red rises along a row and green from row to row, in steps of 4 up to 252, so both fit a
    // byte. Pixel 130 is column 2 of row 2 and gets 8 for each.
    rgba[i * 4] = std::uint8_t(i % 64 * 4), rgba[i * 4 + 1] = std::uint8_t(i / 64 * 4), rgba[i * 4 + 2] = 128;
    rgba[i * 4 + 3] = 255;
  }
  tl::image::Pixels px{64, 64, tl::image::Layout::Rgba8, rgba};
  // The image is stored once under the key "tile", and the record on each page refers to it by
  // that key, so 50 pages share one bitmap.
  if (auto png = tl::image::encode_png(px))
    doc.images.insert_or_assign("tile", tindrel_doc::EmbeddedImage::png(std::move(*png)));
  std::uint64_t id = 10;
  auto add = [&](Node n) { (void)doc.insert_node(doc.layers.front()->id, 1u << 30, std::move(n)); };
  for (int p = 0; p < 50; ++p) {
    // Pages are 792 high and 800 apart, which leaves a gap of 8 between artboards, so none
    // overlap.
    const double y = p * 800.0;
    doc.artboards.push_back({"Page", 0, y, 612, 792});
    for (int i = 0; i < 40; ++i) {
      // Eight ellipses to a row and five rows, 70 apart and 60 across. The last, i = 39, spans y +
      // 320 to y + 380 and so ends before the text begins at y + 420.
      const double x0 = 30 + (i % 8) * 70, y0 = y + 40 + (i / 8) * 70;
      add(Node::path_with_appearance(id++, tindrel_geom::path::ellipse_path({x0, y0}, {x0 + 60, y0 + 60}),
                                     tindrel_doc::appearance::fill_and_stroke(
                                         tindrel_color::SolidPaint{tindrel_color::Color::rgb(0.2f, 0.01f * i, 0.5f), {}, 1.0f},
                                         tindrel_color::SolidPaint{tindrel_color::Color::rgb(0, 0, 0), {}, 1.0f}, 1)));
    }
    tindrel_doc::CharStyle cs;
    cs.font_family = "DejaVu Sans";
    cs.font_style = "Book";
    cs.size = 11;
    for (int line = 0; line < 20; ++line)
      add(Node::make(id++, tindrel_doc::node::kind::Type{tindrel_doc::text::new_point_text(
                               30, y + 420 + line * 16, "The quick brown fox jumps over the lazy dog, page line", cs)}));
    tindrel_doc::node::ImageRecord rec;
    rec.key = "tile";
    rec.width = rec.height = 64;
    // Scaled by 3, the 64 pixels cover 192 units, from y + 600 to y + 792, which is just where the
    // artboard ends.
    rec.xf = tindrel_geom::Affine{3, 0, 0, 3, 400, y + 600};
    add(Node::make(id++, tindrel_doc::node::kind::Image{rec}));
  }
  return doc;
}

// The document is built on the first call and kept, so both benchmarks export the very same one,
// whichever of them runs first.
const Document& document() {
  static const Document doc = fifty_pages();
  return doc;
}

void BM_ExportFiftyPages(benchmark::State& state) {
  ExportSettings s;
  // A fixed date keeps the clock from being a source of difference between one export and the
  // next.
  s.creation_date = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    auto r = export_pdf(document(), s);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    size = r->size();
  }
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_ExportFiftyPages)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_GhostscriptRedistil(benchmark::State& state) {
  ExportSettings s;
  s.creation_date = 0;
  // This export happens once, before the timed loop: it only provides the input for Ghostscript.
  auto r = export_pdf(document(), s);
  if (!r) {
    state.SkipWithError(r.error().text().c_str());
    return;
  }
  const auto dir = tl_bench::private_dir() / "tl_bench_pdf_export";
  std::filesystem::create_directories(dir);
  const auto in = dir / "ours.pdf", out = dir / "gs.pdf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Ghostscript opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(r->data()), std::streamsize(r->size()));
  // The single quotes keep a path with spaces in one piece when the shell splits the command.
  const std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile='" + out.string() + "' '" +
                          in.string() + "' >/dev/null 2>&1";
  // std::system waits for the command to finish, so by the time of the second reading the CPU time
  // of every run has been added to the children's total. The counter then divides the difference
  // by the number of iterations.
  const double before = tl_bench::children_cpu_seconds();
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("gs pdfwrite failed");
      return;
    }
  // Each iteration writes the same output file, so this is the size left by the last one.
  state.counters["bytes"] = double(std::filesystem::file_size(out));
  state.counters["child_cpu_s"] =
      benchmark::Counter(tl_bench::children_cpu_seconds() - before, benchmark::Counter::kAvgIterations);
}
// The work is done in a child process, so real time is what has to set the number of iterations;
// this process's own CPU time would hardly show it.
BENCHMARK(BM_GhostscriptRedistil)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
