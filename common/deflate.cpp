#include "common/deflate.hpp"

#include <dlfcn.h>
#include <libdeflate.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "common/deflate_join.hpp"

namespace tl::deflate {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPiece = std::size_t(1) << 20, kInPieces = std::size_t(8) << 20;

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

// libdeflate is opened on the first compression: binding it at start-up cost every process. When
// it cannot be opened every piece is made by zlib.
struct DeflateApi {
  decltype(&::libdeflate_alloc_compressor) alloc = nullptr;
  decltype(&::libdeflate_deflate_compress) compress = nullptr;
  decltype(&::libdeflate_deflate_compress_bound) bound = nullptr;
  decltype(&::libdeflate_free_compressor) free = nullptr;
  bool usable() const { return alloc && compress && bound && free; }
};

const DeflateApi& deflate_api() {
  static const DeflateApi api = [] {
    DeflateApi a;
    if (void* h = ::dlopen(TL_LIBDEFLATE_SONAME, RTLD_NOW | RTLD_LOCAL)) {
      a.alloc = reinterpret_cast<decltype(a.alloc)>(::dlsym(h, "libdeflate_alloc_compressor"));
      a.compress = reinterpret_cast<decltype(a.compress)>(::dlsym(h, "libdeflate_deflate_compress"));
      a.bound = reinterpret_cast<decltype(a.bound)>(::dlsym(h, "libdeflate_deflate_compress_bound"));
      a.free = reinterpret_cast<decltype(a.free)>(::dlsym(h, "libdeflate_free_compressor"));
    }
    return a;
  }();
  return api;
}

void free_compressor(libdeflate_compressor* c) {
  if (c) deflate_api().free(c);
}

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

// A piece by libdeflate (about twice as fast as zlib), raw; unless it is the last, its final block
// made non-final and an empty stored block after it, as zlib's sync flush ends a piece. Nothing
// when libdeflate does not make it: zlib makes the piece then.
std::optional<Bytes> libdeflate_piece(libdeflate_compressor* c, std::span<const std::uint8_t> data, bool last) {
  if (!c) return std::nullopt;
  Bytes raw(deflate_api().bound(c, data.size()) + 8);
  const std::size_t n = deflate_api().compress(c, data.data(), data.size(), raw.data(), raw.size());
  if (n == 0) return std::nullopt;
  raw.resize(n);
  if (!last && !leave_open(raw)) return std::nullopt;
  return raw;
}

std::expected<Stream, std::string> in_pieces(std::span<const std::uint8_t> data, int level) {
  const std::size_t pieces = (data.size() + kPiece - 1) / kPiece;
  std::vector<Bytes> parts(pieces);
  std::vector<uLong> sums(pieces);
  std::vector<char> failed(pieces, 0);
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t i) {
    const std::size_t at = i * kPiece, n = std::min(kPiece, data.size() - at);
    sums[i] = adler32(adler32(0L, Z_NULL, 0), data.data() + at, uInt(n));
    const bool last = i + 1 == pieces;
    const Compressor c(deflate_api().usable() ? deflate_api().alloc(level) : nullptr, free_compressor);
    if (auto made = libdeflate_piece(c.get(), data.subspan(at, n), last)) {
      parts[i] = std::move(*made);
      return;
    }
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      failed[i] = 1;
      return;
    }
    Bytes out(deflateBound(&zs, uLong(n)) + 16);
    zs.next_in = const_cast<Bytef*>(data.data() + at);
    zs.avail_in = uInt(n);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int rc = ::deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (last ? rc != Z_STREAM_END : (rc != Z_OK || zs.avail_in != 0)) failed[i] = 1;
    parts[i] = std::move(out);
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return std::unexpected(std::string("compression failed"));
  // The header zlib itself writes for the level (a 32 KiB window, no dictionary).
  const unsigned flevel = level == 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (flevel << 6);
  header += 31 - header % 31;
  std::size_t total = 6;
  for (const auto& p : parts) total += p.size();
  Stream s;
  Bytes& out = s.bytes;
  out.reserve(total);
  out = {std::uint8_t(header >> 8), std::uint8_t(header)};
  uLong sum = sums[0];
  for (std::size_t i = 0; i < pieces; ++i) {
    out.insert(out.end(), parts[i].begin(), parts[i].end());
    Bytes().swap(parts[i]);
    if (i > 0) sum = adler32_combine(sum, sums[i], z_off_t(std::min(kPiece, data.size() - i * kPiece)));
    s.ends.push_back(out.size());
  }
  for (int k = 3; k >= 0; --k) out.push_back(std::uint8_t(sum >> (8 * k)));
  s.ends.back() = out.size();
  return s;
}

}  // namespace

std::expected<Stream, std::string> zlib_in_pieces(std::span<const std::uint8_t> data, int level) {
  level = std::clamp(level, 1, 9);
  return data.size() > kInPieces ? in_pieces(data, level) : in_one_go(data, level);
}

std::expected<Bytes, std::string> zlib(std::span<const std::uint8_t> data, int level) {
  auto s = zlib_in_pieces(data, level);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::move(s->bytes);
}

}  // namespace tl::deflate
