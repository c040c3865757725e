// The EPS import over any file: it gives an error text or a document with a layer whose page
// has a positive size, within the interpreter's limits.
#include <cstddef>
#include <cstdint>

#include "engine/eps/import/import.hpp"
#include "fuzz/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The interpreter's step limit cut to a tenth, so endless programs stay cheap to try.
  auto r = tindrel_eps::import::import_postscript({data, size}, true, 5'000'000);
  if (!r) {
    if (r.error().empty()) tl_fuzz::fail("eps import: an empty error text");
    return 0;
  }
  if (r->document.layers.empty()) tl_fuzz::fail("eps import: no layer");
  const auto& ab = r->document.artboards.at(0);
  if (!(ab.width > 0 && ab.height > 0)) tl_fuzz::fail("eps import: a page without area");
  return 0;
}
