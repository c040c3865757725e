#pragma once
// Raw deflate of bytes as literals alone, in blocks of Huffman codes fitted to each block's bytes.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tl::deflate {

// Room enough in `out` for `size` bytes of data.
std::size_t literals_bound(std::size_t size);
// `data` as raw deflate into `out`: its size there (0 when `out` is shorter than the bound). Unless
// it is the `last` piece of a stream it ends with an empty stored block on a byte, as a sync flush
// ends a piece, so that the next piece can follow it.
std::size_t literals(std::span<const std::uint8_t> data, bool last, std::span<std::uint8_t> out);

}  // namespace tl::deflate
