/*
 * Recovers the object stream from either wrapper and returns it as plain bytes. A native file is
 * split at its compression marker, while an EPS section is read line by line and, if it holds a
 * data stream, decoded from ASCII85 first. Compressed data of both kinds then goes through
 * inflate_private_data, which picks the decompressor. Plain text in front of the body counts
 * against the same size limit, so the callers pass on just what is left of it.
 */
#include "engine/eps/import/ai/container.hpp"

#include <algorithm>
#include <string_view>

#include <zstd.h>

#include "common/inflate.hpp"
#include "common/numbers.hpp"
#include "engine/eps/import/obj.hpp"

namespace tindrel_eps::import::ai {
namespace {

// Both compression markers are 20 characters long, and unpack_compressed_file skips them with a
// plain 20. A match therefore proves that those bytes exist; a marker of another length would need
// that number changed too.
constexpr std::string_view kZstdMarker = "%AI24_ZStandard_Data";
constexpr std::string_view kZlibMarker = "%AI12_CompressedData";
constexpr std::string_view kBegin = "%AI9_PrivateDataBegin";
constexpr std::string_view kEnd = "%AI9_PrivateDataEnd";

std::string damaged(std::string_view subject) { return std::string(subject) + " is damaged"; }

std::string_view text_of(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::size_t find(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  return hay.size() < needle.size() ? std::string_view::npos : hay.find(needle, from);
}

std::expected<Bytes, std::string> inflate_zlib(ByteSpan body, std::size_t limit) {
  auto r = tl::inflate::zlib(body, {.limit = limit});
  // Cut off at the limit: the size check decides; otherwise the stream must have ended.
  if (r.end == tl::inflate::End::OverLimit || r.end == tl::inflate::End::Finished) return std::move(r.bytes);
  return std::unexpected(damaged("its zlib compression"));
}

std::expected<Bytes, std::string> inflate_zstd(ByteSpan body, std::size_t limit, std::size_t max_frames) {
  while (!body.empty() && body.back() == 0) body = body.first(body.size() - 1);
  Bytes out;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) return std::unexpected(damaged("its Zstandard compression"));
  struct Free {
    ZSTD_DCtx* d;
    ~Free() { ZSTD_freeDCtx(d); }
  } guard{dctx};
  std::vector<std::uint8_t> scratch(65536);
  std::size_t frames = 0, pos = 0;
  while (pos < body.size()) {
    // Frames that yield no output never reach the size limit, so their number is capped as well.
    // With max_frames at 4096, the 4097th frame is refused.
    if (++frames > max_frames) return std::unexpected(damaged("its Zstandard compression"));
    // A frame can end exactly one byte past the limit and leave the inner loop normally. Stopping
    // here also keeps the subtraction for cap from wrapping round.
    if (out.size() > limit) return std::unexpected(too_large_text());
    const std::size_t size = ZSTD_findFrameCompressedSize(body.data() + pos, body.size() - pos);
    if (ZSTD_isError(size)) return std::unexpected(damaged("its Zstandard compression"));
    // The reset clears the window limit too, so it has to be set again for each frame.
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
    // 2^27 bytes: a larger window (or content size of a single-segment frame) is refused.
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 27);
    ZSTD_inBuffer in{body.data() + pos, size, 0};
    // One byte more than still fits, so that passing the limit shows in the size. With limit 100
    // and 40 bytes already out, cap is 61, and filling it makes 101.
    const std::size_t cap = limit + 1 - out.size();
    std::size_t produced = 0;
    std::size_t rc = 1;
    while (produced < cap) {
      const std::size_t room = std::min(scratch.size(), cap - produced);
      ZSTD_outBuffer ob{scratch.data(), room, 0};
      rc = ZSTD_decompressStream(dctx, &ob, &in);
      if (ZSTD_isError(rc)) return std::unexpected(damaged("its Zstandard compression"));
      out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(ob.pos));
      produced += ob.pos;
      if (rc == 0) break;
      // All input is used and the output had room left, yet the frame isn't finished: it is cut
      // short. A full output buffer proves nothing, since the decoder may still hold bytes for the
      // next round.
      if (in.pos == in.size && ob.pos < room) return std::unexpected(damaged("its Zstandard compression"));
    }
    if (rc != 0) break;  // cut off at the limit
    pos += size;
  }
  if (out.size() > limit) return std::unexpected(too_large_text());
  return out;
}

}  // namespace

// The figure is fixed and doesn't follow the limit passed in, so it must change together with
// kMaxObjectStream.
std::string too_large_text() { return "it decompresses to more than " + tl::num::integer(std::uint64_t{256}) + " MB"; }

std::expected<Bytes, std::string> inflate_private_data(Compression kind, ByteSpan body, std::size_t limit,
                                                       std::size_t max_frames) {
  auto out = kind == Compression::Zlib ? inflate_zlib(body, limit) : inflate_zstd(body, limit, max_frames);
  // inflate_zlib returns output that was cut off at the limit as a success, so its size is checked
  // here. inflate_zstd has already checked its own.
  if (out && out->size() > limit) return std::unexpected(too_large_text());
  return out;
}

std::optional<CompressionMarker> find_compression_marker(ByteSpan file) {
  if (file.size() < 20) return std::nullopt;
  const std::string_view t = text_of(file);
  if (const std::size_t at = find(t, kZstdMarker); at != std::string_view::npos) return CompressionMarker{at, Compression::Zstandard};
  if (const std::size_t at = find(t, kZlibMarker); at != std::string_view::npos) return CompressionMarker{at, Compression::Zlib};
  return std::nullopt;
}

std::expected<Bytes, std::string> unpack_compressed_file(ByteSpan file) {
  if (file.size() > kMaxObjectStream) return std::unexpected(too_large_text());
  const auto marker = find_compression_marker(file);
  if (!marker) return Bytes(file.begin(), file.end());
  const std::size_t at = marker->offset;
  const Compression kind = marker->kind;
  const std::size_t limit = kMaxObjectStream > at ? kMaxObjectStream - at : 0;
  auto body = inflate_private_data(kind, file.subspan(at + 20), limit);
  if (!body) return std::unexpected(body.error());
  Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

std::expected<std::optional<Bytes>, std::string> extract_private_data(ByteSpan file) {
  const std::string_view t = text_of(file);
  const std::size_t begin = file.size() < kBegin.size() ? std::string_view::npos : find(t, kBegin);
  if (begin == std::string_view::npos) return std::optional<Bytes>{};
  const std::size_t start = begin + kBegin.size();
  const std::size_t end_at = find(t, kEnd, start);
  const std::string_view section = t.substr(start, end_at == std::string_view::npos ? std::string_view::npos : end_at - start);

  std::string prefix;
  std::optional<Compression> kind;
  std::size_t pos = 0;
  // CR and LF each end a line, so CR LF leaves an empty line in between, which is skipped like a
  // blank one. Both loops below share pos: the second goes on right after the data stream header.
  auto next_line = [&](std::string_view& line) {
    while (pos < section.size()) {
      const std::size_t e = section.find_first_of("\r\n", pos);
      const std::size_t stop = e == std::string_view::npos ? section.size() : e;
      line = section.substr(pos, stop - pos);
      pos = stop == section.size() ? stop : stop + 1;
      if (!line.empty()) return true;
    }
    return false;
  };
  std::string_view line;
  while (!kind && next_line(line)) {
    if (line.starts_with("%AI24_DataStream")) {
      kind = Compression::Zstandard;
    } else if (line.starts_with("%AI9_DataStream")) {
      kind = Compression::Zlib;
    } else {
      prefix.append(line);
      prefix.push_back('\n');
      if (prefix.size() > kMaxObjectStream) return std::unexpected(too_large_text());
    }
  }
  if (!kind) {
    if (section.size() > kMaxObjectStream) return std::unexpected(too_large_text());
    // A section without a data stream goes back byte for byte with its own line ends, not as the
    // rebuilt prefix.
    return std::optional<Bytes>(Bytes(section.begin(), section.end()));
  }
  std::string encoded;
  while (next_line(line)) {
    // Just one percent sign is taken off. It is also a valid ASCII85 digit, so in "%%ab" the
    // second one is data and stays.
    if (line.starts_with('%')) line.remove_prefix(1);
    if (utf8_repair(line) != line) return std::unexpected(damaged("its ASCII85 encoding"));
    encoded.append(line);
    if (encoded.size() > kMaxObjectStream) return std::unexpected(too_large_text());
  }
  if (encoded.find("~>") == std::string::npos) encoded += "~>";
  auto decoded = decode_ascii85(encoded);
  if (!decoded) return std::unexpected(damaged("its ASCII85 encoding"));
  encoded = {};
  const std::size_t limit = kMaxObjectStream > prefix.size() ? kMaxObjectStream - prefix.size() : 0;
  auto body = inflate_private_data(*kind, *decoded, limit);
  if (!body) return std::unexpected(body.error());
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), body->begin(), body->end());
  return std::optional<Bytes>(std::move(out));
}

}  // namespace tindrel_eps::import::ai
