/*
 * Hashes with XXH3, whose code XXH_INLINE_ALL compiles into this source.
 */
#include "common/hash.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tl::hash {

std::uint64_t fast(const void* data, std::size_t size) { return XXH3_64bits(data, size); }

}  // namespace tl::hash
