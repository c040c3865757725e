// Affinity containers over arbitrary bytes: the header, the table walk and every entry's read; the
// same bytes, and every entry read, also go through the document stream parser, and the bytes through
// the whole import.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/affinity/container.hpp"
#include "engine/affinity/import.hpp"
#include "engine/affinity/stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace af = tindrel_affinity;
  std::span<const std::uint8_t> bytes(data, size);
  if (auto g = af::parse_stream(bytes)) (void)g->color_components(0);
  (void)af::import_document(bytes, 1u << 20, 1u << 22);
  auto c = af::Container::read(bytes, 1u << 20, 1u << 22);
  if (!c) return 0;
  std::vector<std::string> names;
  for (const auto& [name, e] : c->entries) names.push_back(name);
  for (const auto& n : names)
    if (auto entry = c->read_entry(n)) (void)af::parse_stream(*entry);
  return 0;
}
