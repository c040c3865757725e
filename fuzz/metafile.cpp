// The metafile readers (EMF and WMF) over any file: an error text, or a document of exactly one
// layer whose page has a positive size, each warning text once.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/eps/metafile/metafile.hpp"
#include "fuzz/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = tindrel_eps::import_metafile({data, size});
  if (!r) {
    if (r.error().empty()) tl_fuzz::fail("metafile import: an empty error text");
    return 0;
  }
  if (r->document.layers.size() != 1) tl_fuzz::fail("metafile import: not exactly one layer");
  const auto& ab = r->document.artboards.at(0);
  if (!(ab.width > 0 && ab.height > 0)) tl_fuzz::fail("metafile import: a page without area");
  auto w = r->warnings;
  std::sort(w.begin(), w.end());
  if (std::adjacent_find(w.begin(), w.end()) != w.end()) tl_fuzz::fail("metafile import: a warning twice");
  return 0;
}
