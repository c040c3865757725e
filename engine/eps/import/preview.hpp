#pragma once
// The picture an EPS file carries besides its program, opened when the program can't be read: the
// TIFF or Windows metafile section of the DOS EPS header, or the EPSI bitmap in the comments.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/doc/document.hpp"

namespace tindrel_eps::import::preview {

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel
};

// `page` is (0, 0, width, height) of the file's box. The note tells the kind of preview used.
std::optional<std::pair<tindrel_doc::Document, std::string>> open_preview(std::span<const std::uint8_t> file,
                                                                          std::span<const std::uint8_t> postscript,
                                                                          const tindrel_geom::Rect& page);
// A document of the page's size holding the picture stretched over the page.
std::optional<tindrel_doc::Document> image_document(const RgbaImage& image, const tindrel_geom::Rect& page);

}  // namespace tindrel_eps::import::preview

namespace tindrel_eps::tiff {

// Tag -> position of its 12-byte entry in the first IFD.
using TagTable = std::vector<std::pair<std::uint16_t, std::size_t>>;

// Uncompressed 8-bit palette TIFFs only (with an optional alpha sample).
std::optional<import::preview::RgbaImage> read_palette_tiff(std::span<const std::uint8_t> tiff);
std::optional<std::uint32_t> first_value(const TagTable& tags, std::span<const std::uint8_t> tiff, std::uint16_t tag);
std::optional<std::vector<std::uint32_t>> entry_values(std::span<const std::uint8_t> tiff, std::size_t entry);

}  // namespace tindrel_eps::tiff
