#pragma once
// Image nodes: the process-wide decoded-image cache, CMYK pictures through the colour state, the
// plate pixmaps of the plate views, reduced-resolution levels and the image paint.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/color/proof.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render {

struct ImageKey {
  std::optional<std::uint64_t> adjustment;
  std::shared_ptr<const std::string> identity;
  const void* cmyk_table = nullptr;
  std::uint64_t plate_generation = 0;
  bool grey = false;
  tindrel_color::PlateMode plate = 0;
  std::uint8_t level = 0;
  friend bool operator==(const ImageKey& a, const ImageKey& b) {
    return a.adjustment == b.adjustment && *a.identity == *b.identity && a.cmyk_table == b.cmyk_table &&
           a.plate_generation == b.plate_generation && a.grey == b.grey && a.plate == b.plate && a.level == b.level;
  }
};

struct ImageIdentity {
  std::shared_ptr<const std::string> text;
  bool cmyk = false;
};

// Decoded pictures larger than this are refused from their header, before any pixel is allocated.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 1073741824;
inline constexpr std::uint64_t kDecodedImageBudget = 1073741824;

ImageIdentity image_identity(const tindrel_doc::EmbeddedImage& image);

// The ordered colour adjustments of one effect as the effects module hands them over: each
// adjustment's text (its kind name and named fields; equal adjustments give equal texts), and the
// map applied to one straight 8-bit RGB colour (red in bits 0-7).
struct ColorMap {
  std::vector<std::string> adjustments;
  std::function<std::uint32_t(std::uint32_t)> adjust_rgb8;
};
struct DerivedImage {
  std::string source;
  std::string name;
  std::shared_ptr<const ColorMap> map;
  std::uint64_t hash = 0;
};
// "ColorMap([...])" with the adjustments' texts in order.
std::string color_map_text(const ColorMap& map);
// SipHash-1-3 (zero keys) over the text's bytes and one 0xFF byte.
std::uint64_t color_map_hash(const std::string& text);
// Names the derived image of `source` under `map` (the source name, NUL, "adjust", NUL, the hash
// in 16 hexadecimal digits) and lists it in `pending`.
std::string register_adjusted_image(std::vector<DerivedImage>& pending, const std::string& source,
                                    std::shared_ptr<const ColorMap> map);
// Enters pending derived images the renderer does not hold yet; at 1024 entries the registry and
// the effect expansion cache are emptied first.
void enter_derived_images(RenderState& rs, std::vector<DerivedImage> pending);
std::optional<std::pair<ImageKey, ImageRef>> resolve_image(RenderState& rs, const Document& doc,
                                                           const std::string& name, bool grey, bool touch);
// The encoded bytes as a premultiplied pixmap (not CMYK-aware); the size is checked from the header first.
std::optional<ImageRef> decode_picture(const tindrel_doc::EmbeddedImage& image);
void draw_image(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                const CurvePath* clip, raster::FillRule rule = raster::FillRule::NonZero);

std::uint32_t unpremultiply_rgb(std::uint32_t rgb, std::uint8_t alpha);
std::uint32_t premultiply_rgb(std::uint32_t rgb, std::uint8_t alpha);

// CMYK pictures and plate pixmaps.
struct CmykPixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> data;  // c, m, y, k per pixel
};
std::optional<CmykPixels> decode_cmyk_pixels(const tindrel_doc::EmbeddedImage& image);
std::optional<ImageRef> cmyk_image_rgba(const tindrel_doc::EmbeddedImage& image,
                                        const tindrel_color::cms::XyzTable& table);
struct PlateTables {
  std::shared_ptr<const tindrel_color::cms::ProofTable> plate1, plate2;
  std::uint64_t generation = 0;
};
std::shared_ptr<const tindrel_color::cms::ProofTable> plate_tables(const tindrel_color::cms::CmsState& state,
                                                                   tindrel_color::PlateMode plate);
ImageRef plate_pixmap(const raster::Pixmap& image, const tindrel_color::cms::ProofTable& table,
                      const CmykPixels* cmyk, tindrel_color::PlateMode plate);
std::pair<ImageKey, ImageRef> image_for_plate(const ImageKey& key, ImageRef image, tindrel_color::PlateMode plate,
                                              const tindrel_doc::EmbeddedImage* record, bool touch);

// Reduced-resolution levels.
std::uint8_t image_level(const Affine& device, std::uint32_t w, std::uint32_t h, std::uint32_t nominal_w,
                         std::uint32_t nominal_h);
ImageRef halve_image(const raster::Pixmap& image);

// The decoded-image cache, for tests and the cache trims.
struct ImageCacheStats {
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
};
ImageCacheStats image_cache_stats();
void clear_image_cache();

}  // namespace tindrel_render
