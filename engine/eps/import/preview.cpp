// The preview fallback: the TIFF section, the Windows metafile section, then the EPSI comments.
#include "engine/eps/import/preview.hpp"

#include <string_view>

#include "common/image.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/eps/import/obj.hpp"
#include "engine/eps/metafile/metafile.hpp"

namespace tindrel_eps::import::preview {

using tindrel_doc::Document;
using tindrel_doc::node::Node;

namespace {

constexpr const char* kRasterNote = "its preview was placed instead, at screen resolution";
constexpr const char* kMetafileNote = "its Windows metafile preview was opened instead, which may simplify the art";

// Reads four bytes from `at` with the lowest first, so 78 56 34 12 gives 0x12345678. Nothing is
// checked here: dos_header must already have shown that the file reaches past at + 3.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
}

// `min` is how many bytes the caller is about to read. It is tested first, so the four signature
// bytes are indexed only when the file is long enough; a min below 4 would break that.
bool dos_header(std::span<const std::uint8_t> f, std::size_t min) {
  return f.size() >= min && f[0] == 0xC5 && f[1] == 0xD0 && f[2] == 0xD3 && f[3] == 0xC6;
}

// The palette reader first: it reads only uncompressed palette pictures, where the general decoder
// drops an alpha plane; then the general decoder (its size checked from the header before decoding).
std::optional<RgbaImage> tiff_image(std::span<const std::uint8_t> section) {
  if (auto palette = tiff::read_palette_tiff(section)) return palette;
  tl::image::DecodeOptions opt;
  opt.limits = tl::image::Limits{268'435'456, 65535};
  // RgbaImage holds four bytes a pixel, so a picture decoded to another layout is refused and
  // open_preview goes on to the next kind of preview.
  if (auto px = tl::image::decode_as(tl::image::Format::Tiff, section, opt); px && px->layout == tl::image::Layout::Rgba8)
    return RgbaImage{px->width, px->height, std::move(px->data)};
  return std::nullopt;
}

// Moves the metafile's art from its first artboard onto the page. Gives none when the import
// fails, when there is no artboard or it has no area, or when no top-level node holds a child, so
// an empty drawing doesn't stop the search for a preview.
std::optional<Document> metafile_document(std::span<const std::uint8_t> section, const tindrel_geom::Rect& page) {
  auto m = tindrel_eps::import_metafile(section);
  if (!m || m->document.artboards.empty()) return std::nullopt;
  Document doc = std::move(m->document);
  auto& ab = doc.artboards[0];
  // The negated test also refuses NaN sizes; the divisions below need both sides above zero.
  if (!(ab.width > 0 && ab.height > 0)) return std::nullopt;
  const double sx = (page.x1 - page.x0) / ab.width, sy = (page.y1 - page.y0) / ab.height;
  // Scales, then shifts the artboard's corner onto the page's. With ab.x = 10, ab.width = 50 and a
  // page from 0 to 100, sx is 2 and the shift is -20, so x = 10 goes to 0 and x = 60 to 100.
  const tindrel_geom::Affine fit{sx, 0, 0, sy, page.x0 - ab.x * sx, page.y0 - ab.y * sy};
  bool drawn = false;
  for (auto& top : doc.layers) {
    if (!tindrel_doc::node::children_of(top->kind)) continue;
    auto* kids = tindrel_doc::node::children_of(top.make_mut().kind);
    for (auto& child : *kids) child.make_mut().transform(fit, tindrel_doc::node::TransformOptions{});
    drawn = drawn || !kids->empty();
  }
  ab.x = page.x0, ab.y = page.y0, ab.width = page.x1 - page.x0, ab.height = page.y1 - page.y0;
  if (!drawn) return std::nullopt;
  return doc;
}

std::optional<std::uint64_t> decimal(std::string_view w) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 bits, so the loop
  // can't overflow.
  if (w.empty() || w.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

// Turns the hex digits in the preview comments into opaque grey pixels. A bad header or a data
// line without a leading % gives none, while too few digits still give a picture, with the rest
// white.
std::optional<RgbaImage> epsi_image(std::span<const std::uint8_t> ps) {
  // The views in `lines` point into `text`, which must stay alive and unchanged while they are
  // used.
  const std::string text = utf8_repair({reinterpret_cast<const char*>(ps.data()), ps.size()});
  std::vector<std::string_view> lines;
  for (std::size_t k = 0; k <= text.size();) {
    std::size_t end = text.find('\n', k);
    if (end == std::string::npos) end = text.size();
    std::string_view l(text.data() + k, end - k);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    k = end + 1;
  }
  std::size_t at = 0;
  while (at < lines.size() && !lines[at].starts_with("%%BeginPreview:")) ++at;
  if (at == lines.size()) return std::nullopt;
  std::vector<std::uint64_t> nums;
  std::string_view rest = lines[at].substr(15);
  while (true) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::size_t e = 0;
    while (e < rest.size() && rest[e] != ' ' && rest[e] != '\t') ++e;
    if (e == 0) break;
    auto v = decimal(rest.substr(0, e));
    // The first word that isn't a plain decimal ends the list. Three numbers are needed; later
    // ones are read but not used.
    if (!v) break;
    nums.push_back(*v);
    rest.remove_prefix(e);
  }
  if (nums.size() < 3) return std::nullopt;
  const std::uint64_t w = nums[0], h = nums[1], depth = nums[2];
  if (w < 1 || w > 8192 || h < 1 || h > 8192 || !(depth == 1 || depth == 2 || depth == 4 || depth == 8)) return std::nullopt;
  // Each row is padded to whole bytes: w = 10 at depth 1 takes 2 bytes, and h = 3 such rows need
  // 12 hex digits.
  const std::uint64_t row = (w * depth + 7) / 8, need = 2 * h * row;
  std::string digits;
  for (std::size_t k = at + 1; k < lines.size() && digits.size() < need; ++k) {
    const std::string_view l = lines[k];
    if (l.starts_with("%%EndPreview")) break;
    if (l.empty() || l[0] != '%') return std::nullopt;
    for (char c : l.substr(1))
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) digits.push_back(c);
  }
  const auto data = decode_hex(digits).value_or(std::vector<std::uint8_t>{});
  RgbaImage img{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  img.pixels.resize(static_cast<std::size_t>(w * h * 4));
  const std::uint64_t top = (std::uint64_t{1} << depth) - 1;
  for (std::uint64_t r = 0; r < h; ++r)
    for (std::uint64_t c = 0; c < w; ++c) {
      const std::uint64_t p = c * depth, idx = r * row + p / 8;
      const std::uint8_t b = idx < data.size() ? data[idx] : 0;
      // Depths 1, 2, 4 and 8 divide a byte evenly, so a sample never crosses into the next one. At
      // depth 2, column 1 has p = 2 and a shift of 4, which takes the second pair of bits from the
      // top.
      const std::uint64_t v = (b >> (8 - p % 8 - depth)) & top;
      // Zero is white and the largest sample black; at depth 2 the value 1 gives 255 - 85 = 170.
      const auto g = static_cast<std::uint8_t>(255 - v * 255 / top);
      std::uint8_t* px = img.pixels.data() + (r * w + c) * 4;
      px[0] = px[1] = px[2] = g;
      px[3] = 255;
    }
  return img;
}

}  // namespace

std::optional<Document> image_document(const RgbaImage& image, const tindrel_geom::Rect& page) {
  // An empty picture is refused here because its sides are divisors in the scale below.
  if (image.width == 0 || image.height == 0) return std::nullopt;
  tl::image::Pixels px{image.width, image.height, tl::image::Layout::Rgba8, image.pixels};
  auto png = tl::image::encode_png(px);
  if (!png) return std::nullopt;
  const double pw = page.x1 - page.x0, ph = page.y1 - page.y0;
  Document doc = Document::make(pw, ph);
  auto asset = tindrel_doc::EmbeddedImage::png(std::move(*png));
  // The key is taken from the asset before the asset is moved into the document's table; the image
  // record refers to the picture by this key.
  const std::string key = tindrel_doc::image_key(asset);
  doc.images.insert_or_assign(key, std::move(asset));
  tindrel_doc::node::ImageRecord rec;
  rec.key = key;
  rec.width = image.width;
  rec.height = image.height;
  // Maps pixels to page units, each axis on its own: a picture 200 pixels wide on a page 100 wide
  // is scaled by 0.5.
  rec.xf = tindrel_geom::Affine{pw / image.width, 0, 0, ph / image.height, 0, 0};
  Node n = Node::make(doc.next_id++, tindrel_doc::node::kind::Image{tindrel_doc::Box<tindrel_doc::node::ImageRecord>(std::move(rec))});
  n.name = "Preview";
  if (doc.layers.empty()) return std::nullopt;
  if (!doc.insert_node(doc.layers[0]->id, 0, std::move(n))) return std::nullopt;
  return doc;
}

// Tries the previews in a fixed order and returns the first that becomes a document. A section
// that is absent, out of range or unreadable isn't an error but leads on to the next try; none
// means that all three failed.
std::optional<std::pair<Document, std::string>> open_preview(std::span<const std::uint8_t> file,
                                                             std::span<const std::uint8_t> postscript,
                                                             const tindrel_geom::Rect& page) {
  // Offsets summed in 64 bits.
  if (dos_header(file, 28)) {
    const std::uint64_t ps_end = std::uint64_t{u32(file, 4)} + u32(file, 8);
    const std::uint64_t off = u32(file, 20), len = u32(file, 24);
    // The 64-bit sum keeps a large offset from wrapping past the test: 0xFFFFFFF0 + 0x20 would be
    // 0x10 in 32 bits.
    if (ps_end <= file.size() && len != 0 && off + len <= file.size())
      if (auto img = tiff_image(file.subspan(off, len)))
        if (auto doc = image_document(*img, page)) return std::pair{std::move(*doc), std::string(kRasterNote)};
  }
  if (dos_header(file, 20)) {
    const std::uint64_t off = u32(file, 12), len = u32(file, 16);
    if (off != 0 && len != 0 && off + len <= file.size())
      if (auto doc = metafile_document(file.subspan(off, len), page)) return std::pair{std::move(*doc), std::string(kMetafileNote)};
  }
  if (auto img = epsi_image(postscript))
    if (auto doc = image_document(*img, page)) return std::pair{std::move(*doc), std::string(kRasterNote)};
  return std::nullopt;
}

}  // namespace tindrel_eps::import::preview
