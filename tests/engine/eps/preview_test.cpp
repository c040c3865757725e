// EPS previews: the TIFF and metafile sections of the DOS EPS header, EPSI comments, the palette
// TIFF reader and the preview-only import result.
#include <gtest/gtest.h>

#include "common/image.hpp"
#include "engine/eps/import/import.hpp"
#include "engine/eps/import/preview.hpp"
#include "tests/engine/eps/metafile_builders.hpp"

namespace {

using namespace tindrel_eps::import;
using metafile_test::put16;
using metafile_test::put32;
using Bytes = std::vector<std::uint8_t>;
namespace nk = tindrel_doc::node::kind;

// Builds small DOS EPS files, palette TIFFs and EPSI comments in memory and checks which preview
// the importer picks from them. The byte builders feed `open_preview`, which yields a document
// paired with a notice, or nothing; the tests then walk from layer to image to decoded pixels. The
// order under test is TIFF, then metafile, then EPSI comments, and `import_eps` falls back on the
// preview when the PostScript can't be run.
const tindrel_geom::Rect kPage{0, 0, 100, 50};
// Both notices start in lower case because they end a longer warning, after the cause and a colon.
// This one serves for TIFF and EPSI previews alike.
const std::string kRaster = "its preview was placed instead, at screen resolution";
const std::string kMeta = "its Windows metafile preview was opened instead, which may simplify the art";

// Views the characters without copying them, so the string must outlive the span.
std::span<const std::uint8_t> span_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// A DOS EPS file: header, PostScript, metafile, TIFF.
Bytes dos_eps(std::string_view ps, const Bytes& wmf, const Bytes& tiff) {
  // The header is 30 bytes, so the PostScript starts at offset 30. An empty metafile or TIFF gets
  // offset 0 as well as length 0.
  Bytes f(30, 0);
  f[0] = 0xC5, f[1] = 0xD0, f[2] = 0xD3, f[3] = 0xC6;
  auto set = [&](std::size_t at, std::size_t v) { metafile_test::set32(f, at, std::uint32_t(v)); };
  set(4, 30), set(8, ps.size());
  set(12, wmf.empty() ? 0 : 30 + ps.size()), set(16, wmf.size());
  set(20, tiff.empty() ? 0 : 30 + ps.size() + wmf.size()), set(24, tiff.size());
  // The sections must follow in this order, since the offsets above were summed from it.
  f.insert(f.end(), ps.begin(), ps.end());
  f.insert(f.end(), wmf.begin(), wmf.end());
  f.insert(f.end(), tiff.begin(), tiff.end());
  return f;
}

// A little-endian uncompressed palette TIFF of w x 1 pixels; entries (tag, type, count, value).
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};
// The pixels written are one row's, whatever height is declared.
Bytes palette_tiff(std::uint32_t w, std::uint16_t spp, std::vector<Entry> extra = {}, std::uint32_t h = 1) {
  Bytes t = {'I', 'I', 42, 0};
  put32(t, 8);
  const std::uint32_t n = 10 + std::uint32_t(extra.size());
  // The directory at 8 holds a 2-byte count, 12 bytes an entry and a 4-byte link to the next. With
  // 10 entries the colour map is at 134 and, 1536 bytes later, the pixels are at 1670; an extra
  // entry moves both by 12.
  const std::uint32_t map_at = 8 + 2 + 12 * n + 4, pix_at = map_at + 768 * 2;
  // A height above 65535 doesn't fit a 16-bit value, so its entry switches to the 32-bit type 4.
  std::vector<Entry> e = {{256, 3, 1, w},      {257, std::uint16_t(h > 65535 ? 4 : 3), 1, h}, {258, 3, 1, 8},        {259, 3, 1, 1},
                          {262, 3, 1, 3},      {273, 4, 1, pix_at}, {277, 3, 1, spp}, {278, 4, 1, h},
                          {279, 4, 1, w * spp * h}, {320, 3, 768, map_at}};
  // Extras go last, unsorted, so a tag given again here comes after its first entry.
  e.insert(e.end(), extra.begin(), extra.end());
  put16(t, n);
  for (const auto& x : e) {
    put16(t, x.tag), put16(t, x.type), put32(t, x.count);
    // A single 16-bit value fills the first half of the 4-byte field, and the rest is padding.
    if (x.type == 3 && x.count == 1) put16(t, x.value), put16(t, 0);
    else put32(t, x.value);
  }
  put32(t, 0);
  // The map holds all reds, then all greens, then all blues. Red rises with the index and green
  // falls; 257 stretches 255 to 65535.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) put16(t, c == 0 ? i * 257 : c == 1 ? 65535 - i * 257 : 0);
  for (std::uint32_t k = 0; k < w; ++k) {
    // Two pixels get the indexes 0 and 255, the two ends of the map.
    t.push_back(std::uint8_t(k * 255));
    if (spp == 2) t.push_back(std::uint8_t(100 + k));
  }
  return t;
}

TEST(EpsPreview, PaletteTiffReader) {
  auto img = tindrel_eps::tiff::read_palette_tiff(palette_tiff(2, 1));
  ASSERT_TRUE(img);
  // Index 0 is pure green and index 255 pure red, both opaque for want of an alpha sample.
  EXPECT_EQ(img->pixels, (Bytes{0, 255, 0, 255, 255, 0, 0, 255}));
  auto alpha = tindrel_eps::tiff::read_palette_tiff(palette_tiff(2, 2, {{338, 3, 1, 2}}));
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->pixels[3], 100);
  EXPECT_EQ(alpha->pixels[7], 101);
  // The same two samples a pixel, but tag 338 now holds 3 instead of 2: the second sample isn't
  // taken for alpha and the file is refused.
  EXPECT_FALSE(tindrel_eps::tiff::read_palette_tiff(palette_tiff(2, 2, {{338, 3, 1, 3}})));
  // A later ImageWidth replaces the first: 1 pixel wide.
  auto later = tindrel_eps::tiff::read_palette_tiff(palette_tiff(2, 1, {{256, 3, 1, 1}}));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->width, 1u);
  EXPECT_FALSE(tindrel_eps::tiff::read_palette_tiff(palette_tiff(2, 1, {{259, 3, 1, 5}})));
  // The directory offset points far beyond these 8 bytes.
  EXPECT_FALSE(tindrel_eps::tiff::read_palette_tiff(Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// A palette preview with an alpha plane keeps it: the general TIFF decoder reads the picture too,
// but opaque.
TEST(EpsPreview, PalettePreviewKeepsItsAlpha) {
  auto t = preview::open_preview(dos_eps("%!PS\n", {}, palette_tiff(2, 2, {{338, 3, 1, 2}})), span_of("%!PS\n"), kPage);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->second, kRaster);
  const auto& layer = std::get<nk::Layer>(t->first.layers.at(0)->kind);
  const auto& key = std::get<nk::Image>(layer.children.at(0)->kind).image->key;
  auto px = t->first.find_image(key)->decode();
  ASSERT_TRUE(px);
  ASSERT_EQ(px->data.size(), 8u);
  // Bytes 3 and 7 are the alphas of the two RGBA pixels; an opaque reading would give 255.
  EXPECT_EQ(px->data[3], 100);
  EXPECT_EQ(px->data[7], 101);
}

TEST(EpsPreview, SectionsInOrder) {
  tl::image::Pixels px{4, 2, tl::image::Layout::Rgba8, Bytes(32, 255)};
  const Bytes tiff = *tl::image::encode_tiff(px);
  // The shape spans 1000 of the frame's 1440 units, which is 50 of its 72 points.
  const Bytes wmf = metafile_test::Wmf(true, 0, 0, 1440, 1440).rec(0x041B, {1000, 1000, 0, 0}).done();
  auto t = preview::open_preview(dos_eps("%!PS\n", wmf, tiff), span_of("%!PS\n"), kPage);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->second, kRaster);
  const auto& layer = std::get<nk::Layer>(t->first.layers.at(0)->kind);
  // One child: the metafile isn't placed as well when the TIFF is readable.
  ASSERT_EQ(layer.children.size(), 1u);
  EXPECT_EQ(layer.children[0]->name, "Preview");
  const auto& im = *std::get<nk::Image>(layer.children[0]->kind).image;
  // 4 x 2 pixels on a 100 x 50 page: 100 / 4 and 50 / 2 both give 25 units a pixel.
  EXPECT_EQ(im.xf, (tindrel_geom::Affine{25, 0, 0, 25, 0, 0}));
  EXPECT_EQ(t->first.artboards.at(0).width, 100);

  // An unreadable TIFF: the metafile, fitted to the page.
  auto m = preview::open_preview(dos_eps("%!PS\n", wmf, Bytes(40, 7)), span_of("%!PS\n"), kPage);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->second, kMeta);
  auto box = m->first.visual_bounds();
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->x1, 5000.0 / 72, 0.5);  // 50 of 72 points, stretched to 100
  EXPECT_EQ(m->first.artboards.at(0).height, 50);

  // A metafile that draws nothing falls through to the EPSI comments, then to nothing.
  const Bytes empty = metafile_test::Wmf(true, 0, 0, 1440, 1440).done();
  const std::string epsi = "%!PS\n%%BeginPreview: 8 1 1 1\n%FF\n%%EndPreview\n";
  auto e = preview::open_preview(dos_eps(epsi, empty, {}), span_of(epsi), kPage);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->second, kRaster);
  EXPECT_FALSE(preview::open_preview(dos_eps("%!PS\n", empty, {}), span_of("%!PS\n"), kPage));
  // A TIFF that declares 70000 rows is refused from its header by both readers.
  const Bytes wide = palette_tiff(2, 1, {}, 70000);
  EXPECT_FALSE(tindrel_eps::tiff::read_palette_tiff(wide));
  EXPECT_FALSE(preview::open_preview(dos_eps("%!PS\n", {}, wide), span_of("%!PS\n"), kPage));
}

TEST(EpsPreview, EpsiComments) {
  // Passes the same bytes as file and as PostScript, as there is no DOS header here. An empty
  // result means that no preview was accepted.
  auto pixels = [](const std::string& ps) -> std::optional<Bytes> {
    auto r = preview::open_preview(span_of(ps), span_of(ps), kPage);
    if (!r) return std::nullopt;
    const auto& layer = std::get<nk::Layer>(r->first.layers.at(0)->kind);
    const auto& key = std::get<nk::Image>(layer.children.at(0)->kind).image->key;
    auto px = r->first.find_image(key)->decode();
    return px->data;
  };
  // Set bits are black; data shorter than needed leaves white.
  auto one = pixels("%!PS\n%%BeginPreview: 4 2 1 2\r\n% a0\n%%EndPreview\n");
  ASSERT_TRUE(one);
  // The numbers are width, height, depth and line count. The top four bits of a0 are 1010: black,
  // white, black, white.
  const Bytes row = {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  EXPECT_TRUE(std::equal(row.begin(), row.end(), one->begin()));
  // Byte 16 begins the second row, for which the comment has no data.
  EXPECT_EQ((*one)[16], 255);
  auto grey = pixels("%!PS\n%%BeginPreview: 1 1 2 1\n%40\n");
  ASSERT_TRUE(grey);
  // The top two bits of 40 are 01, level 1 of 3, and 0 is white: 255 - 85 = 170. The missing
  // %%EndPreview does no harm.
  EXPECT_EQ((*grey)[0], 170);
  // In turn: a comment short of two numbers, which the complete one after it doesn't rescue; a
  // depth of 3; a width of 0; a width of 8193; and a data line without its percent sign.
  for (const char* bad : {"%!PS\n%%BeginPreview: 4 2\n%%BeginPreview: 4 2 1 1\n%FF\n",
                          "%!PS\n%%BeginPreview: 4 2 3 1\n%FF\n", "%!PS\n%%BeginPreview: 0 2 1 1\n%FF\n",
                          "%!PS\n%%BeginPreview: 8193 1 1 1\n%FF\n", "%!PS\n%%BeginPreview: 8 2 1 1\n%FF\nFF\n%%EndPreview\n"})
    EXPECT_FALSE(pixels(bad)) << bad;
}

TEST(EpsPreview, ImportFallsBackToThePreview) {
  // `foo` is no known operator, so the program fails after a well-formed preview.
  const std::string ps = "%!PS\n%%BoundingBox: 0 0 100 50\n%%BeginPreview: 8 1 1 1\n%FF\n%%EndPreview\nfoo\n";
  auto r = import_eps(span_of(ps));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->preview_only);
  EXPECT_EQ(r->warnings, std::vector<std::string>{"this file's PostScript couldn't be read (it uses `foo`, which Tindrel's "
                                                  "PostScript reader doesn't know): " + kRaster});
  // Without a preview the error stays.
  auto plain = import_eps(span_of("%!PS\nfoo\n"));
  ASSERT_FALSE(plain);
}

}  // namespace
