/*
 * Turns a document's embedded pictures into premultiplied RGBA pixmaps and paints them. A picture
 * passes through decoding, colour adjustment, greyscale, plate separation and halving, as far as
 * the view needs them, and each stage sets its own fields of ImageKey and stores its result under
 * that key. The cache is shared by the whole process and guarded by one mutex; lookups and inserts
 * lock it separately, so decoding and pixel work run unlocked and two threads may produce the same
 * image. draw_image drives the chain and resolve_full is its base.
 */
#include "engine/render/image.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "common/image.hpp"
#include "common/numbers.hpp"
#include "engine/color/color.hpp"
#include "engine/render/hash.hpp"

namespace tindrel_render {

namespace k = tindrel_doc::node::kind;
using tindrel_doc::EmbeddedImage;

namespace {

// Has to agree with ImageKey's equality, so the identity is hashed by its text and not by its
// pointer.
struct KeyHash {
  std::size_t operator()(const ImageKey& key) const {
    std::size_t h = std::hash<std::string>{}(*key.identity);
    auto mix = [&](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    // The +1 keeps an adjustment hash of 0 apart from no adjustment. The largest hash wraps to 0
    // and merely collides, since equality still decides.
    mix(key.adjustment ? *key.adjustment + 1 : 0);
    mix(reinterpret_cast<std::uintptr_t>(key.cmyk_table));
    mix(key.plate_generation);
    // Level sits in bits 0-7, plate from bit 8 and grey in bit 16: grey, plate 2, level 3 gives
    // 0x10203.
    mix((std::uint64_t{key.grey} << 16) | (std::uint64_t{key.plate} << 8) | key.level);
    return h;
  }
};

struct CacheEntry {
  ImageRef image;
  // The tick of the latest touching lookup or insert; the lowest value is evicted first.
  std::uint64_t last = 0;
};

struct IdentityEntry {
  // Weak, so remembering an identity does not keep the encoded bytes alive, and a freed buffer can
  // be recognised.
  std::weak_ptr<const tindrel_doc::Bytes> buffer;
  ImageIdentity identity;
};

struct ImageCache {
  std::mutex mutex;
  std::unordered_map<ImageKey, CacheEntry, KeyHash> table;
  // The sum of image_bytes over the table; it has to change together with each insertion and
  // removal.
  std::uint64_t used = 0;
  std::uint64_t tick = 0;
  std::unordered_map<const void*, IdentityEntry> identities;
};

// Shared by every renderer and thread, behind its mutex.
ImageCache& cache() {
  static ImageCache c;
  return c;
}

// Widened before multiplying, because 65535 x 65535 x 4 does not fit 32 bits.
std::uint64_t image_bytes(const raster::Pixmap& p) { return std::uint64_t{p.width} * p.height * 4; }

// The caller must hold the cache mutex. Without touch the entry keeps its place in the eviction
// order, so a look at an image that is not drawn itself does not prolong its life.
ImageRef lookup_locked(ImageCache& c, const ImageKey& key, bool touch) {
  if (touch) ++c.tick;
  const auto it = c.table.find(key);
  if (it == c.table.end()) return nullptr;
  if (touch) it->second.last = c.tick;
  return it->second.image;
}

ImageRef lookup(const ImageKey& key, bool touch) {
  ImageCache& c = cache();
  std::lock_guard lock(c.mutex);
  return lookup_locked(c, key, touch);
}

// Another thread may have inserted the same key meanwhile: its image is kept.
ImageRef insert(const ImageKey& key, ImageRef image) {
  ImageCache& c = cache();
  std::lock_guard lock(c.mutex);
  ++c.tick;
  // The image passed in is dropped here, so callers have to go on with the returned one.
  if (const auto it = c.table.find(key); it != c.table.end()) {
    it->second.last = c.tick;
    return it->second.image;
  }
  c.used += image_bytes(*image);
  c.table.emplace(key, CacheEntry{image, c.tick});
  // Evicts from the least recently used entry until the total fits. With 300, 500 and 400 MiB,
  // oldest first, 1200 exceeds the 1024 MiB budget; dropping the 300 leaves 900 and the loop
  // stops. The entry just added has the highest tick and so comes last. An evicted image lives on
  // for as long as a caller holds its reference.
  if (c.used > kDecodedImageBudget) {
    std::vector<std::pair<std::uint64_t, ImageKey>> order;
    order.reserve(c.table.size());
    for (const auto& [k, e] : c.table) order.emplace_back(e.last, k);
    std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [last, k] : order) {
      if (c.used <= kDecodedImageBudget) break;
      const auto it = c.table.find(k);
      const std::uint64_t n = image_bytes(*it->second.image);
      c.used -= std::min(c.used, n);
      c.table.erase(it);
    }
  }
  return image;
}

// Clamps before scaling, so results outside the gamut cannot wrap: 1.2 gives 255 and 0.5 gives
// 128.
std::uint8_t round_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The sides are narrowed to 16 bits without a check, so callers must have limited them to 65535
// and must pass w x h x 4 premultiplied bytes.
ImageRef make_pixmap(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba, bool opaque_hint = false) {
  auto p = std::make_shared<raster::Pixmap>();
  p->width = static_cast<std::uint16_t>(w);
  p->height = static_cast<std::uint16_t>(h);
  p->rgba = std::move(rgba);
  p->opaque_hint = opaque_hint;
  return p;
}

const tl::image::Limits kPictureLimits{kMaxDecodedImageBytes, 65535};

// The header of a picture whose pixels fit the limits; none (refused from the header alone) else.
std::optional<tl::image::Header> header_fits(std::span<const std::uint8_t> bytes,
                                             std::optional<tl::image::Format> format) {
  const auto h = format ? tl::image::read_header_as(*format, bytes, kPictureLimits)
                        : tl::image::read_header(bytes, kPictureLimits);
  if (!h || h->width == 0 || h->height == 0 || h->width > 65535 || h->height > 65535) return std::nullopt;
  // 16384 x 16384 pixels take exactly 1073741824 bytes and still pass; one more column is refused.
  if (std::uint64_t{h->width} * h->height * 4 > kMaxDecodedImageBytes) return std::nullopt;
  return *h;
}

// Formats that store no alpha.
bool header_opaque(const tl::image::Header& h) {
  using tl::image::ColorType;
  return h.color == ColorType::Gray || h.color == ColorType::Rgb || h.color == ColorType::Cmyk;
}

// The weights add up to 1, so applying them to premultiplied channels keeps the result within
// alpha, and alpha itself can stay as it is. Opaque pure red gives 0.2126 x 255 + 0.5 = 54.7,
// stored as 54.
ImageRef greyscale(const raster::Pixmap& src) {
  std::vector<std::uint8_t> out = src.rgba;
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    const float y = 0.2126f * out[i] + 0.7152f * out[i + 1] + 0.0722f * out[i + 2] + 0.5f;
    const auto v = static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, y)));
    out[i] = out[i + 1] = out[i + 2] = v;
  }
  return make_pixmap(src.width, src.height, std::move(out), src.opaque_hint);
}

}  // namespace

// Divides each channel by alpha, rounding to nearest: 64 at alpha 128 becomes (16320 + 64) / 128 =
// 128. The cap at 255 catches a channel larger than its alpha, and alpha 0 has no colour to
// recover, so it gives 0.
std::uint32_t unpremultiply_rgb(std::uint32_t rgb, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  std::uint32_t out = 0;
  for (int s = 0; s < 24; s += 8) {
    const std::uint32_t c = (rgb >> s) & 255;
    out |= std::min<std::uint32_t>(255, (c * 255 + alpha / 2) / alpha) << s;
  }
  return out;
}

// The rounding counterpart of unpremultiply_rgb: 128 at alpha 128 becomes (16384 + 127) / 255 =
// 64. The result carries no alpha; bits 24-31 stay 0.
std::uint32_t premultiply_rgb(std::uint32_t rgb, std::uint8_t alpha) {
  std::uint32_t out = 0;
  for (int s = 0; s < 24; s += 8) out |= ((((rgb >> s) & 255) * alpha + 127) / 255) << s;
  return out;
}

// Requires image.data to be set. The answer is remembered per buffer address, so records sharing
// one buffer share one identity, and the key text is worked out once while that buffer lives.
ImageIdentity image_identity(const EmbeddedImage& image) {
  ImageCache& c = cache();
  std::lock_guard lock(c.mutex);
  const void* addr = image.data.get();
  if (const auto it = c.identities.find(addr); it != c.identities.end()) {
    // A new buffer can get the address of a freed one. The weak reference fails to lock in that
    // case, and the stale entry is replaced below.
    if (const auto held = it->second.buffer.lock(); held && held.get() == addr) return it->second.identity;
  }
  ImageIdentity id{std::make_shared<const std::string>(tindrel_doc::image_key(image) + ":" +
                                                       tl::num::integer(std::uint64_t{image.data->size()})),
                   tindrel_doc::image_is_cmyk(image)};
  // Only entries whose buffer is gone are dropped, so the map can stay above 1024 while more
  // buffers than that are alive.
  if (c.identities.size() > 1024)
    std::erase_if(c.identities, [](const auto& e) { return e.second.buffer.expired(); });
  c.identities.insert_or_assign(addr, IdentityEntry{image.data, id});
  return id;
}

std::optional<ImageRef> decode_picture(const EmbeddedImage& image) {
  const auto& bytes = *image.data;
  const auto header = header_fits(bytes, std::nullopt);
  if (!header) return std::nullopt;
  auto px = tl::image::decode(bytes, tl::image::DecodeOptions{kPictureLimits, false});
  // The decoded size is checked again and not taken from the header, since the loop below indexes
  // by it and make_pixmap narrows it to 16 bits.
  if (!px || px->layout != tl::image::Layout::Rgba8 || px->width == 0 || px->height == 0 || px->width > 65535 ||
      px->height > 65535 || px->data.size() < std::size_t{px->width} * px->height * 4)
    return std::nullopt;
  std::vector<std::uint8_t> rgba = std::move(px->data);
  rgba.resize(std::size_t{px->width} * px->height * 4);
  // Premultiplies in place with rounding; a pixel of alpha 255 comes out unchanged.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const std::uint32_t a = rgba[i + 3];
    for (int ch = 0; ch < 3; ++ch) rgba[i + ch] = static_cast<std::uint8_t>((rgba[i + ch] * a + 127) / 255);
  }
  return make_pixmap(px->width, px->height, std::move(rgba), header_opaque(*header));
}

std::optional<CmykPixels> decode_cmyk_pixels(const EmbeddedImage& image) {
  const auto& b = *image.data;
  // The bytes FF D8 open a JPEG stream; anything else is tried as TIFF, and a failure there ends
  // in an empty result.
  const auto format = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8 ? tl::image::Format::Jpeg : tl::image::Format::Tiff;
  if (!header_fits(b, format)) return std::nullopt;
  auto px = tl::image::decode_as(format, b, tl::image::DecodeOptions{kPictureLimits, true});
  if (!px || px->layout != tl::image::Layout::Cmyk8 ||
      px->data.size() < std::size_t{px->width} * px->height * 4)
    return std::nullopt;
  return CmykPixels{px->width, px->height, std::move(px->data)};
}

// Gives nothing when there is no table or the picture does not decode as CMYK; resolve_full then
// falls back to decode_picture.
std::optional<ImageRef> cmyk_image_rgba(const EmbeddedImage& image, const tindrel_color::cms::XyzTable& table) {
  if (!table.table) return std::nullopt;
  auto cmyk = decode_cmyk_pixels(image);
  if (!cmyk || cmyk->width == 0 || cmyk->height == 0 || cmyk->width >= 65536 || cmyk->height >= 65536)
    return std::nullopt;
  const std::size_t n = std::size_t{cmyk->width} * cmyk->height;
  std::vector<std::uint8_t> out(n * 4);
  const std::uint8_t* prev = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &cmyk->data[i * 4];
    // A pixel equal to its left neighbour in memory order copies that neighbour's result, which
    // spares flat areas the table lookup and colour conversion. prev is null for the first pixel,
    // so i - 1 never goes below 0.
    if (prev && std::equal(p, p + 4, prev)) {
      std::copy_n(&out[(i - 1) * 4], 4, &out[i * 4]);
    } else {
      const auto xyz = tindrel_color::cms::grid4_lookup(
          *table.table, {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f});
      const auto rgb = tindrel_color::xyz_d50_to_srgb(xyz[0], xyz[1], xyz[2]);
      out[i * 4] = round_byte(rgb[0]);
      out[i * 4 + 1] = round_byte(rgb[1]);
      out[i * 4 + 2] = round_byte(rgb[2]);
      out[i * 4 + 3] = 255;
    }
    prev = p;
  }
  return make_pixmap(cmyk->width, cmyk->height, std::move(out), true);
}

std::shared_ptr<const tindrel_color::cms::ProofTable> plate_tables(const tindrel_color::cms::CmsState& state,
                                                                   tindrel_color::PlateMode plate) {
  auto t = std::make_shared<tindrel_color::cms::ProofTable>(tindrel_color::cms::kProofTableSize);
  std::size_t i = 0;
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b) {
        const auto c = tindrel_color::cms::rgb_to_cmyk_with(state, {r * 0.0625f, g * 0.0625f, b * 0.0625f},
                                                            state.settings.intent);
        (*t)[i++] = plate == 2 ? std::array<float, 3>{1 - c[3], 1 - c[3], 1 - c[3]}
                               : std::array<float, 3>{1 - c[0], 1 - c[1], 1 - c[2]};
      }
  return t;
}

namespace {
// Rebuilds both tables when the colour state has changed since the last call. The lock is held
// during the build, so other threads wait for it and do not build their own.
PlateTables current_plate_tables() {
  static std::mutex mutex;
  static tindrel_color::cms::StateRef built_for;
  static PlateTables tables;
  std::lock_guard lock(mutex);
  const auto state = tindrel_color::cms::current();
  if (built_for != state || !tables.plate1) {
    PlateTables t;
    t.plate1 = plate_tables(*state, 1);
    t.plate2 = plate_tables(*state, 2);
    // A new generation with each rebuild makes older plate pixmaps miss in the cache; they stay
    // there until eviction or a clear removes them.
    t.generation = tindrel_color::cms::next_table_generation();
    tables = std::move(t);
    built_for = state;
  }
  return tables;
}
}  // namespace

// With cmyk the inks are read directly and the table is not used; otherwise each pixel's colour
// goes through the table. The output begins as zeros, so pixels that either path passes over stay
// fully transparent.
ImageRef plate_pixmap(const raster::Pixmap& image, const tindrel_color::cms::ProofTable& table,
                      const CmykPixels* cmyk, tindrel_color::PlateMode plate) {
  std::vector<std::uint8_t> out(image.rgba.size(), 0);
  const std::size_t n = out.size() / 4;
  if (cmyk) {
    const std::size_t m = std::min(n, cmyk->data.size() / 4);
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint8_t* p = &cmyk->data[i * 4];
      if (plate == 2) {
        // More ink gives a darker pixel: black 51 is 0.2, leaving 0.8, which is stored as 204.
        out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = round_byte(1.0f - p[3] / 255.0f);
      } else {
        for (int ch = 0; ch < 3; ++ch) out[i * 4 + ch] = round_byte(1.0f - p[ch] / 255.0f);
      }
      out[i * 4 + 3] = 255;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t a = image.rgba[i * 4 + 3];
      if (a == 0) continue;
      const float fa = a;
      // The table is sampled with straight colour, so alpha is divided out first; min catches
      // channels above alpha.
      const tindrel_color::Rgb3 rgb{std::min(1.0f, image.rgba[i * 4] / fa), std::min(1.0f, image.rgba[i * 4 + 1] / fa),
                                    std::min(1.0f, image.rgba[i * 4 + 2] / fa)};
      const auto v = tindrel_color::cms::grid3_lookup(table, rgb);
      // Multiplying by alpha both scales to bytes and premultiplies again: 0.5 at alpha 200 gives
      // 100.
      for (int ch = 0; ch < 3; ++ch)
        out[i * 4 + ch] = static_cast<std::uint8_t>(std::lround(std::clamp(v[ch], 0.0f, 1.0f) * fa));
      out[i * 4 + 3] = a;
    }
  }
  return make_pixmap(image.width, image.height, std::move(out), image.opaque_hint);
}

// Plate 0 and a null image pass through untouched, key included. Other values count as plate 1
// unless they are 2.
std::pair<ImageKey, ImageRef> image_for_plate(const ImageKey& key, ImageRef image, tindrel_color::PlateMode plate,
                                              const EmbeddedImage* record, bool touch) {
  if (plate == 0 || !image) return {key, std::move(image)};
  const tindrel_color::PlateMode mode = plate == 2 ? 2 : 1;
  const PlateTables tables = current_plate_tables();
  ImageKey pk = key;
  pk.plate = mode;
  pk.plate_generation = tables.generation;
  if (auto hit = lookup(pk, touch)) return {pk, hit};
  std::optional<CmykPixels> cmyk;
  // The record's own inks match the pixmap only while it is neither adjusted nor greyed; after
  // that the plates have to be derived from the changed RGB pixels.
  if (record && key.cmyk_table && !key.adjustment && !key.grey) {
    cmyk = decode_cmyk_pixels(*record);
    // plate_pixmap pairs inks and pixels by index, so a different size would misplace them; the
    // RGB path is taken instead.
    if (cmyk && (cmyk->width != image->width || cmyk->height != image->height)) cmyk.reset();
  }
  const CmykPixels* src = cmyk ? &*cmyk : nullptr;
  // Both plates are made on a miss, so that one decoding of the inks serves the two; the one asked
  // for is returned.
  ImageKey k1 = pk, k2 = pk;
  k1.plate = 1;
  k2.plate = 2;
  ImageRef p1 = insert(k1, plate_pixmap(*image, *tables.plate1, src, 1));
  ImageRef p2 = insert(k2, plate_pixmap(*image, *tables.plate2, src, 2));
  return {pk, mode == 2 ? p2 : p1};
}

namespace {

// The source pixels through the colour map, each distinct pixel value once; transparent pixels stay.
ImageRef adjusted_pixels(const raster::Pixmap& src, const ColorMap& map) {
  std::vector<std::uint8_t> out = src.rgba;
  // Keyed by the premultiplied colour with its alpha, because the same stored RGB stands for
  // different straight colours at different alphas.
  std::unordered_map<std::uint32_t, std::uint32_t> memo;
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    const std::uint8_t a = out[i + 3];
    if (a == 0) continue;
    const std::uint32_t px = out[i] | (std::uint32_t{out[i + 1]} << 8) | (std::uint32_t{out[i + 2]} << 16) |
                             (std::uint32_t{a} << 24);
    auto it = memo.find(px);
    if (it == memo.end()) {
      // The map takes straight colour, so alpha is divided out before it and multiplied back after
      // it. An empty function leaves the colour as it is, and the mask keeps stray high bits out
      // of the result.
      const std::uint32_t straight = unpremultiply_rgb(px & 0xFFFFFFu, a);
      const std::uint32_t adjusted = map.adjust_rgb8 ? map.adjust_rgb8(straight) & 0xFFFFFFu : straight;
      it = memo.emplace(px, premultiply_rgb(adjusted, a)).first;
    }
    out[i] = static_cast<std::uint8_t>(it->second);
    out[i + 1] = static_cast<std::uint8_t>(it->second >> 8);
    out[i + 2] = static_cast<std::uint8_t>(it->second >> 16);
  }
  return make_pixmap(src.width, src.height, std::move(out), src.opaque_hint);
}

std::optional<std::pair<ImageKey, ImageRef>> resolve_full(RenderState& rs, const Document& doc,
                                                          const std::string& name, bool touch, int depth) {
  const EmbeddedImage* record = doc.find_image(name);
  // A document picture with data wins over a derived image of the same name.
  if (!record || !record->data) {
    const auto it = rs.derived_images.find(name);
    // Derived images may have derived sources. The depth limit ends a chain that leads back to
    // itself, which then counts as unresolved.
    if (it == rs.derived_images.end() || depth > 16) return std::nullopt;
    const std::shared_ptr<const DerivedImage> derived = it->second;
    auto source = resolve_full(rs, doc, derived->source, touch, depth + 1);
    if (!source) return std::nullopt;
    ImageKey key = source->first;
    key.adjustment = derived->hash;
    if (ImageRef hit = lookup(key, touch)) return std::pair{key, hit};
    return std::pair{key, insert(key, adjusted_pixels(*source->second, *derived->map))};
  }
  const ImageIdentity id = image_identity(*record);
  tindrel_color::cms::XyzTable table;
  // Fetched once, so that the table whose address goes into the key is the same one that converts
  // the pixels.
  if (id.cmyk) table = tindrel_color::cms::cmyk_to_xyz_table();
  ImageKey key{std::nullopt, id.text, id.cmyk ? static_cast<const void*>(table.table.get()) : nullptr, 0, false, 0, 0};
  ImageRef image = lookup(key, touch);
  if (!image) {
    std::optional<ImageRef> decoded;
    if (id.cmyk) decoded = cmyk_image_rgba(*record, table);
    // Also reached by a CMYK picture that has no table or would not decode as CMYK. A failure here
    // is not cached, so the next draw tries again.
    if (!decoded) decoded = decode_picture(*record);
    if (!decoded) return std::nullopt;
    image = insert(key, *decoded);
  }
  return std::pair{key, image};
}

}  // namespace

// Both the derived image's name and its adjustment key come from the hash of this text, so
// adjustments that differ must also differ here.
std::string color_map_text(const ColorMap& map) {
  std::string t = "ColorMap([";
  for (std::size_t i = 0; i < map.adjustments.size(); ++i) {
    if (i) t += ", ";
    t += map.adjustments[i];
  }
  return t + "])";
}

std::uint64_t color_map_hash(const std::string& text) {
  SipHasher13 h;
  h.write_str(text);
  const unsigned char end = 0xFF;
  h.write(&end, 1);
  return h.finish();
}

std::string register_adjusted_image(std::vector<DerivedImage>& pending, const std::string& source,
                                    std::shared_ptr<const ColorMap> map) {
  const std::uint64_t hash = color_map_hash(color_map_text(*map));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = source;
  // The NULs are appended as characters, since a string literal would end at them. They keep the
  // name apart from ordinary names, which contain none.
  name += '\0';
  name += "adjust";
  name += '\0';
  // Highest digit first with leading zeros kept, so the suffix has a fixed width: 0x1f ends in
  // "000000000000001f".
  for (int s = 60; s >= 0; s -= 4) name += kHex[(hash >> s) & 15];
  pending.push_back(DerivedImage{source, name, std::move(map), hash});
  return name;
}

void enter_derived_images(RenderState& rs, std::vector<DerivedImage> pending) {
  for (auto& d : pending) {
    if (rs.derived_images.count(d.name)) continue;
    if (rs.derived_images.size() >= 1024) {
      rs.derived_images.clear();
      rs.effect_cache.clear();
    }
    // The name is copied out first, because d is moved into the record within the same call and
    // the order of its arguments is not fixed.
    std::string name = d.name;
    rs.derived_images.emplace(std::move(name), std::make_shared<const DerivedImage>(std::move(d)));
  }
}

std::optional<std::pair<ImageKey, ImageRef>> resolve_image(RenderState& rs, const Document& doc,
                                                           const std::string& name, bool grey, bool touch) {
  auto full = resolve_full(rs, doc, name, touch, 0);
  if (!full) return std::nullopt;
  auto [key, image] = std::move(*full);
  if (grey) {
    // Grey is applied after any adjustment and cached as its own entry beside the coloured image.
    key.grey = true;
    ImageRef g = lookup(key, touch);
    image = g ? g : insert(key, greyscale(*image));
  }
  return std::pair{key, image};
}

std::uint8_t image_level(const Affine& device, std::uint32_t w, std::uint32_t h, std::uint32_t nominal_w,
                         std::uint32_t nominal_h) {
  if (w == 0 || h == 0) return 0;
  // The decoded size can differ from the nominal one, so a pixel is first scaled to nominal units
  // and then to the device.
  const Affine m = device.after(Affine::scale(double(nominal_w) / w, double(nominal_h) / h));
  const double q = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
  const double det = m.determinant();
  // This is the larger singular value of the matrix, the strongest stretch in any direction, so
  // the chosen level keeps enough detail when the picture is squeezed one way only. The inner max
  // absorbs a slightly negative rounding error.
  const double s = std::sqrt((q + std::sqrt(std::max(0.0, q * q - 4 * det * det))) / 2);
  if (!std::isfinite(s) || s <= 0 || s > 0.5) return 0;
  // A scale of 0.3 gives floor(1.74) = 1 and 0.25 gives 2, so the reduced picture is never
  // enlarged along its strongest direction unless the cap below applies.
  const double lv = std::floor(-std::log2(s));
  // The halvings after which the longer side is 1: for 1000 pixels, bit_width(999) = 10.
  const int limit = std::bit_width(std::max(w, h) - 1);
  return static_cast<std::uint8_t>(std::clamp<double>(lv, 0, std::min(15, limit)));
}

// Averages 2 x 2 blocks of premultiplied pixels, alpha included, so transparent pixels add no
// colour. Odd sides round up and the last row or column is repeated: width 5 becomes 3, and the
// last output column reads column 4 twice. The source must not be empty, or the clamping bound
// wraps.
ImageRef halve_image(const raster::Pixmap& src) {
  const std::uint32_t w = std::max<std::uint32_t>(1, (src.width + 1u) / 2), h = std::max<std::uint32_t>(1, (src.height + 1u) / 2);
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  auto at = [&](std::uint32_t x, std::uint32_t y, int ch) -> std::uint32_t {
    x = std::min<std::uint32_t>(x, src.width - 1u);
    y = std::min<std::uint32_t>(y, src.height - 1u);
    return src.rgba[(std::size_t{y} * src.width + x) * 4 + ch];
  };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int ch = 0; ch < 4; ++ch)
        out[(std::size_t{y} * w + x) * 4 + ch] = static_cast<std::uint8_t>(
            (at(2 * x, 2 * y, ch) + at(2 * x + 1, 2 * y, ch) + at(2 * x, 2 * y + 1, ch) + at(2 * x + 1, 2 * y + 1, ch) + 2) / 4);
  return make_pixmap(w, h, std::move(out), src.opaque_hint);
}

namespace {
// The level asked for, built one halving at a time from the nearest level already cached.
std::pair<ImageKey, ImageRef> reduced(const ImageKey& key, ImageRef full, std::uint8_t level) {
  ImageKey want = key;
  want.level = level;
  if (auto hit = lookup(want, true)) return {want, hit};
  ImageKey k = key;
  ImageRef img = full;
  {
    // The mutex is not recursive, so the search uses lookup_locked; the block ends before insert
    // takes the lock again.
    ImageCache& c = cache();
    std::lock_guard lock(c.mutex);
    // Goes from the smallest usable image upwards; if none is cached, k is back at level 0 and img
    // is still the full picture. For level 3 with level 1 cached, only levels 2 and 3 are made.
    // The level must be at least 1 here.
    for (std::uint8_t l = level - 1; l > 0; --l) {
      k.level = l;
      if (auto found = lookup_locked(c, k, false)) {
        img = found;
        break;
      }
      k.level = 0;
    }
  }
  while (k.level < level) {
    img = halve_image(*img);
    ++k.level;
    img = insert(k, img);
  }
  return {k, img};
}
}  // namespace

void draw_image(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node, const CurvePath* clip,
                raster::FillRule rule) {
  const auto* kind = std::get_if<k::Image>(&node.kind);
  if (!kind) return;
  const tindrel_doc::node::ImageRecord& rec = *kind->image;
  const bool outline = ds.options->outline_view;
  const bool show_in_outline = ds.document->show_images_in_outline != 0;
  const Affine saved = ctx.transform();
  const double W = rec.width, H = rec.height;
  if (!outline || show_in_outline) {
    const bool levels = ds.options->reduced_resolution;
    // With reduced levels on, the full image is looked up without touching it; only the one really
    // drawn is touched, so a large original can age out while its small level is in use.
    auto resolved = resolve_image(rs, *ds.document, rec.key, outline, !levels);
    if (resolved) {
      auto [key, image] = *resolved;
      if (!outline)
        std::tie(key, image) = image_for_plate(key, image, ds.plate, ds.document->find_image(rec.key), !levels);
      if (levels) {
        const std::uint8_t level =
            image_level(ds.transform.after(Affine{rec.xf.a, rec.xf.b, rec.xf.c, rec.xf.d, 0, 0}), image->width,
                        image->height, rec.width, rec.height);
        if (level > 0) std::tie(key, image) = reduced(key, image, level);
        else (void)lookup(key, true);
      }
      // Taken after the level is chosen, since the pixmap may now be smaller but still has to
      // cover W x H.
      const double sx = W / image->width, sy = H / image->height;
      ctx.set_paint(raster::ImagePaint{image, raster::Extend::Pad, raster::Extend::Pad, ds.options->image_quality, 1.0f});
      auto fill = [&] {
        if (clip) {
          ctx.set_transform(ds.transform);
          ctx.set_fill_rule(rule);
          ctx.fill_path(*clip);
        } else {
          ctx.set_transform(ds.transform.after(rec.xf));
          ctx.fill_rect(Rect{0, 0, W, H});
        }
      };
      // A clip path is filled under the document transform, so the paint must carry the picture's
      // own placement; without a clip the current transform already includes it.
      if (clip) ctx.set_paint_transform(rec.xf.after(Affine::scale(sx, sy)));
      else ctx.set_paint_transform(Affine::scale(sx, sy));
      fill();
      ctx.set_paint_transform(Affine{});
      // Dims by laying white over the same area: a factor of 0.75 gives alpha 64. The paint
      // transform has been reset above so that it does not carry over to later paints.
      if (!outline && rs.image_dim && *rs.image_dim < 1.0f) {
        const auto a = static_cast<std::uint32_t>(std::clamp(std::lround((1.0f - *rs.image_dim) * 255.0f), 0l, 255l));
        const std::uint32_t c = tindrel_color::rgba8_transform(ds.plate, 0x00FFFFFFu | (a << 24));
        ctx.set_paint(raster::SolidPaint{{float(c & 255) / 255.0f, float((c >> 8) & 255) / 255.0f,
                                          float((c >> 16) & 255) / 255.0f, float(c >> 24) / 255.0f}});
        fill();
      }
      ctx.set_transform(saved);
    }
  }
  // The frame is drawn even when the picture could not be resolved. stroke_hairline leaves the
  // identity transform behind, hence the restore after it.
  if (outline) {
    CurvePath frame;
    const Point corners[4] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
    for (int i = 0; i < 4; ++i) {
      const Point p = rec.xf.apply(corners[i]);
      frame.push_back(i == 0 ? tindrel_geom::CurveElement::move_to(p) : tindrel_geom::CurveElement::line_to(p));
    }
    frame.push_back(tindrel_geom::CurveElement::close_path());
    stroke_hairline(ctx, ds, frame, 0xFF000000u);
    ctx.set_transform(saved);
  }
}

ImageCacheStats image_cache_stats() {
  ImageCache& c = cache();
  std::lock_guard lock(c.mutex);
  return {c.table.size(), c.used};
}

// Identities and the tick are kept. Images still referenced elsewhere stay valid.
void clear_image_cache() {
  ImageCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.table.clear();
  c.used = 0;
}

}  // namespace tindrel_render
