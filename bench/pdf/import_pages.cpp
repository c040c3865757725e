// One import of some pages of a real PDF in this process, for time and peak memory side by side
// with the interpreter's structured-text run of the same pages (what `mutool draw -F stext` does):
//   bench_pdf_pages FILE FIRST LAST live|outlines|stext [JSON_OUT [PDF_OUT]]
// Pages are one-based and inclusive. Prints the wall time, the peak resident set and the CPU time
// of the whole process;
// JSON_OUT receives the imported document's JSON and PDF_OUT its export with the default settings
// and a fixed date (to check that a change keeps both identical); neither is timed.
// bench/pdf/real_pages.sh runs the three modes a few times and prints the ratios.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pdf/stext_run.hpp"
#include "common/json.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/pdf/export.hpp"
#include "engine/pdf/import.hpp"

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
  double ms = 0;
  if (data.empty() || first < 1 || last < first) return 2;
  const auto t0 = std::chrono::steady_clock::now();
  if (mode == "stext") {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    const int pages = run_stext(ctx, data, first, last);
    fz_drop_context(ctx);
    if (pages < 0) return 1;
  } else {
    tindrel_pdf::import::ImportOptions o;
    o.text_as_outlines = mode == "outlines";
    o.pages.emplace();
    for (int p = first; p <= last; ++p) o.pages->push_back(std::uint64_t(p - 1));
    auto r = tindrel_pdf::import::import_pages(data, o);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
    if (argc > 5) {
      std::ofstream out(argv[5], std::ios::binary);
      out << tl::json::write(tindrel_doc::document_to_json(r->document));
      for (const auto& n : r->notes) out << '\n' << n;
    }
    if (argc > 6) {
      tindrel_pdf::exporting::ExportSettings s;
      s.creation_date = 0;
      auto pdf = tindrel_pdf::exporting::export_pdf(r->document, s);
      if (!pdf) {
        std::fprintf(stderr, "export: %s\n", pdf.error().text().c_str());
        return 1;
      }
      std::ofstream(argv[6], std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), std::streamsize(pdf->size()));
    }
  }
  if (mode == "stext") ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double cpu = (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) / 1000.0;
  std::printf("%s %.1f ms %.1f MB %.1f cpu-ms\n", mode.c_str(), ms, double(u.ru_maxrss) / 1024.0, cpu);
  return 0;
}
