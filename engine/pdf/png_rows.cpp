/*
 * Walks a PNG's chunks and joins the data of its IDAT chunks into one zlib stream, handed back
 * still compressed. The walk settles the form of the file first; then the stream is inflated only
 * to test it, and the inflated rows are dropped. Every refusal is an empty optional. A vouched
 * call skips the checksums and the inflating, but not the header, chunk and size tests.
 */
#include "engine/pdf/png_rows.hpp"

#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "common/image.hpp"
#include "common/inflate.hpp"

namespace tindrel_pdf::exporting {

namespace {

// Each byte is widened before its shift, since a byte of 0x80 or more moved up 24 places would not
// fit a signed int. Bytes 0, 0, 1, 2 give 258.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Whether any pixel of the filtered RGB rows is not grey, undoing the filters one row at a time
// only until one is found.
bool any_colour(std::span<const std::uint8_t> rows, std::size_t row, std::uint32_t height) {
  // The row above the first counts as zeros, as PNG's filters expect.
  std::vector<std::uint8_t> up(row, 0), cur(row);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = rows.data() + std::size_t(y) * (row + 1);
    std::copy(in + 1, in + 1 + row, cur.begin());
    tl::image::unfilter_png_row(in[0], cur, up, 3);
    for (std::size_t i = 0; i < row; i += 3)
      if (cur[i] != cur[i + 1] || cur[i] != cur[i + 2]) return true;
    // The decoded row becomes the one above for the next turn; the old one is overwritten by the
    // next copy.
    up.swap(cur);
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> png_passed_rows(std::span<const std::uint8_t> b, std::uint32_t width,
                                                         std::uint32_t height, bool vouched) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 8 || !std::equal(kSignature, kSignature + 8, b.begin())) return std::nullopt;
  // Chunks that leave the decoded samples as they are.
  static constexpr std::string_view kHarmless[] = {"PLTE", "pHYs", "sRGB", "tEXt", "zTXt", "iTXt", "tIME"};
  std::vector<std::uint8_t> z;
  std::vector<std::size_t> ends;  // of the chunks' data in `z`: where pieces made side by side may end
  bool header = false, rows_over = false, ended = false;
  for (std::size_t at = 8; !ended;) {
    if (b.size() - at < 12) return std::nullopt;
    const std::uint32_t len = be32(&b[at]);
    // Compared by subtraction, so that a huge length cannot wrap a sum. It also keeps `at` within
    // the file, which the subtraction at the top of the loop needs.
    if (len > b.size() - at - 12) return std::nullopt;
    const std::string_view type(reinterpret_cast<const char*>(&b[at + 4]), 4);
    const std::uint8_t* body = &b[at + 8];
    if (!vouched && std::uint32_t(::crc32(0L, &b[at + 4], uInt(len) + 4)) != be32(body + len)) return std::nullopt;
    if (!header) {
      if (type != "IHDR" || len != 13 || be32(body) != width || be32(body + 4) != height || body[8] != 8 || body[9] != 2 ||
          body[10] != 0 || body[11] != 0 || body[12] != 0)
        return std::nullopt;
      header = true;
    } else if (type == "IDAT") {
      if (rows_over) return std::nullopt;
      z.insert(z.end(), body, body + len);
      ends.push_back(z.size());
    } else if (type == "IEND") {
      ended = true;
    } else if (std::find(std::begin(kHarmless), std::end(kHarmless), type) == std::end(kHarmless)) {
      return std::nullopt;
    } else {
      // Set only once row data has been seen, so a pHYs before the first IDAT is fine, while one
      // between two IDATs refuses the file.
      rows_over = !z.empty();
    }
    at += 12 + std::size_t(len);
  }
  // One filter byte leads each row: 2 x 2 pixels give a row of 6 and a size of 14.
  const std::uint64_t row = std::uint64_t(width) * 3, size = (row + 1) * height;
  if (z.empty() || width == 0 || height == 0 || std::uint64_t(width) * height * 4 > tl::image::Limits{}.max_bytes)
    return std::nullopt;
  tl::inflate::Options o;
  o.limit = size;
  o.reserve = std::size_t(size);
  // Rows stored without compression are compressed again, as any picture is.
  if (z.size() >= size) return std::nullopt;
  if (vouched) return z;
  const auto rows = tl::inflate::zlib_pieces(z, ends, o);
  if (rows.end != tl::inflate::End::Finished || rows.bytes.size() != size || rows.consumed != z.size()) return std::nullopt;
  // Must come before the grey test, which hands these filter bytes to the unfilter.
  for (std::uint64_t y = 0; y < height; ++y)
    if (rows.bytes[y * (row + 1)] > 4) return std::nullopt;
  if (!any_colour(rows.bytes, std::size_t(row), height)) return std::nullopt;
  return z;
}

}  // namespace tindrel_pdf::exporting
