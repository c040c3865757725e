#pragma once
// The one zlib inflate loop: bounded output, an optional charge after every piece, and an end that
// tells the callers' cases apart so each keeps its own error text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

namespace tl::inflate {

enum class End {
  Finished,   // the stream ended
  CutShort,   // the input ran out first
  Damaged,    // zlib refused the data (or needs a dictionary)
  OverLimit,  // more than `limit` bytes would come out: `bytes` holds limit + 1 of them
  Refused,    // the charge said no
};

struct Options {
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::size_t reserve = 0;
  // Called with everything so far after each piece of output (at most 64 KiB); false stops.
  std::function<bool(const std::vector<std::uint8_t>&)> charge = nullptr;
};

struct Result {
  std::vector<std::uint8_t> bytes;  // what came out before the end, damage included
  End end = End::Damaged;
  std::size_t consumed = 0;  // input bytes read
};

// A zlib stream (with its header).
Result zlib(std::span<const std::uint8_t> in, const Options& o = {});

// The same, for a stream that may be made of pieces each ending on a byte boundary and referring
// to nothing before it (as tl::deflate makes large data), `ends` the offsets in `in` where pieces
// may end: when they mark such pieces they are inflated side by side (the Adler-32 checked over
// the whole), else the stream goes to `zlib`. The result is `zlib`'s either way.
Result zlib_pieces(std::span<const std::uint8_t> in, std::span<const std::size_t> ends, const Options& o = {});

}  // namespace tl::inflate
