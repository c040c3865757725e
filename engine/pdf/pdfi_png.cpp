// The large-picture PNG writer: libpng's chunks and row filters, libdeflate's compression.
#include "engine/pdf/pdfi_png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "common/deflate.hpp"

namespace tindrel_pdf::pdfi {

namespace {

constexpr std::size_t kIdatChunk = 8192;  // libpng's compression buffer: one IDAT each
constexpr std::size_t kNarrowWindow = 16384;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.insert(o.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// The length counts the data alone, while the CRC covers type and data, as PNG requires. The start
// is kept as an offset because the inserts may move the buffer.
void put_chunk(std::vector<std::uint8_t>& o, const char* type, std::span<const std::uint8_t> data) {
  put32(o, std::uint32_t(data.size()));
  const std::size_t at = o.size();
  o.insert(o.end(), type, type + 4);
  o.insert(o.end(), data.begin(), data.end());
  put32(o, std::uint32_t(crc32(0, o.data() + at, uInt(o.size() - at))));
}

}  // namespace

// An empty result means this writer does not take the picture or a step failed; encode_png_default
// then uses the ordinary encoder.
std::optional<std::vector<std::uint8_t>> encode_large_png(const tl::image::Pixels& p) {
  using tl::image::Layout;
  if (p.layout != Layout::Gray8 && p.layout != Layout::Rgba8) return std::nullopt;
  const std::size_t bpp = p.layout == Layout::Gray8 ? 1 : 4;
  const std::size_t n = std::size_t(p.width) * bpp;
  // The size must match exactly, as the row copies below rely on it. Small pictures are declined:
  // 100 by 100 grey makes 101 * 100 = 10100 filtered bytes, under the threshold, while RGBA makes
  // 40100 and goes on.
  if (p.width == 0 || p.height == 0 || n >= (std::size_t(1) << 24) || p.data.size() != n * p.height ||
      (n + 1) * p.height <= kNarrowWindow)
    return std::nullopt;
  // libpng's own chunks around the picture data (signature, header, colour space, end), taken from
  // a one-pixel picture of the same layout: only the header's size differs.
  tl::image::Pixels one;
  one.width = one.height = 1;
  one.layout = p.layout;
  one.data.assign(bpp, 0);
  auto model = tl::image::encode_png(one);
  if (!model || model->size() < 8 + 25 || std::memcmp(model->data() + 12, "IHDR", 4) != 0 || be32(model->data() + 8) != 13)
    return std::nullopt;
  const std::vector<std::uint8_t>& m = *model;
  // idat marks the start of the first IDAT and after the end of the last. Chunks begin at offset
  // 8, so 0 can mean not found. The 12 is a chunk's length, type and CRC fields.
  std::size_t idat = 0, after = 0;
  for (std::size_t at = 8; at + 12 <= m.size();) {
    const std::size_t len = be32(m.data() + at);
    if (at + 12 + len > m.size()) return std::nullopt;
    if (std::memcmp(m.data() + at + 4, "IDAT", 4) == 0) {
      if (!idat) idat = at;
      after = at + 12 + len;
    }
    at += 12 + len;
  }
  if (!idat) return std::nullopt;

  // The filtered rows made piece by piece as the compressor asks for them (perhaps on several
  // threads at once): each row from its own pixels and the row above.
  const std::size_t stride = n + 1;
  const tl::deflate::Fill fill = [&](std::size_t offset, std::span<std::uint8_t> out) {
    // The buffers are local so that concurrent calls share nothing they write. The bpp leading
    // zeros serve as the missing left neighbour of a row's first pixel.
    std::vector<std::uint8_t> above(bpp + n, 0), here(bpp + n, 0), row(stride);
    std::size_t done = 0;
    while (done < out.size()) {
      // A piece may start inside a row: with a stride of 401, offset 1000 is row 2, byte 198. The
      // whole row is filtered again and the wanted part copied, so the filter choice must depend
      // on the pixels alone or split rows would not fit together.
      const std::size_t at = offset + done, y = at / stride, skip = at % stride;
      std::memcpy(here.data() + bpp, p.data.data() + y * n, n);
      if (y > 0) std::memcpy(above.data() + bpp, p.data.data() + (y - 1) * n, n);
      else std::fill(above.begin(), above.end(), std::uint8_t(0));
      const int f = tl::image::choose_png_filter(here.data() + bpp, above.data() + bpp, n, bpp);
      tl::image::filter_png_row(f, here.data() + bpp, above.data() + bpp, n, bpp, row.data());
      const std::size_t take = std::min(stride - skip, out.size() - done);
      std::memcpy(out.data() + done, row.data() + skip, take);
      done += take;
    }
  };
  auto z = tl::deflate::zlib_quick(stride * p.height, fill, 6);
  if (!z) return std::nullopt;
  const std::vector<std::uint8_t>& zdata = *z;

  std::vector<std::uint8_t> out(m.begin(), m.begin() + 8);
  std::array<std::uint8_t, 13> header;
  // Width and height are overwritten big-endian in the first eight bytes; the other five come from
  // the model. put_chunk then computes a fresh CRC, which the changed size needs.
  std::memcpy(header.data(), m.data() + 16, 13);
  for (int k = 0; k < 4; ++k) header[k] = std::uint8_t(p.width >> (24 - 8 * k)), header[4 + k] = std::uint8_t(p.height >> (24 - 8 * k));
  put_chunk(out, "IHDR", header);
  out.insert(out.end(), m.begin() + 8 + 25, m.begin() + std::ptrdiff_t(idat));
  // Each IDAT adds 12 bytes around its data: 20000 compressed bytes make three chunks, so 36
  // extra.
  out.reserve(out.size() + zdata.size() + (zdata.size() / kIdatChunk + 1) * 12 + (m.size() - after));
  for (std::size_t at = 0; at < zdata.size(); at += kIdatChunk)
    put_chunk(out, "IDAT", std::span(zdata).subspan(at, std::min(kIdatChunk, zdata.size() - at)));
  out.insert(out.end(), m.begin() + std::ptrdiff_t(after), m.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_png_default(const tl::image::Pixels& p) {
  if (auto r = encode_large_png(p)) return r;
  auto png = tl::image::encode_png(p);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace tindrel_pdf::pdfi
