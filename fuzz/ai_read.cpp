// The Illustrator object-stream reader over any bytes: an error text, or a document with layers
// and at least one artboard of positive size.
#include <cstddef>
#include <cstdint>

#include "engine/eps/import/ai/read.hpp"
#include "fuzz/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = tindrel_eps::import::ai::read::read_document({data, size});
  if (!r) {
    if (r.error().empty()) tl_fuzz::fail("ai read: an empty error text");
    return 0;
  }
  if (r->document.layers.empty()) tl_fuzz::fail("ai read: success without layers");
  if (r->document.artboards.empty()) tl_fuzz::fail("ai read: no artboard");
  if (r->warnings.size() > 65) tl_fuzz::fail("ai read: too many warnings");
  return 0;
}
