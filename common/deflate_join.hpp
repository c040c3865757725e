#pragma once
// Raw deflate streams made apart, joined into one: each stream's final block is made non-final and
// the stream is ended by an empty stored block on a byte boundary, as a zlib sync flush ends it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tl::deflate {

// Where a complete raw deflate stream's blocks lie, found by walking its block headers and codes.
struct Walk {
  std::size_t final_block_bit = 0;  // the BFINAL bit of its last block
  std::size_t end_bit = 0;          // the first bit after that block
};
std::expected<Walk, std::string> walk(std::span<const std::uint8_t> raw);

// `raw` (one complete raw deflate stream) appended to `out` so that the next stream can follow it
// on the next byte: its last block no longer final, then an empty non-final stored block.
std::expected<void, std::string> append_open(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> raw);
// The same in place.
std::expected<void, std::string> leave_open(std::vector<std::uint8_t>& raw);
// The same in place in a buffer whose first `size` bytes hold the stream, with at least 5 bytes of
// room after it: the stream's new size.
std::expected<std::size_t, std::string> leave_open(std::span<std::uint8_t> buffer, std::size_t size);

}  // namespace tl::deflate
