#include "engine/pdf/illustrator.hpp"

#include <zlib.h>

#include "engine/pdf/open.hpp"

namespace tindrel_pdf {

namespace {

// Inflates a zlib stream, reading at most `limit` + 1 bytes of output; none on an error or beyond.
std::optional<Bytes> inflate_limited(ByteView in, std::size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  Bytes out;
  std::uint8_t chunk[32768];
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = uInt(std::min<std::size_t>(in.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    if (out.size() > limit) break;
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;  // input ended early
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Bytes> find_illustrator_private_data(ByteView data, std::optional<ByteView> password) {
  auto doc = open_document(data, password);
  if (!doc || pdfi::page_count(**doc) == 0) return std::nullopt;
  auto pieces = pdfi::illustrator_private_streams(**doc);
  if (!pieces) return std::nullopt;
  Bytes joined;
  for (auto& p : *pieces) {
    if (p.filters >= 2) return std::nullopt;
    const std::size_t room = kMaxPrivateData - joined.size();
    std::optional<Bytes> piece = p.filters == 1 ? inflate_limited(p.raw, room) : std::optional<Bytes>(std::move(p.raw));
    if (!piece || piece->size() > room) return std::nullopt;
    joined.insert(joined.end(), piece->begin(), piece->end());
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace tindrel_pdf
