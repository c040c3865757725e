#pragma once
// The one zlib compressor: small data in one go, large data in pieces side by side.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tl::deflate {

// `data` as one zlib stream at `level` (1 to 9). Above 8 MiB it is compressed in pieces of 1 MiB
// side by side, each referring to nothing before it and ended on a byte boundary, then joined (so
// that tl::inflate::zlib_pieces can take them side by side again): the bytes depend on the data
// and the level only, never on the threads.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> ends;  // where each piece ends in `bytes` (the last with the Adler-32)
};
std::expected<Stream, std::string> zlib_in_pieces(std::span<const std::uint8_t> data, int level);
std::expected<std::vector<std::uint8_t>, std::string> zlib(std::span<const std::uint8_t> data, int level);

// The same for `size` bytes that are never held whole: `fill(offset, out)` writes the bytes from
// `offset` on into `out`, a piece at a time, each compressed while it is warm. The very bytes the
// calls above give for those bytes.
using Fill = std::function<void(std::size_t offset, std::span<std::uint8_t> out)>;
std::expected<std::vector<std::uint8_t>, std::string> zlib(std::size_t size, const Fill& fill, int level);
// The same stream by libdeflate in pieces at every size (one piece up to 1 MiB), about twice as fast
// as zlib, where no earlier bytes must be kept: not the bytes the call above gives up to 8 MiB.
std::expected<std::vector<std::uint8_t>, std::string> zlib_quick(std::size_t size, const Fill& fill, int level);
// Its pieces apart, in order: the first led by the zlib header, the last ended by the Adler-32.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> zlib_parts(std::size_t size, const Fill& fill,
                                                                              int level);
// The same pieces with the bytes as literals alone (no matches looked for): several times faster
// than level 1, about as small on noise (photographs behind row filters), larger where the data
// repeats (a third larger on the poster benchmark's tiles); for data kept only in case.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> zlib_literal_parts(std::size_t size, const Fill& fill);

}  // namespace tl::deflate
