/*
 * Inflates zlib streams held in memory, either in one serial loop or as raw deflate pieces run
 * side by side and joined in order. The parallel route is a shortcut: if the framing, a piece, the
 * total size or the checksum does not fit, its output is dropped and the whole input goes through
 * the serial loop, which alone tells the failed ends apart.
 */
#include "common/inflate.hpp"

#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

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
  // At the largest limit, limit + 1 would wrap to 0, so that value stands for no bound.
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
      // One byte past the limit is allowed for, so a stream of just the permitted size can still
      // end: with limit 10 the room is 11, 10 bytes finish normally and an 11th proves the excess.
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
    // Tested before rc, so an excess wins even when the same call ended the stream or met damage.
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

namespace {

// One piece of raw deflate data from an empty window: its bytes when it ends exactly on a block
// boundary of a whole byte (the last piece: at the end of the final block).
std::optional<std::vector<std::uint8_t>> raw_piece(std::span<const std::uint8_t> in, bool last, std::uint64_t limit) {
  z_stream zs{};
  // Negative window bits mean raw deflate. A reference to data before the piece fails, since the
  // window starts empty.
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  std::size_t used = 0;
  int rc = Z_OK;
  for (;;) {
    constexpr std::size_t kRoom = 1 << 18;
    out.resize(used + kRoom);
    zs.next_out = out.data() + used;
    zs.avail_out = static_cast<uInt>(kRoom);
    rc = ::inflate(&zs, last ? Z_NO_FLUSH : Z_BLOCK);
    used = out.size() - zs.avail_out;
    if (used > limit || rc != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0)) break;
  }
  // In data_type, 128 means just past a block, 64 the final block, and the low six bits count
  // unused bits of the last byte, which must be 0 for the next piece to start on a whole byte.
  const bool whole = last ? rc == Z_STREAM_END && zs.avail_in == 0
                          : rc != Z_STREAM_END && zs.avail_in == 0 && (zs.data_type & 128) && !(zs.data_type & 64) &&
                                (zs.data_type & 63) == 0;
  inflateEnd(&zs);
  if (!whole || used > limit) return std::nullopt;
  out.resize(used);
  return out;
}

}  // namespace

Result zlib_pieces(std::span<const std::uint8_t> in, std::span<const std::size_t> ends, const Options& o) {
  // The zlib header (no preset dictionary) and the Adler-32 after the deflate data.
  const bool framed = in.size() >= 6 && (in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7 && !(in[1] & 0x20) &&
                      (unsigned(in[0]) << 8 | in[1]) % 31 == 0;
  if (!framed || o.charge || ends.size() < 2) return zlib(in, o);
  // Offsets that are repeated, out of order or inside the trailer are skipped: 100 bytes with ends
  // 40, 40, 96 give cuts 2, 40, 96, so two pieces.
  std::vector<std::size_t> cuts = {2};
  for (const std::size_t e : ends)
    if (e > cuts.back() && e < in.size() - 4) cuts.push_back(e);
  cuts.push_back(in.size() - 4);
  const std::size_t pieces = cuts.size() - 1;
  std::vector<std::optional<std::vector<std::uint8_t>>> parts(pieces);
  auto piece = [&](std::size_t i) {
    parts[i] = raw_piece(in.subspan(cuts[i], cuts[i + 1] - cuts[i]), i + 1 == pieces, o.limit);
  };
  // The first piece alone first: a stream of other pieces is told at once.
  piece(0);
  if (!parts[0]) return zlib(in, o);
  tbb::parallel_for(std::size_t{1}, pieces, piece);
  std::vector<uLong> sums(pieces);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (!parts[i]) return zlib(in, o);
    total += parts[i]->size();
  }
  if (total > o.limit) return zlib(in, o);
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t i) {
    sums[i] = adler32_z(adler32(0L, Z_NULL, 0), parts[i]->data(), parts[i]->size());
  });
  uLong sum = sums[0];
  for (std::size_t i = 1; i < pieces; ++i) sum = adler32_combine(sum, sums[i], z_off_t(parts[i]->size()));
  const std::uint8_t* t = in.data() + in.size() - 4;
  if (sum != (uLong(t[0]) << 24 | uLong(t[1]) << 16 | uLong(t[2]) << 8 | t[3])) return zlib(in, o);
  Result r;
  r.bytes.reserve(std::max<std::size_t>(o.reserve, std::size_t(total)));
  for (auto& p : parts) {
    r.bytes.insert(r.bytes.end(), p->begin(), p->end());
    // Frees each part once it is copied, so the output is not held twice until the end.
    std::vector<std::uint8_t>().swap(*p);
  }
  r.end = End::Finished;
  r.consumed = in.size();
  return r;
}

}  // namespace tl::inflate
