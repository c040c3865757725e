#include "common/inflate.hpp"

#include <zlib.h>

#include <algorithm>

namespace tl::inflate {

Result zlib(std::span<const std::uint8_t> in, const Options& o) {
  Result r;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return r;
  r.bytes.reserve(o.reserve);
  constexpr std::size_t kPiece = 65536;
  constexpr std::size_t kFeed = std::size_t{1} << 30;
  std::uint8_t buf[kPiece];
  std::size_t fed = 0;
  const bool bounded = o.limit != std::numeric_limits<std::uint64_t>::max();
  for (;;) {
    if (zs.avail_in == 0 && fed < in.size()) {
      const std::size_t n = std::min(kFeed, in.size() - fed);
      zs.next_in = const_cast<Bytef*>(in.data() + fed);
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    std::size_t room = kPiece;
    if (bounded) {
      const std::uint64_t left = o.limit + 1 - r.bytes.size();
      if (left == 0) {
        r.end = End::OverLimit;
        break;
      }
      room = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
    }
    zs.next_out = buf;
    zs.avail_out = static_cast<uInt>(room);
    const int rc = ::inflate(&zs, Z_NO_FLUSH);
    r.bytes.insert(r.bytes.end(), buf, buf + (room - zs.avail_out));
    if (bounded && r.bytes.size() > o.limit) {
      r.end = End::OverLimit;
      break;
    }
    if (o.charge && !o.charge(r.bytes)) {
      r.end = End::Refused;
      break;
    }
    if (rc == Z_STREAM_END) {
      r.end = End::Finished;
      break;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      if (fed < in.size()) continue;
      r.end = End::CutShort;
      break;
    }
    r.end = End::Damaged;
    break;
  }
  r.consumed = fed - zs.avail_in;
  inflateEnd(&zs);
  return r;
}

}  // namespace tl::inflate
