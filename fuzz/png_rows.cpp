// The PDF export's walk over a stored PNG file's chunks for rows it can pass through: at the size
// the file's header states (as the export asks), it refuses or gives a zlib stream of exactly the
// picture's filtered rows, and where the decoder reads the file too, the rows are its pixels. Each
// input goes in as it is and with its chunks' checksums made right.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zlib.h>

#include "common/image.hpp"
#include "common/inflate.hpp"
#include "engine/pdf/png_rows.hpp"
#include "fuzz/input.hpp"

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The input with every whole chunk's checksum made right, so that mutations reach past them.
std::vector<std::uint8_t> with_checksums(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> b(in.begin(), in.end());
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::uint32_t len = be32(&b[at]);
    if (len > b.size() - at - 12) break;
    const auto sum = std::uint32_t(::crc32(0L, &b[at + 4], uInt(len) + 4));
    for (int k = 0; k < 4; ++k) b[at + 8 + len + std::size_t(k)] = std::uint8_t(sum >> (24 - 8 * k));
    at += 12 + std::size_t(len);
  }
  return b;
}

void check(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  const std::uint8_t* data = bytes.data();
  const std::uint32_t w = size >= 24 ? be32(data + 16) : 1, h = size >= 24 ? be32(data + 20) : 1;
  // Small pictures only, so that runs stay quick; the walk refuses other sizes before it inflates.
  if (std::uint64_t(w) * h > (1u << 18)) return;
  const auto z = tindrel_pdf::exporting::png_passed_rows(bytes, w, h);
  if (!z) return;
  const std::size_t row = std::size_t(w) * 3;
  const auto rows = tl::inflate::zlib(*z);
  if (rows.end != tl::inflate::End::Finished || rows.bytes.size() != (row + 1) * h)
    tl_fuzz::fail("png rows: the passed stream is not the picture's rows");
  std::vector<std::uint8_t> pixels(row * h), up(row, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t kind = rows.bytes[y * (row + 1)];
    if (kind > 4) tl_fuzz::fail("png rows: a filter type the predictor does not know");
    std::span<std::uint8_t> cur(&pixels[y * row], row);
    std::copy_n(&rows.bytes[y * (row + 1) + 1], row, cur.begin());
    tl::image::unfilter_png_row(kind, cur, up, 3);
    up.assign(cur.begin(), cur.end());
  }
  tl::image::DecodeOptions options;
  options.limits.max_bytes = 4u << 20;
  const auto px = tl::image::decode(bytes, options);
  if (!px || px->width != w || px->height != h) return;
  const std::uint32_t bpp = tl::image::bytes_per_pixel(px->layout);
  if (bpp < 3) tl_fuzz::fail("png rows: passed rows of a picture the decoder reads in grey");
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      if (px->data[i * bpp + c] != pixels[i * 3 + c]) tl_fuzz::fail("png rows: the passed rows differ from the decoded pixels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check(bytes);
  check(with_checksums(bytes));
  return 0;
}
