#pragma once
// The one zlib compressor: small data in one go, large data in pieces side by side.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tl::deflate {

// `data` as one zlib stream at `level` (1 to 9). Above 8 MiB it is compressed in pieces of 1 MiB
// side by side, each primed with the 32 KiB before it and ended on a byte boundary, then joined:
// the bytes depend on the data and the level only, never on the threads.
std::expected<std::vector<std::uint8_t>, std::string> zlib(std::span<const std::uint8_t> data, int level);

}  // namespace tl::deflate
