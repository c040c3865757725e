// A reader of the uncompressed 8-bit palette TIFFs that EPS previews hold and the general decoder
// refuses.
#include <algorithm>

#include "engine/eps/import/preview.hpp"

namespace tindrel_eps::tiff {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Anything that does not start with M, an empty span included, counts as little-endian;
// read_palette_tiff checks the two-letter mark before its first read.
bool big_endian(Bytes t) { return t.size() >= 2 && t[0] == 'M'; }

// The position is 64-bit and is compared with the size first, so the subtraction cannot wrap
// however large an offset the file names. The bytes 01 02 read with width 2 give 258 in an MM file
// and 513 in an II file.
std::optional<std::uint32_t> read(Bytes t, std::uint64_t at, unsigned width) {
  if (at > t.size() || t.size() - at < width) return std::nullopt;
  std::uint32_t v = 0;
  for (unsigned k = 0; k < width; ++k) {
    const unsigned shift = big_endian(t) ? 8 * (width - 1 - k) : 8 * k;
    v |= std::uint32_t(t[at + k]) << shift;
  }
  return v;
}

std::optional<std::vector<std::uint32_t>> values_of(const TagTable& tags, Bytes t, std::uint16_t tag) {
  // Searching from the back lets the last entry of a repeated tag win. If that entry is unreadable
  // the result is empty; an earlier duplicate is not tried.
  for (auto it = tags.rbegin(); it != tags.rend(); ++it)
    if (it->first == tag) return entry_values(t, it->second);
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> entry_values(Bytes t, std::size_t entry) {
  const auto type = read(t, std::uint64_t{entry} + 2, 2);
  const auto count = read(t, std::uint64_t{entry} + 4, 4);
  if (!type || !count) return std::nullopt;
  // Only types 1, 3 and 4 are read, as 1, 2 and 4 byte unsigned values; another type makes the
  // entry unreadable. The count is capped before it sizes the vector below.
  const unsigned size = *type == 1 ? 1 : *type == 3 ? 2 : *type == 4 ? 4 : 0;
  if (size == 0 || *count > 1'048'576) return std::nullopt;
  std::uint64_t start = std::uint64_t{entry} + 8;
  // Values that fit in four bytes sit in the entry itself, otherwise those bytes hold a file
  // offset. Two 2-byte values stay inline, while the 768 of a colour map take 1536 bytes and are
  // found through the offset.
  if (std::uint64_t{*count} * size > 4) {
    const auto off = read(t, start, 4);
    if (!off) return std::nullopt;
    start = *off;
  }
  std::vector<std::uint32_t> out;
  out.reserve(*count);
  for (std::uint64_t k = 0; k < *count; ++k) {
    const auto v = read(t, start + k * size, size);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

std::optional<std::uint32_t> first_value(const TagTable& tags, Bytes t, std::uint16_t tag) {
  auto v = values_of(tags, t, tag);
  if (!v || v->empty()) return std::nullopt;
  return v->front();
}

std::optional<import::preview::RgbaImage> read_palette_tiff(Bytes t) {
  if (t.size() < 8 || !((t[0] == 'I' && t[1] == 'I') || (t[0] == 'M' && t[1] == 'M'))) return std::nullopt;
  if (read(t, 2, 2) != 42u) return std::nullopt;
  // The size check above guarantees eight bytes, so this read can be dereferenced unchecked.
  const std::uint64_t ifd = *read(t, 4, 4);
  const auto count = read(t, ifd, 2);
  if (!count) return std::nullopt;
  TagTable tags;
  for (std::uint64_t k = 0; k < *count; ++k) {
    // Entries are 12 bytes each and follow the 2-byte count. Only their positions are stored;
    // values are decoded on demand by entry_values.
    const std::uint64_t at = ifd + 2 + 12 * k;
    const auto tag = read(t, at, 2);
    if (!tag) return std::nullopt;
    tags.emplace_back(static_cast<std::uint16_t>(*tag), static_cast<std::size_t>(at));
  }
  const auto width = first_value(tags, t, 256), height = first_value(tags, t, 257);
  if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
  std::uint32_t spp = first_value(tags, t, 277).value_or(1);
  // Two samples per pixel are accepted only with exactly one extra sample of kind 0, 1 or 2; the
  // second byte of each pixel then becomes alpha.
  if (spp == 2) {
    const auto extra = values_of(tags, t, 338);
    if (!extra || extra->size() != 1 || (*extra)[0] >= 3) return std::nullopt;
  } else if (spp != 1) {
    return std::nullopt;
  }
  if (first_value(tags, t, 259).value_or(1) != 1) return std::nullopt;
  if (first_value(tags, t, 262) != 3u) return std::nullopt;
  if (auto planar = values_of(tags, t, 284); planar && (planar->empty() || (*planar)[0] != 1)) return std::nullopt;
  const auto bits = values_of(tags, t, 258);
  if (!bits || bits->empty() || std::any_of(bits->begin(), bits->end(), [](std::uint32_t b) { return b != 8; }))
    return std::nullopt;
  const auto map = values_of(tags, t, 320);
  if (!map || map->size() != 768) return std::nullopt;
  const auto offsets = values_of(tags, t, 273), counts = values_of(tags, t, 279);
  if (!offsets || !counts || counts->size() != offsets->size()) return std::nullopt;
  const std::uint32_t rps_raw = first_value(tags, t, 278).value_or(*height);
  // Capping at the height handles a file that declares one huge strip, and keeps the rounding up
  // below small.
  const std::uint64_t rps = std::min(rps_raw, *height);
  if (rps == 0) return std::nullopt;

  const std::uint64_t w = *width, h = *height;
  // The product of two 32-bit sizes fits in 64 bits, and the first test bounds it before spp is
  // multiplied in. Comparing with the file size keeps a small file from reserving a large buffer.
  if (w * h > 67'108'864 || w * spp * h > t.size()) return std::nullopt;
  // Ten rows at four per strip make three strips, the last with two rows. Surplus offsets are
  // ignored.
  const std::uint64_t strips = (h + rps - 1) / rps;
  if (strips > offsets->size()) return std::nullopt;
  std::vector<std::uint8_t> samples;
  samples.reserve(static_cast<std::size_t>(w * spp * h));
  for (std::uint64_t i = 0; i < strips; ++i) {
    const std::uint64_t rows = std::min(h - i * rps, rps), need = rows * w * spp;
    const std::uint64_t off = (*offsets)[i];
    // A strip may declare more bytes than its rows need, but not fewer; just the needed bytes are
    // copied, so samples stays tightly packed.
    if ((*counts)[i] < need || off > t.size() || t.size() - off < need) return std::nullopt;
    samples.insert(samples.end(), t.begin() + std::ptrdiff_t(off), t.begin() + std::ptrdiff_t(off + need));
  }
  auto eight = [](std::uint32_t v) {
    // Scales 16-bit map values to 8 bits with rounding: 65535 gives 255 and 32768 gives 128.
    return static_cast<std::uint8_t>((std::uint64_t{std::min<std::uint32_t>(v, 65535)} * 255 + 32767) / 65535);
  };
  import::preview::RgbaImage out;
  out.width = *width;
  out.height = *height;
  out.pixels.resize(static_cast<std::size_t>(w * h * 4));
  for (std::uint64_t p = 0; p < w * h; ++p) {
    // The map stores 256 reds, then 256 greens, then 256 blues, so index 5 uses entries 5, 261 and
    // 517. A byte index can reach at most entry 767, the last of the 768 required above.
    const std::uint8_t i = samples[p * spp];
    out.pixels[p * 4 + 0] = eight((*map)[i]);
    out.pixels[p * 4 + 1] = eight((*map)[256 + i]);
    out.pixels[p * 4 + 2] = eight((*map)[512 + i]);
    out.pixels[p * 4 + 3] = spp == 2 ? samples[p * spp + 1] : 255;
  }
  return out;
}

}  // namespace tindrel_eps::tiff
