// Raster images of the object stream: the pixels of a Data token decoded to RGBA, stored as PNG and
// placed by the image matrix.
#include <cmath>
#include <limits>

#include "common/hex.hpp"
#include "common/image.hpp"
#include "engine/color/ops.hpp"
#include "engine/eps/import/ai/read.hpp"
#include "engine/eps/import/ai/read_colour.hpp"
#include "engine/eps/import/obj.hpp"

namespace tindrel_eps::import::ai::read {

namespace nk = tindrel_doc::node::kind;

namespace {

// Compared as w > kMaxPixels / h, so the product is never formed before it is known to be small.
// The limit is 2^25: an 8192 x 4096 picture just fits, and the RGBA buffer stays within 128 MiB.
constexpr std::uint64_t kMaxPixels = 33'554'432;
constexpr std::string_view kUnreadable = "an image Tindrel can't read was left out";
constexpr std::string_view kCutShort = "an image whose data is cut short was left out";

// Casting a NaN, negative or too large double to an unsigned integer is undefined, so those are
// caught first: NaN and anything not above zero give 0, and huge values saturate. Fractions are
// cut, so 0.5 also gives 0.
std::uint64_t to_count(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// Stores the picture and appends its Image node, placed by the image matrix.
static Status place_image(Reader& r, const BodyArray& matrix, tindrel_doc::EmbeddedImage image, std::uint32_t width,
                          std::uint32_t height);

// Returning an empty Status on bad input skips just this picture and lets the import go on. The
// one error that can come back is from append_node, by way of place_image.
Status read_raster_image(Reader& r, std::span<const BodyValue> ops, std::string_view data) {
  const BodyArray* matrix = nullptr;
  for (const auto& v : ops)
    if (auto* a = v.array()) {
      matrix = a;
      break;
    }
  if (!matrix) return {};
  const auto n = numbers_of(ops);
  if (n.size() < 11) return {};
  const std::uint64_t w = to_count(n[4]), h = to_count(n[5]);
  // The zero tests must stay ahead of the division by h. Saturated counts from to_count fail the
  // limit here as well.
  if (w == 0 || h == 0 || w > kMaxPixels / h || (n[6] != 1 && n[6] != 8)) {
    r.warn_once(kUnreadable);
    return {};
  }
  const bool one_bit = n[6] == 1;
  // A named colour space overrides the count taken from the operand; a name other than these three
  // leaves that count in force.
  std::uint64_t ch = n[7] == 1 ? 1 : n[7] == 4 ? 4 : 3;
  if (r.raster_colour_space.mode == RasterColourSpace::Mode::Named) {
    const auto& cs = r.raster_colour_space.name;
    if (cs == "DeviceRGB") ch = 3;
    else if (cs == "DeviceGray") ch = 1;
    else if (cs == "DeviceCMYK") ch = 4;
  }
  // Declared outside the branch because bytes may view it until the pixels have been read.
  std::string hex_bytes;
  std::string_view bytes = data;
  if (n[10] == 0) {
    hex_bytes.reserve(data.size() / 2 + 1);
    int high = -1;
    for (char c : data) {
      const int d = tl::hex_digit(c);
      // Characters that aren't hex digits, such as line breaks, are skipped even between the two
      // halves of a byte.
      if (d < 0) continue;
      if (high < 0) {
        high = d;
      } else {
        hex_bytes.push_back(static_cast<char>(high * 16 + d));
        high = -1;
      }
    }
    // A lone last digit counts as the high half of a byte: "4F A" gives 4F A0.
    if (high >= 0) hex_bytes.push_back(static_cast<char>(high * 16));
    bytes = hex_bytes;
  }
  // One-bit rows are padded to whole bytes: with one channel, a width of 10 takes (10 + 7) / 8 = 2
  // bytes per row.
  const std::uint64_t row = one_bit ? (ch * w + 7) / 8 : ch * w;
  const std::uint64_t colour_bytes = row * h;  // w * h <= 2^25 and ch <= 4: no overflow
  if (bytes.size() < colour_bytes) {
    r.warn_once(kCutShort);
    return {};
  }
  // Alpha is a separate plane of one byte per pixel after all the colour rows: a 2 x 2 RGB picture
  // needs 12 + 4 bytes. If the plane is cut short, the picture comes in opaque instead of being
  // left out.
  const bool alpha = n[8] > 0 && bytes.size() >= colour_bytes + w * h;
  auto at = [&](std::uint64_t y, std::uint64_t k) -> std::uint8_t {
    if (k >= row) return 0;
    const std::uint64_t i = y * row + k;
    return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
  };
  // An opaque CMYK picture keeps its inks (as a CMYK TIFF), as the PDF import keeps them.
  if (ch == 4 && !one_bit && !alpha) {
    tl::image::Pixels inks;
    inks.width = static_cast<std::uint32_t>(w);
    inks.height = static_cast<std::uint32_t>(h);
    inks.layout = tl::image::Layout::Cmyk8;
    inks.data.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(colour_bytes));
    // If the TIFF can't be encoded, control falls through and the inks are converted to RGBA
    // below.
    if (auto tiff = tindrel_doc::image::encode_tiff(inks))
      return place_image(r, *matrix, std::move(*tiff), inks.width, inks.height);
  }
  tl::image::Pixels px;
  px.width = static_cast<std::uint32_t>(w);
  px.height = static_cast<std::uint32_t>(h);
  px.layout = tl::image::Layout::Rgba8;
  px.data.resize(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t rgb[3];
      if (one_bit) {
        // The leftmost pixel sits in the highest bit: x = 10 reads bit 5 of the row's second byte.
        const std::uint8_t v = (at(y, x / 8) >> (7 - x % 8)) & 1 ? 255 : 0;
        rgb[0] = rgb[1] = rgb[2] = v;
      } else if (ch == 1) {
        rgb[0] = rgb[1] = rgb[2] = at(y, x);
      } else if (ch == 4) {
        const std::uint8_t c = at(y, 4 * x), m = at(y, 4 * x + 1), yy = at(y, 4 * x + 2), k = at(y, 4 * x + 3);
        const std::uint32_t key = std::uint32_t(c) | std::uint32_t(m) << 8 | std::uint32_t(yy) << 16 | std::uint32_t(k) << 24;
        // The cache belongs to the reader and so carries over between pictures. It is emptied
        // before the lookup, since clearing it afterwards would invalidate the iterator.
        if (r.cmyk_cache.size() > 65'536) r.cmyk_cache.clear();
        auto it = r.cmyk_cache.find(key);
        if (it == r.cmyk_cache.end()) {
          const auto colour = tindrel_color::Color::cmyk(c / 255.0f, m / 255.0f, yy / 255.0f, k / 255.0f);
          it = r.cmyk_cache.emplace(key, tindrel_color::color_to_rgba8(colour, 1.0f)).first;
        }
        rgb[0] = static_cast<std::uint8_t>(it->second);
        rgb[1] = static_cast<std::uint8_t>(it->second >> 8);
        rgb[2] = static_cast<std::uint8_t>(it->second >> 16);
      } else {
        rgb[0] = at(y, 3 * x), rgb[1] = at(y, 3 * x + 1), rgb[2] = at(y, 3 * x + 2);
      }
      std::uint8_t* out = &px.data[(y * w + x) * 4];
      out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2];
      out[3] = alpha ? static_cast<std::uint8_t>(bytes[colour_bytes + y * w + x]) : 255;
    }
  auto png = tl::image::encode_png(px);
  if (!png) {
    r.warn_once(kUnreadable);
    return {};
  }
  return place_image(r, *matrix, tindrel_doc::EmbeddedImage::png(std::move(*png)), px.width, px.height);
}

static Status place_image(Reader& r, const BodyArray& matrix, tindrel_doc::EmbeddedImage image, std::uint32_t width,
                          std::uint32_t height) {
  const auto m = numbers_of(matrix);
  if (m.size() != 6) return {};
  // Rows run down the picture while art space runs up: the row axis is flipped before the file's
  // matrix places the picture, so the matrix's translation stays as written.
  const Affine f{1, 0, 0, -1, 0, 0};
  // The rightmost transform applies first. With the matrix 2 0 0 2 10 20, picture point (0, 3)
  // flips to (0, -3), lands at (10, 14), and then goes through the art transform.
  const Affine t = r.art_transform().after(Affine{m[0], m[1], m[2], m[3], m[4], m[5]}.after(f));
  for (double v : {t.a, t.b, t.c, t.d, t.e, t.f})
    if (!std::isfinite(v)) return {};
  // A matrix that flattens the picture to a line or point is refused before store_image, so no
  // image is stored without a node that uses it.
  if (std::fabs(t.a * t.d - t.b * t.c) < 1e-12) return {};
  // The key has to be taken before the image is moved into the store.
  std::string key = tindrel_doc::image_key(image);
  r.store_image(key, std::move(image));
  tindrel_doc::node::ImageRecord rec;
  rec.key = std::move(key);
  rec.width = width;
  rec.height = height;
  rec.xf = t;
  Node node = Node::make(r.next_node_id(), nk::Image{tindrel_doc::Box<tindrel_doc::node::ImageRecord>(std::move(rec))});
  node.visible = !r.gs.hidden;
  node.locked = r.gs.locked;
  node.opacity = r.gs.opacity;
  return r.append_node(std::move(node), false);
}

}  // namespace tindrel_eps::import::ai::read
