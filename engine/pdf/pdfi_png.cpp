// The large-picture PNG writer, its own file as it reproduces libpng's output byte for byte with its own filter pass.
#include "engine/pdf/pdfi_png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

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

void put_chunk(std::vector<std::uint8_t>& o, const char* type, std::span<const std::uint8_t> data) {
  put32(o, std::uint32_t(data.size()));
  const std::size_t at = o.size();
  o.insert(o.end(), type, type + 4);
  o.insert(o.end(), data.begin(), data.end());
  put32(o, std::uint32_t(crc32(0, o.data() + at, uInt(o.size() - at))));
}

struct Deflater {
  z_stream z{};
  bool open = false;
  std::vector<std::uint8_t> out;
  ~Deflater() {
    if (open) deflateEnd(&z);
  }
  bool feed(const std::uint8_t* p, std::size_t n, int flush) {
    std::array<std::uint8_t, 65536> buf;
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = uInt(n);
    for (;;) {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      const int r = deflate(&z, flush);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return false;
      out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
      if (r == Z_STREAM_END) return true;
      if (z.avail_out != 0 && z.avail_in == 0 && flush == Z_NO_FLUSH) return true;
    }
  }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_large_png(const tl::image::Pixels& p) {
  using tl::image::Layout;
  if (p.layout != Layout::Gray8 && p.layout != Layout::Rgba8) return std::nullopt;
  const std::size_t bpp = p.layout == Layout::Gray8 ? 1 : 4;
  const std::size_t n = std::size_t(p.width) * bpp;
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

  Deflater d;
  if (deflateInit2(&d.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) return std::nullopt;
  d.open = true;
  std::vector<std::uint8_t> above(bpp + n, 0), here(bpp + n, 0), row(n + 1);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::memcpy(here.data() + bpp, p.data.data() + std::size_t(y) * n, n);
    const int f = tl::image::choose_png_filter(here.data() + bpp, above.data() + bpp, n, bpp);
    tl::image::filter_png_row(f, here.data() + bpp, above.data() + bpp, n, bpp, row.data());
    if (!d.feed(row.data(), row.size(), Z_NO_FLUSH)) return std::nullopt;
    std::swap(above, here);
  }
  if (!d.feed(nullptr, 0, Z_FINISH)) return std::nullopt;

  std::vector<std::uint8_t> out(m.begin(), m.begin() + 8);
  std::array<std::uint8_t, 13> header;
  std::memcpy(header.data(), m.data() + 16, 13);
  for (int k = 0; k < 4; ++k) header[k] = std::uint8_t(p.width >> (24 - 8 * k)), header[4 + k] = std::uint8_t(p.height >> (24 - 8 * k));
  put_chunk(out, "IHDR", header);
  out.insert(out.end(), m.begin() + 8 + 25, m.begin() + std::ptrdiff_t(idat));
  out.reserve(out.size() + d.out.size() + (d.out.size() / kIdatChunk + 1) * 12 + (m.size() - after));
  for (std::size_t at = 0; at < d.out.size(); at += kIdatChunk)
    put_chunk(out, "IDAT", std::span(d.out).subspan(at, std::min(kIdatChunk, d.out.size() - at)));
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
