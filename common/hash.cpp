#include "common/hash.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tl::hash {

std::string hex16(std::uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 15];
  return out;
}

std::uint64_t fast(const void* data, std::size_t size) { return XXH3_64bits(data, size); }

}  // namespace tl::hash
