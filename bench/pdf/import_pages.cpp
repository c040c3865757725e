// One import of some pages of a real PDF in this process, for time and peak memory side by side
// with the interpreter's structured-text run of the same pages (what `mutool draw -F stext` does):
//   bench_pdf_pages FILE FIRST LAST live|outlines|stext [JSON_OUT]
// Pages are one-based and inclusive. Prints the wall time and the process's peak resident set;
// JSON_OUT receives the imported document's JSON (to check that a change keeps it identical).
// bench/pdf/real_pages.sh runs the three modes a few times and prints the ratios.
extern "C" {
#include <mupdf/fitz.h>
}

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/pdf/import.hpp"

namespace {

int run_stext(const std::vector<std::uint8_t>& data, int first, int last) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  fz_document* doc = nullptr;
  fz_buffer* buf = nullptr;
  fz_stream* stm = nullptr;
  volatile int pages = 0;
  fz_var(doc);
  fz_var(buf);
  fz_var(stm);
  fz_try(ctx) {
    buf = fz_new_buffer_from_shared_data(ctx, data.data(), data.size());
    stm = fz_open_buffer(ctx, buf);
    doc = fz_open_document_with_stream(ctx, "application/pdf", stm);
    const int n = fz_count_pages(ctx, doc);
    for (int i = first - 1; i < last && i < n; ++i) {
      fz_page* page = fz_load_page(ctx, doc, i);
      fz_stext_page* text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
      fz_device* dev = fz_new_stext_device(ctx, text, nullptr);
      fz_run_page(ctx, page, dev, fz_identity, nullptr);
      fz_close_device(ctx, dev);
      fz_drop_device(ctx, dev);
      fz_drop_stext_page(ctx, text);
      fz_drop_page(ctx, page);
      pages = pages + 1;
    }
  }
  fz_always(ctx) {
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) pages = -1;
  fz_drop_context(ctx);
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s FILE FIRST LAST live|outlines|stext [JSON_OUT]\n", argv[0]);
    return 2;
  }
  // Read at its exact size: a grown buffer would count in the peak of both sides.
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> data(in ? std::size_t(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
  const int first = std::atoi(argv[2]), last = std::atoi(argv[3]);
  const std::string mode = argv[4];
  if (data.empty() || first < 1 || last < first) return 2;
  const auto t0 = std::chrono::steady_clock::now();
  if (mode == "stext") {
    if (run_stext(data, first, last) < 0) return 1;
  } else {
    tindrel_pdf::import::ImportOptions o;
    o.text_as_outlines = mode == "outlines";
    o.pages.emplace();
    for (int p = first; p <= last; ++p) o.pages->push_back(std::uint64_t(p - 1));
    auto r = tindrel_pdf::import::import_pages(data, o);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
    if (argc > 5) {
      std::ofstream out(argv[5], std::ios::binary);
      out << tl::json::write(tindrel_doc::document_to_json(r->document));
      for (const auto& n : r->notes) out << '\n' << n;
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double cpu = (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) / 1000.0;
  std::printf("%s %.1f ms %.1f MB %.1f cpu-ms\n", mode.c_str(), ms, double(u.ru_maxrss) / 1024.0, cpu);
  return 0;
}
