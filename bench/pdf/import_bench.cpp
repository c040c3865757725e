// Import of a 100-page text-and-vector PDF against the interpreter's own run of the same pages into
// its structured-text device (what `mutool draw -F stext` does), in the same run. The file is
// written by Ghostscript from generated PostScript on first use.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/pdf/stext_run.hpp"
#include "common/numbers.hpp"
#include "engine/pdf/import.hpp"
#include "bench/common/private_dir.hpp"

namespace {

// Builds the file once per process, in the initializer of a function-local static, and hands the
// import and interpreter benchmarks the same bytes by reference. An empty vector stands for
// failure and stays cached, so callers test for it before their timed loop.
const std::vector<std::uint8_t>& hundred_pages() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto dir = tl_bench::private_dir() / "tl_bench_pdf";
    std::filesystem::create_directories(dir);
    const auto ps = dir / "pages.ps", pdf = dir / "pages.pdf";
    // Only the PDF's presence is tested, so a change to the PostScript below takes effect once the
    // old PDF has been deleted.
    if (!std::filesystem::exists(pdf)) {
      std::ofstream out(ps);
      out << "%!PS\n/Times-Roman findfont 10 scalefont setfont\n";
      for (int p = 0; p < 100; ++p) {
        // Baselines run from 740 down to 740 - 59 * 11 = 91, so all 60 lines stay on the page, 11
        // units apart for a 10-unit font.
        for (int l = 0; l < 60; ++l)
          out << "72 " << tl::num::integer(std::int64_t(740 - l * 11)) << " moveto (Line " << tl::num::integer(std::int64_t(l))
              << " of page " << tl::num::integer(std::int64_t(p)) << ": the quick brown fox jumps over the lazy dog) show\n";
        // Each k shifts both ends and the first control point: k = 0 goes from (300, 100) to (320,
        // 300), k = 39 from (495, 100) to (476, 300), so no two curves on a page are alike.
        for (int k = 0; k < 40; ++k)
          out << "newpath " << tl::num::integer(std::int64_t(300 + k * 5)) << " 100 moveto 450 " << tl::num::integer(std::int64_t(60 + k * 3))
              << " 500 200 " << tl::num::integer(std::int64_t(320 + k * 4)) << " 300 curveto 0.5 setlinewidth stroke\n";
        out << "showpage\n";
      }
      // Closing flushes the stream; Ghostscript, a separate process, could otherwise read a
      // truncated file.
      out.close();
      const std::string cmd = "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dPDFSETTINGS=/prepress -sOutputFile='" +
                              pdf.string() + "' '" + ps.string() + "'";
      if (std::system(cmd.c_str()) != 0) return std::vector<std::uint8_t>{};
    }
    std::ifstream in(pdf, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Five pages of 60 lines in a Type 3 font whose glyphs are bitmaps (image masks), as TeX files
// made through dvips set them: thousands of stencil images a page.
const std::vector<std::uint8_t>& bitmap_glyph_pages() {
  static const std::vector<std::uint8_t> bytes = [] {
    const auto dir = tl_bench::private_dir() / "tl_bench_pdf";
    std::filesystem::create_directories(dir);
    const auto ps = dir / "bitmap_glyphs.ps", pdf = dir / "bitmap_glyphs.pdf";
    if (!std::filesystem::exists(pdf)) {
      std::ofstream out(ps);
      // Encoding maps all 256 codes to /g and BuildChar pops its arguments unread, so every
      // character, spaces included, paints the same 6 by 7 mask. The advance is 600 * 0.001 * 10 =
      // 6 units, and each of the seven rows takes one byte because row data is padded to whole
      // bytes.
      out << "%!PS\n8 dict begin /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 600 700] def\n"
             "/Encoding 256 array def 0 1 255 { Encoding exch /g put } for\n"
             "/BuildChar { pop pop 600 0 0 0 600 700 setcachedevice 600 700 scale 6 7 true [6 0 0 -7 0 7]"
             " {<FC84B4B484FC00>} imagemask } def\ncurrentdict end /Bitmap exch definefont pop\n"
             "/Bitmap findfont 10 scalefont setfont\n";
      for (int p = 0; p < 5; ++p) {
        // The string has 64 characters, so a page paints 60 * 64 = 3,840 masks and each line ends
        // at 72 + 64 * 6 = 456.
        for (int l = 0; l < 60; ++l)
          out << "72 " << tl::num::integer(std::int64_t(740 - l * 11))
              << " moveto (the quick brown fox jumps over the lazy dog, again and again and) show\n";
        out << "showpage\n";
      }
      out.close();
      const std::string cmd = "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile='" + pdf.string() + "' '" + ps.string() + "'";
      if (std::system(cmd.c_str()) != 0) return std::vector<std::uint8_t>{};
    }
    std::ifstream in(pdf, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

void BM_ImportBitmapGlyphPages(benchmark::State& state) {
  // Fetched before the loop so that generating and reading the file stay out of the timings.
  const auto& data = bitmap_glyph_pages();
  if (data.empty()) return state.SkipWithError("Ghostscript could not write the file");
  for (auto _ : state) {
    auto r = tindrel_pdf::import::import_pages(data, {});
    if (!r) return state.SkipWithError(r.error().text().c_str());
    // Passing on the layer count keeps the result in use; r is destroyed inside the iteration, so
    // freeing the document is timed too.
    benchmark::DoNotOptimize(r->document.layers.size());
  }
}
BENCHMARK(BM_ImportBitmapGlyphPages)->Unit(benchmark::kMillisecond);

// The text as editable text (the default), or as outlines.
void import_hundred_pages(benchmark::State& state, bool outlines) {
  const auto& data = hundred_pages();
  if (data.empty()) return state.SkipWithError("Ghostscript could not write the file");
  tindrel_pdf::import::ImportOptions o;
  o.text_as_outlines = outlines;
  for (auto _ : state) {
    auto r = tindrel_pdf::import::import_pages(data, o);
    if (!r) return state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r->document.layers.size());
  }
}
void BM_ImportHundredPages(benchmark::State& state) { import_hundred_pages(state, false); }
BENCHMARK(BM_ImportHundredPages)->Unit(benchmark::kMillisecond);
void BM_ImportHundredPagesAsOutlines(benchmark::State& state) { import_hundred_pages(state, true); }
BENCHMARK(BM_ImportHundredPagesAsOutlines)->Unit(benchmark::kMillisecond);

void BM_InterpreterStextHundredPages(benchmark::State& state) {
  const auto& data = hundred_pages();
  if (data.empty()) return state.SkipWithError("Ghostscript could not write the file");
  // The context lives across iterations, while run_stext opens the document anew in each. Null
  // locks limit it to one thread, and the handlers must be registered before a document is opened.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  for (auto _ : state) benchmark::DoNotOptimize(run_stext(ctx, data));
  fz_drop_context(ctx);
}
BENCHMARK(BM_InterpreterStextHundredPages)->Unit(benchmark::kMillisecond);

void BM_InterpreterStextBitmapGlyphPages(benchmark::State& state) {
  const auto& data = bitmap_glyph_pages();
  if (data.empty()) return state.SkipWithError("Ghostscript could not write the file");
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  for (auto _ : state) benchmark::DoNotOptimize(run_stext(ctx, data));
  fz_drop_context(ctx);
}
BENCHMARK(BM_InterpreterStextBitmapGlyphPages)->Unit(benchmark::kMillisecond);

}  // namespace
