// The PDF import over any file, its first two pages with hidden layers read: an error with a text,
// or a document whose artboards all have area.
#include <cstddef>
#include <cstdint>

#include "engine/pdf/import.hpp"
#include "fuzz/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tindrel_pdf::import::ImportOptions o;
  o.limit_pages = true;
  o.page_limit = 2;
  o.include_hidden_layers = true;
  auto r = tindrel_pdf::import::import_pages({data, size}, o);
  if (!r) {
    if (r.error().text().empty()) tl_fuzz::fail("pdf import: an empty error text");
    return 0;
  }
  for (const auto& ab : r->document.artboards)
    if (!(ab.width > 0 && ab.height > 0)) tl_fuzz::fail("pdf import: a page without area");
  return 0;
}
