// What an import change must keep: page_hashes FILE FIRST LAST live|outlines imports the pages (one-based,
// inclusive) and prints the FNV-1a of the document's JSON with its notes, of its PDF export (default
// settings, creation date 0) and of each artboard's pixels, drawn on one thread at 300 dpi or smaller
// so that the longer side stays within 2400 pixels. bench/render/page_hashes.sh runs it over the corpora.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/render/real_pages.hpp"
#include "common/json.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/pdf/export.hpp"
#include "engine/render/render.hpp"

int main(int argc, char** argv) {
  if (argc != 5) return std::fprintf(stderr, "usage: %s FILE FIRST LAST live|outlines\n", argv[0]), 2;
  const auto bytes = tl_bench::real::read_bytes(argv[1]);
  const int first = std::atoi(argv[2]), last = std::atoi(argv[3]);
  if (bytes.empty() || first < 1 || last < first) return std::fprintf(stderr, "bad arguments\n"), 2;
  tindrel_pdf::import::ImportOptions o;
  o.text_as_outlines = std::string(argv[4]) == "outlines";
  o.pages.emplace();
  for (int p = first; p <= last; ++p) o.pages->push_back(std::uint64_t(p - 1));
  auto r = tindrel_pdf::import::import_pages(bytes, o);
  if (!r) return std::printf("import-error %s\n", r.error().text().c_str()), 0;
  std::string json = tl::json::write(tindrel_doc::document_to_json(r->document));
  for (const auto& n : r->notes) json += '\n' + n;
  std::printf("json %016llx\n", static_cast<unsigned long long>(tl::hash::fnv1a64(std::string_view(json))));
  tindrel_pdf::exporting::ExportSettings s;
  s.creation_date = 0;
  if (auto pdf = tindrel_pdf::exporting::export_pdf(r->document, s))
    std::printf("pdf %016llx\n", static_cast<unsigned long long>(tl::hash::fnv1a64(*pdf)));
  else
    std::printf("pdf-error %s\n", pdf.error().text().c_str());
  for (const auto& ab : r->document.artboards) {
    const double scale = std::min(tl_bench::real::kScale, 2400.0 / std::max({ab.width, ab.height, 1.0}));
    auto rs = tindrel_render::new_renderer();
    rs.thread_count = 0;
    auto im = tindrel_render::draw_document_area(rs, r->document, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, scale, true);
    if (im) std::printf("pixels %ux%u %016llx\n", unsigned(im->width), unsigned(im->height),
                        static_cast<unsigned long long>(tl::hash::fnv1a64(im->pixels)));
    else std::printf("render-error\n");
  }
  return 0;
}
