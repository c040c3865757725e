// Affinity containers over arbitrary bytes: the header, the table walk and every entry's read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/affinity/container.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace af = tindrel_affinity;
  auto c = af::Container::read(std::span<const std::uint8_t>(data, size), 1u << 20, 1u << 22);
  if (!c) return 0;
  std::vector<std::string> names;
  for (const auto& [name, e] : c->entries) names.push_back(name);
  for (const auto& n : names) (void)c->read_entry(n);
  return 0;
}
