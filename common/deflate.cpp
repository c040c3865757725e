/*
 * Compresses data into zlib streams, working on several threads when the input is cut into pieces.
 * The input is either a span or a callback that fills a buffer for a given offset. Each 1 MiB
 * piece is compressed on its own as raw deflate with its own Adler-32, and every piece but the
 * last is left open, so that the pieces laid end to end, behind one header and before one combined
 * checksum, form a single stream. Inputs that are not cut go through zlib in one call. In the
 * piecewise paths the callback runs on several threads at once and in no fixed order.
 */
#include "common/deflate.hpp"

#include <libdeflate.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "common/deflate_join.hpp"
#include "common/deflate_literals.hpp"

namespace tl::deflate {

namespace {

using Bytes = std::vector<std::uint8_t>;

// An input of exactly 8 MiB still goes in one call. A piece cannot refer back to the one before
// it, so smaller pieces would cost compression; kPiece also sizes the threads' buffers.
constexpr std::size_t kPiece = std::size_t(1) << 20, kInPieces = std::size_t(8) << 20;

// deflateBound gives enough room to finish in one call, so an outcome other than Z_STREAM_END is a
// failure. zlib's avail_in is 32 bits wide; the callers pass at most 8 MiB.
std::expected<Stream, std::string> in_one_go(std::span<const std::uint8_t> data, int level) {
  z_stream zs{};
  if (deflateInit(&zs, level) != Z_OK) return std::unexpected(std::string("can't start the compressor"));
  Bytes out(deflateBound(&zs, uLong(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = uInt(data.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  const int rc = ::deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected(std::string("compression failed"));
  out.resize(written);
  return Stream{std::move(out), {written}};
}

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

// What a thread keeps from piece to piece: its compressor and its buffers, warm in the cache and
// with their pages already there.
struct Scratch {
  // Null when libdeflate could not allocate one; out then stays unallocated and each piece goes to
  // zlib.
  Compressor compressor{nullptr, libdeflate_free_compressor};
  std::unique_ptr<std::uint8_t[]> in, out;
  std::size_t out_size = 0;
};

// A piece by libdeflate (about twice as fast as zlib), raw; unless it is the last, its final block
// made non-final and an empty stored block after it, as zlib's sync flush ends a piece. Nothing
// when libdeflate does not make it: zlib makes the piece then.
std::optional<Bytes> libdeflate_piece(Scratch& s, std::span<const std::uint8_t> data, bool last) {
  if (!s.compressor) return std::nullopt;
  // The 8 bytes held back leave room for the empty stored block that leave_open appends.
  const std::size_t n = libdeflate_deflate_compress(s.compressor.get(), data.data(), data.size(), s.out.get(), s.out_size - 8);
  if (n == 0) return std::nullopt;
  std::size_t size = n;
  if (!last) {
    auto opened = leave_open(std::span(s.out.get(), s.out_size), n);
    if (!opened) return std::nullopt;
    size = *opened;
  }
  return Bytes(s.out.get(), s.out.get() + size);
}

Bytes zlib_piece(std::span<const std::uint8_t> data, int level, bool last, bool& failed) {
  z_stream zs{};
  // The negative window size asks for raw deflate with a 32 KiB window: header and checksum belong
  // to the whole stream, and in_pieces adds them.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    failed = true;
    return {};
  }
  Bytes out(deflateBound(&zs, uLong(data.size())) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = uInt(data.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  const int rc = ::deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // The last piece must reach the end of the stream; the others must have taken in all their
  // input.
  if (last ? rc != Z_STREAM_END : (rc != Z_OK || zs.avail_in != 0)) failed = true;
  return out;
}

// The pieces of `size` bytes, each taken from `data` or, without it, made by `fill` into the
// thread's buffer; the first led by the zlib header, the last ended by the Adler-32.
std::expected<std::vector<Bytes>, std::string> in_pieces(std::size_t size, const std::uint8_t* data, const Fill* fill,
                                                         int level) {
  // Rounded up: 8 MiB and one byte make nine pieces, the last of one byte. size must not be 0,
  // since the header and the checksum need a piece to go into.
  const std::size_t pieces = (size + kPiece - 1) / kPiece;
  std::vector<Bytes> parts(pieces);
  std::vector<std::uint32_t> sums(pieces);
  // char and not bool: std::vector<bool> packs its elements into shared words, and threads that
  // set neighbouring ones would race.
  std::vector<char> failed(pieces, 0);
  tbb::enumerable_thread_specific<Scratch> scratch([&] {
    Scratch s;
    s.compressor = Compressor(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (s.compressor) {
      s.out_size = libdeflate_deflate_compress_bound(s.compressor.get(), kPiece) + 8;
      s.out = std::make_unique_for_overwrite<std::uint8_t[]>(s.out_size);
    }
    if (!data) s.in = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
    return s;
  });
  // Each task writes only the slots of its own index, so the vectors need no lock and the pieces
  // keep their order whichever finishes first.
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t i) {
    Scratch& s = scratch.local();
    const std::size_t at = i * kPiece, n = std::min(kPiece, size - at);
    const std::uint8_t* p = data ? data + at : s.in.get();
    if (!data) (*fill)(at, std::span(s.in.get(), n));
    // Each sum starts from 1, Adler-32's initial value, which adler32_combine expects of both its
    // parts.
    sums[i] = libdeflate_adler32(1, p, n);
    const bool last = i + 1 == pieces;
    if (auto made = libdeflate_piece(s, {p, n}, last)) {
      parts[i] = std::move(*made);
      return;
    }
    bool bad = false;
    parts[i] = zlib_piece({p, n}, level, last, bad);
    failed[i] = bad;
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return std::unexpected(std::string("compression failed"));
  // The header zlib itself writes for the level (a 32 KiB window, no dictionary).
  const unsigned flevel = level == 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  // The last five bits make the header a multiple of 31. Level 6 gives 0x7880, which leaves 3, so
  // 28 is added: 0x789c.
  unsigned header = (0x78u << 8) | (flevel << 6);
  header += 31 - header % 31;
  parts[0].insert(parts[0].begin(), {std::uint8_t(header >> 8), std::uint8_t(header)});
  uLong sum = sums[0];
  // Combining needs the length of the piece being added, and the last one may be shorter than
  // kPiece.
  for (std::size_t i = 1; i < pieces; ++i)
    sum = adler32_combine(sum, sums[i], z_off_t(std::min(kPiece, size - i * kPiece)));
  for (int k = 3; k >= 0; --k) parts.back().push_back(std::uint8_t(sum >> (8 * k)));
  return parts;
}

// ends[i] is the offset just past piece i: parts of 10 and 5 bytes give 10 and 15. Each part is
// freed once copied, which keeps the peak memory down.
Stream joined(std::vector<Bytes> parts) {
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  Stream s;
  s.bytes.reserve(total);
  for (auto& p : parts) {
    s.bytes.insert(s.bytes.end(), p.begin(), p.end());
    Bytes().swap(p);
    s.ends.push_back(s.bytes.size());
  }
  return s;
}

// The pieces as one stream.
std::expected<Bytes, std::string> one_stream(std::expected<std::vector<Bytes>, std::string> parts) {
  if (!parts) return std::unexpected(std::move(parts.error()));
  // A single piece is moved out without a copy.
  if (parts->size() == 1) return std::move(parts->front());
  return std::move(joined(std::move(*parts)).bytes);
}

}  // namespace

std::expected<Stream, std::string> zlib_in_pieces(std::span<const std::uint8_t> data, int level) {
  level = std::clamp(level, 1, 9);
  if (data.size() <= kInPieces) return in_one_go(data, level);
  auto parts = in_pieces(data.size(), data.data(), nullptr, level);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return joined(std::move(*parts));
}

// The parts in order make up the stream, header and checksum included. A small input is filled by
// one call at offset 0 and comes back as one part.
std::expected<std::vector<Bytes>, std::string> zlib_parts(std::size_t size, const Fill& fill, int level) {
  level = std::clamp(level, 1, 9);
  if (size > kInPieces) return in_pieces(size, nullptr, &fill, level);
  Bytes data(size);
  fill(0, data);
  auto s = in_one_go(data, level);
  if (!s) return std::unexpected(std::move(s.error()));
  std::vector<Bytes> parts;
  parts.push_back(std::move(s->bytes));
  return parts;
}

std::expected<std::vector<Bytes>, std::string> zlib_literal_parts(std::size_t size, const Fill& fill) {
  // At least one piece, so that an empty input still has a part for the header and the checksum;
  // fill then gets an empty span.
  const std::size_t pieces = std::max<std::size_t>(1, (size + kPiece - 1) / kPiece);
  std::vector<Bytes> parts(pieces);
  std::vector<std::uint32_t> sums(pieces);
  // Made for a thread when it takes its first piece, then used again for its later ones.
  struct Buffers {
    std::unique_ptr<std::uint8_t[]> in = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece),
                                    out = std::make_unique_for_overwrite<std::uint8_t[]>(literals_bound(kPiece));
  };
  tbb::enumerable_thread_specific<Buffers> scratch;
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t i) {
    Buffers& b = scratch.local();
    const std::size_t at = i * kPiece, n = std::min(kPiece, size - at);
    fill(at, std::span(b.in.get(), n));
    sums[i] = libdeflate_adler32(1, b.in.get(), n);
    const std::size_t made = literals({b.in.get(), n}, i + 1 == pieces, {b.out.get(), literals_bound(kPiece)});
    parts[i].assign(b.out.get(), b.out.get() + made);
  });
  parts[0].insert(parts[0].begin(), {0x78, 0x01});  // zlib's header for its fastest level
  uLong sum = sums[0];
  for (std::size_t i = 1; i < pieces; ++i)
    sum = adler32_combine(sum, sums[i], z_off_t(std::min(kPiece, size - i * kPiece)));
  for (int k = 3; k >= 0; --k) parts.back().push_back(std::uint8_t(sum >> (8 * k)));
  return parts;
}

std::expected<Bytes, std::string> zlib(std::span<const std::uint8_t> data, int level) {
  auto s = zlib_in_pieces(data, level);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::move(s->bytes);
}

std::expected<Bytes, std::string> zlib_quick(std::size_t size, const Fill& fill, int level) {
  level = std::clamp(level, 1, 9);
  // in_pieces would have no part to put the header in. Other sizes go to it however small, so even
  // a short input is tried with libdeflate first.
  if (size == 0) {
    auto s = in_one_go({}, level);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::move(s->bytes);
  }
  return one_stream(in_pieces(size, nullptr, &fill, level));
}

std::expected<Bytes, std::string> zlib(std::size_t size, const Fill& fill, int level) {
  return one_stream(zlib_parts(size, fill, level));
}

}  // namespace tl::deflate
