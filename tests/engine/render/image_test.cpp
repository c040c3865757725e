/*
 * Checks how embedded pictures travel from file bytes to page pixels: decoding into premultiplied
 * pixmaps, naming by content, splitting into plates, halving for small scales and recolouring
 * through a colour map. The lower-level tests call the decode, resolve and plate functions
 * directly and compare bytes or pointers, where an equal pointer shows that a cached result was
 * reused. The page tests place a tiny picture in a document through image_node, enter its bytes in
 * the document's images under the same key, and read the drawn pixels back. The builders at the
 * top make the input in memory, so no picture files are needed.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "common/image.hpp"
#include "engine/render/image.hpp"
#include "fixtures.hpp"

using namespace render_test;
using tindrel_render::ImageRef;

namespace {

// Bitwise CRC-32 as PNG chunks use it. 0u - (c & 1u) is all ones when the low bit is set and zero
// otherwise, so the polynomial is mixed in without a branch.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Most significant byte first, the order PNG uses: 13 is written as 0, 0, 0, 13.
void be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// A PNG signature and IHDR chunk only: a picture that declares its size and holds no pixels.
std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The chunk length counts the data alone: 4 bytes of width, 4 of height and the 5 that follow
  // them.
  be32(out, 13);
  // Taken after the length field, because the chunk's CRC covers its type and data but not its
  // length.
  const std::size_t start = out.size();
  for (char c : std::string("IHDR")) out.push_back(static_cast<std::uint8_t>(c));
  be32(out, w);
  be32(out, h);
  // 8 bits a channel, colour type 6 (RGB with alpha), then default compression and filter, and no
  // interlacing.
  out.insert(out.end(), {8, 6, 0, 0, 0});
  be32(out, crc32(out.data() + start, out.size() - start));
  return out;
}

// The bytes are given with straight alpha; premultiplying happens when the picture is decoded.
EmbeddedImage png_image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
  auto bytes = tl::image::encode_png(tl::image::Pixels{w, h, tl::image::Layout::Rgba8, std::move(rgba)});
  EXPECT_TRUE(bytes.has_value());
  return EmbeddedImage::png(std::move(*bytes));
}

// Four ink amounts a pixel in the order C, M, Y, K, where 255 is full ink.
EmbeddedImage cmyk_tiff(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> cmyk) {
  auto img = tindrel_doc::image::encode_tiff(tl::image::Pixels{w, h, tl::image::Layout::Cmyk8, std::move(cmyk)});
  EXPECT_TRUE(img.has_value());
  return *img;
}

// xf maps picture pixels to page units, so a 2 x 2 picture under scale(10, 10) covers 20 x 20
// units. The node refers to its bytes by key only; the test has to enter them in the document's
// images.
NodeRef image_node(std::uint64_t id, const std::string& key, std::uint32_t w, std::uint32_t h,
                   const tindrel_geom::Affine& xf) {
  node::ImageRecord rec;
  rec.key = key;
  rec.width = w;
  rec.height = h;
  rec.xf = xf;
  return NodeRef::make(Node::make(id, node::kind::Image{Box<node::ImageRecord>(rec)}));
}

// The same indexing as px, for the renderer's inner pixmaps; the colours read here are
// premultiplied.
std::array<int, 4> pix(const tindrel_render::raster::Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * p.width + x) * 4;
  return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2], p.rgba[i + 3]};
}

}  // namespace

// Sizes are judged from the header, before memory is set aside for pixels.
TEST(Images, HeaderDeclaringAHugePictureIsRefusedBeforeDecoding) {
  // 60000 x 60000 pixels would need 14.4 GB; 70000 is above the largest side.
  for (auto [w, h] : {std::pair{60000u, 60000u}, std::pair{70000u, 1u}, std::pair{0u, 5u}}) {
    const auto bytes = png_header_only(w, h);
    // The file is 8 + 4 + 4 + 13 + 4 = 33 bytes long, so its length gives no hint of the size it
    // declares.
    EXPECT_LT(bytes.size(), 40u);
    EXPECT_FALSE(tindrel_render::decode_picture(EmbeddedImage::png(bytes)).has_value()) << w << "x" << h;
  }
  // The same header with a sane size reaches the decoder, which finds no pixel data.
  EXPECT_FALSE(tindrel_render::decode_picture(EmbeddedImage::png(png_header_only(4, 4))).has_value());
  // For the first channel (200 * 128 + 127) / 255 = 25727 / 255, which truncates to 100.
  const auto ok = tindrel_render::decode_picture(png_image(1, 1, {200, 100, 50, 128}));
  ASSERT_TRUE(ok.has_value());
  // Premultiplied: (c * a + 127) / 255.
  EXPECT_EQ(pix(**ok, 0, 0), (std::array<int, 4>{100, 50, 25, 128}));
}

// Colours are packed as 0xRRGGBB. 0x3264C8 is (50, 100, 200), and at alpha 128 it becomes (25, 50,
// 100), or 0x193264. The way back loses precision: (100 * 255 + 64) / 128 truncates to 199.
TEST(Images, PremultiplyRoundTrip) {
  EXPECT_EQ(tindrel_render::premultiply_rgb(0x3264C8u, 128), 0x193264u);
  // min(255, (c * 255 + a / 2) / a): 100 comes back as 199, not 200.
  EXPECT_EQ(tindrel_render::unpremultiply_rgb(0x193264u, 128), 0x3264C7u);
  // Full alpha changes nothing, and at alpha 1 the quotient 65025 is capped at 255, so it can't
  // spill into the neighbouring channel.
  EXPECT_EQ(tindrel_render::unpremultiply_rgb(0x80FF00u, 255), 0x80FF00u);
  EXPECT_EQ(tindrel_render::unpremultiply_rgb(0xFFFFFFu, 1), 0xFFFFFFu);
}

// Copies that share a buffer get the very same text object, while equal bytes in another buffer
// get an equal text. The text ends in the byte count, so pictures of different length can't share
// a name.
TEST(Images, IdentityFollowsTheBytes) {
  const auto a = png_image(1, 1, {1, 2, 3, 255});
  EmbeddedImage shared = a;  // the same buffer
  const auto b = png_image(1, 1, {1, 2, 3, 255});  // equal bytes, another buffer
  const auto c = png_image(1, 1, {9, 2, 3, 255});
  const auto ia = tindrel_render::image_identity(a);
  EXPECT_EQ(ia.text.get(), tindrel_render::image_identity(shared).text.get());
  EXPECT_EQ(*ia.text, *tindrel_render::image_identity(b).text);
  EXPECT_NE(*ia.text, *tindrel_render::image_identity(c).text);
  EXPECT_TRUE(ia.text->ends_with(":" + std::to_string(a.data->size())));
  EXPECT_TRUE(ia.text->starts_with("img"));
  EXPECT_FALSE(ia.cmyk);
}

TEST(Images, CmykPicturePlates) {
  Document d = doc_with({});
  // Two pixels, one of black ink alone and one of cyan alone, so that each plate mode should show
  // one and leave the other white.
  d.images.insert_or_assign("cmyk", cmyk_tiff(2, 1, {0, 0, 0, 255, 255, 0, 0, 0}));
  tindrel_render::RenderState rs = tindrel_render::new_renderer();
  auto r = tindrel_render::resolve_image(rs, d, "cmyk", false, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(r->first.cmyk_table, nullptr);
  // Composite: full black ink is dark, full cyan is cyan-ish.
  const auto k = pix(*r->second, 0, 0);
  EXPECT_LT(k[0] + k[1] + k[2], 3 * 60);
  const auto cy = pix(*r->second, 1, 0);
  EXPECT_LT(cy[0], cy[2]);
  const EmbeddedImage* rec = d.find_image("cmyk");
  // Mode 1 leaves the black ink out and mode 2 shows nothing else. Pixel 0 is therefore white
  // under 1 and black under 2; pixel 1 is cyan under 1 and white under 2.
  const auto [k1, p1] = tindrel_render::image_for_plate(r->first, r->second, 1, rec, true);
  const auto [k2, p2] = tindrel_render::image_for_plate(r->first, r->second, 2, rec, true);
  EXPECT_EQ(pix(*p1, 0, 0), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pix(*p2, 0, 0), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pix(*p1, 1, 0), (std::array<int, 4>{0, 255, 255, 255}));
  EXPECT_EQ(pix(*p2, 1, 0), (std::array<int, 4>{255, 255, 255, 255}));
  // Both plates were made at once: the second is a hit on the same pixmap.
  EXPECT_EQ(tindrel_render::image_for_plate(r->first, r->second, 2, rec, true).second.get(), p2.get());
  EXPECT_EQ(k1.plate, 1);
  // An equal generation marks the two plates as products of the same pass.
  EXPECT_EQ(k2.plate_generation, k1.plate_generation);
  // Plate mode 0 hands the image on unchanged.
  EXPECT_EQ(tindrel_render::image_for_plate(r->first, r->second, 0, rec, true).second.get(), r->second.get());
}

TEST(Images, PlatePixmapFromRgbKeepsTransparency) {
  const auto table = tindrel_render::plate_tables(*tindrel_color::cms::current(), 2);
  tindrel_render::raster::Pixmap p;
  p.width = 2;
  p.height = 1;
  // A fully transparent pixel has colour bytes of 0, which taken alone would read as black. It
  // must stay transparent and not turn into black ink or white paper.
  p.rgba = {0, 0, 0, 0, 255, 255, 255, 255};
  const ImageRef out = tindrel_render::plate_pixmap(p, *table, nullptr, 2);
  EXPECT_EQ(pix(*out, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pix(*out, 1, 0), (std::array<int, 4>{255, 255, 255, 255}));  // white carries no black ink
}

// The samples at 2 and 17 lie well inside their quadrants, away from the seam at 10 where
// neighbouring pixels could mix.
TEST(Images, DrawnIntoAPage) {
  // 2 x 2 picture placed 10 times larger at (0, 0): each quadrant shows one pixel.
  Document d = doc_with({image_node(10, "pic", 2, 2, tindrel_geom::Affine::scale(10, 10))}, 20, 20);
  d.images.insert_or_assign("pic",
                            png_image(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128}));
  const auto im = area(d, 0, 0, 20, 20, 1.0, false);
  // A failed render has no pixels, so the size is asserted before px indexes them.
  ASSERT_EQ(im.width, 20u);
  EXPECT_EQ(px(im, 2, 2), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(im, 17, 2), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(px(im, 2, 17), (std::array<int, 4>{0, 0, 255, 255}));
  // White at alpha 128 comes out premultiplied: (255 * 128 + 127) / 255 truncates to 128 in the
  // colour channels too.
  EXPECT_EQ(px(im, 17, 17), (std::array<int, 4>{128, 128, 128, 128}));
  // A name the document lacks draws nothing.
  Document missing = doc_with({image_node(10, "nothing", 2, 2, tindrel_geom::Affine::scale(10, 10))}, 20, 20);
  EXPECT_EQ(px(area(missing, 0, 0, 20, 20, 1.0, false), 5, 5), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(Images, ScaledDownEveryPixelCounts) {
  // A 600 dpi bitmap of one-pixel black stems every 10 pixels, drawn at 72 dpi: each page pixel covers
  // 8.33 columns. Sampling two columns per page pixel drew some stems black and lost others (a
  // 600 dpi glyph bitmap lost its thin strokes); each page pixel now shows the ink it covers.
  constexpr std::uint32_t n = 600;
  // Opaque white throughout; the loop below blackens only the three colour channels, so alpha
  // stays 255.
  std::vector<std::uint8_t> rgba(std::size_t{n} * n * 4, 255);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; x += 10)
      for (int c = 0; c < 3; ++c) rgba[(std::size_t{y} * n + x) * 4 + c] = 0;
  Document d = doc_with({image_node(10, "stems", n, n, tindrel_geom::Affine::scale(72.0 / n, 72.0 / n))}, 72, 72);
  d.images.insert_or_assign("stems", png_image(n, n, std::move(rgba)));
  const auto im = area(d, 0, 0, 72, 72, 1.0, true);
  ASSERT_EQ(im.width, 72u);
  // The wanted value comes from exact overlap. Page column 0 covers picture columns 0 to 8.33 and
  // holds one whole stem, giving 255 * (1 - 1 / 8.33), about 224. Column 5 covers 41.67 to 50 and
  // holds none, giving 255. All rows are alike, so one row is enough.
  for (std::uint32_t x = 0; x < 72; ++x) {
    const double x0 = x * double(n) / 72, x1 = (x + 1) * double(n) / 72;
    double ink = 0;
    for (double s = 0; s < n; s += 10) ink += std::max(0.0, std::min(x1, s + 1) - std::max(x0, s));
    const double want = 255 * (1 - ink / (x1 - x0));
    EXPECT_NEAR(px(im, x, 36)[0], want, 12.0) << "page column " << x;
  }
}

// The level is the number of halvings to apply before drawing. Exactly half size allows one, and
// anything larger allows none.
TEST(Images, ReducedResolutionLevels) {
  using tindrel_geom::Affine;
  EXPECT_EQ(tindrel_render::image_level(Affine::scale(0.5, 0.5), 100, 100, 100, 100), 1);
  EXPECT_EQ(tindrel_render::image_level(Affine::scale(0.5001, 0.5001), 100, 100, 100, 100), 0);
  EXPECT_EQ(tindrel_render::image_level(Affine::scale(0.01, 0.01), 1, 1, 1, 1), 0);
  // Halving stops at a single pixel: 3 x 2 becomes 2 x 1 and then 1 x 1, which makes two levels
  // however small the scale. A 1 x 1 picture has none.
  EXPECT_EQ(tindrel_render::image_level(Affine::scale(0.001, 0.001), 3, 2, 3, 2), 2);
  EXPECT_EQ(tindrel_render::image_level(Affine::scale(0.0, 0.0), 100, 100, 100, 100), 0);

  tindrel_render::raster::Pixmap p;
  p.width = 5;
  p.height = 3;
  p.rgba.assign(5 * 3 * 4, 0);
  for (std::uint32_t y = 0; y < 3; ++y) p.rgba[(y * 5 + 4) * 4] = 200;  // last column red
  p.rgba[(0 * 5 + 3) * 4] = 100;
  // Odd sides round up, so 5 x 3 becomes 3 x 2 and the last column and row are not dropped.
  const ImageRef half = tindrel_render::halve_image(p);
  EXPECT_EQ(half->width, 3);
  EXPECT_EQ(half->height, 2);
  EXPECT_EQ(pix(*half, 2, 0)[0], 200);  // the odd column averages with itself
  // This pixel covers columns 2 and 3 of rows 0 and 1, which hold 0, 100, 0 and 0. The 2 rounds
  // the mean of four, giving 102 / 4 = 25.
  EXPECT_EQ(pix(*half, 1, 0)[0], (100 + 2) / 4);
  EXPECT_EQ(pix(*half, 2, 1)[0], 200);
}

TEST(Images, ClippedImageAndOutlineView) {
  auto pic = png_image(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
  // A clip group of a rectangle over the picture's left half.
  Node clip = Node::path_with_appearance(2, tindrel_geom::path::rect_path({0, 0}, {10, 20}), Appearance{});
  // The clipping path comes first in its group and has an empty appearance, so it shapes the
  // picture without painting anything.
  std::get<node::kind::Path>(clip.kind).clipping = true;
  Children members{NodeRef::make(std::move(clip)), image_node(3, "pic", 2, 2, tindrel_geom::Affine::scale(10, 10))};
  Document d = doc_with({NodeRef::make(Node::make(4, node::kind::Group{true, std::move(members)}))}, 20, 20);
  d.images.insert_or_assign("pic", pic);
  const auto im = area(d, 0, 0, 20, 20, 1.0, false);
  EXPECT_EQ(px(im, 2, 2), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(im, 2, 17), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(px(im, 17, 2)[3], 0);

  // Outline view draws the placement frame in black and no pixels of the picture.
  Document o = doc_with({image_node(3, "pic", 2, 2, tindrel_geom::Affine::scale(10, 10))}, 20, 20);
  o.images.insert_or_assign("pic", pic);
  tindrel_render::RenderState rs = tindrel_render::new_renderer();
  tindrel_render::RenderOptions opts = tindrel_render::area_options(false);
  opts.outline_view = true;
  auto out = tindrel_render::render_document_pixels(rs, o, 20, 20, tindrel_geom::Affine{}, opts);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(px(*out, 5, 5)[3], 0);
  // The frame runs along the page edge here, so the test asks for some coverage and black colour,
  // not for full alpha.
  const auto edge = px(*out, 0, 5);
  EXPECT_GT(edge[3], 0);
  EXPECT_EQ(edge[0], 0);
}

// With the document's show-images-in-outline-view setting, outline view draws the picture in grey
// (0.2126 R + 0.7152 G + 0.0722 B + 0.5, truncated) and then the black frame over it.
TEST(Images, OutlineViewShowsGreyImagesWhenTheDocumentAsks) {
  Document o = doc_with({image_node(3, "pic", 2, 2, tindrel_geom::Affine::scale(10, 10))}, 20, 20);
  o.images.insert_or_assign("pic",
                            png_image(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
  o.show_images_in_outline = 1;
  tindrel_render::RenderState rs = tindrel_render::new_renderer();
  tindrel_render::RenderOptions opts = tindrel_render::area_options(false);
  opts.outline_view = true;
  auto out = tindrel_render::render_document_pixels(rs, o, 20, 20, tindrel_geom::Affine{}, opts);
  ASSERT_TRUE(out.has_value());
  // Red gives 0.2126 * 255 + 0.5 = 54.7, hence 54; green gives 0.7152 * 255 + 0.5 = 182.9, hence
  // 182.
  EXPECT_EQ(px(*out, 2, 2), (std::array<int, 4>{54, 54, 54, 255}));     // red
  EXPECT_EQ(px(*out, 17, 2), (std::array<int, 4>{182, 182, 182, 255}));  // green
  EXPECT_LT(px(*out, 0, 5)[0], 54);                                      // the frame on top
}

namespace {

// The texts are what names a map; the function isn't compared. The lambda keeps the bare calls
// pointer, so the counter must outlive each use of the map; null means no counting. The mask keeps
// the complement within 24 bits.
std::shared_ptr<const tindrel_render::ColorMap> invert_map(std::vector<std::string> texts, std::atomic<int>* calls) {
  auto m = std::make_shared<tindrel_render::ColorMap>();
  m->adjustments = std::move(texts);
  m->adjust_rgb8 = [calls](std::uint32_t rgb) {
    if (calls) ++*calls;
    return ~rgb & 0xFFFFFFu;
  };
  return m;
}

TEST(Images, DerivedImagesAreNamedByTheirColourMapAndAdjustEachPixelValueOnce) {
  using namespace tindrel_render;
  std::vector<DerivedImage> pending;
  // Separate map objects with equal texts give one name, and a changed parameter gives another.
  // Each call still adds its own pending entry, so three calls leave three.
  const std::string a = register_adjusted_image(pending, "pic", invert_map({"Invert {}"}, nullptr));
  const std::string b = register_adjusted_image(pending, "pic", invert_map({"Invert {}"}, nullptr));
  const std::string c = register_adjusted_image(pending, "pic", invert_map({"Invert { amount: 2 }"}, nullptr));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  ASSERT_EQ(a.size(), 3 + 1 + 6 + 1 + 16);
  // The name contains NUL characters, so the length is passed explicitly; without it the string
  // would end after "pic".
  EXPECT_EQ(a.substr(0, 11), std::string("pic\0adjust\0", 11));
  EXPECT_EQ(color_map_text(*pending[0].map), "ColorMap([Invert {}])");
  ASSERT_EQ(pending.size(), 3u);

  // A 2 × 2 picture: two red pixels, one half-transparent green, one fully transparent.
  Document doc = doc_with({});
  doc.images.insert_or_assign("pic", png_image(2, 2, {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 128, 9, 9, 9, 0}));
  RenderState rs = new_renderer();
  std::atomic<int> calls{0};
  std::vector<DerivedImage> mine;
  const std::string name = register_adjusted_image(mine, "pic", invert_map({"Invert {calls}"}, &calls));
  // Registering only fills the pending list. The name can be resolved once the list has been
  // entered into the render state.
  enter_derived_images(rs, std::move(mine));
  auto r = resolve_image(rs, doc, name, false, true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->first.adjustment.has_value());
  const auto& px = r->second->rgba;
  EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}), (std::array<int, 4>{0, 255, 255, 255}));
  // The map sees the straight colour: green (0, 255, 0) inverts to (255, 0, 255) and is then
  // premultiplied again at alpha 128.
  EXPECT_EQ((std::array<int, 4>{px[8], px[9], px[10], px[11]}), (std::array<int, 4>{128, 0, 128, 128}));
  EXPECT_EQ((std::array<int, 4>{px[12], px[13], px[14], px[15]}), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(calls, 2);  // red once, green once, the transparent pixel never
  // Cached: a second resolve adjusts nothing.
  ASSERT_TRUE(resolve_image(rs, doc, name, false, true));
  EXPECT_EQ(calls, 2);
  // A name neither in the document nor registered resolves to nothing.
  EXPECT_FALSE(resolve_image(rs, doc, std::string("pic\0adjust\0ffff", 15), false, true));
}

// 1024 distinct names fit. The next one clears the registry first and is then its only entry.
TEST(Images, TheRegistryEmptiesItselfAtItsLimit) {
  using namespace tindrel_render;
  RenderState rs = new_renderer();
  for (int i = 0; i < 1024; ++i) {
    std::vector<DerivedImage> p;
    register_adjusted_image(p, "s" + std::to_string(i), invert_map({"x"}, nullptr));
    enter_derived_images(rs, std::move(p));
  }
  EXPECT_EQ(rs.derived_images.size(), 1024u);
  std::vector<DerivedImage> p;
  register_adjusted_image(p, "one more", invert_map({"x"}, nullptr));
  enter_derived_images(rs, std::move(p));
  EXPECT_EQ(rs.derived_images.size(), 1u);
}

// The hint follows the stored layout, not the pixel values: an RGB picture has it, while an RGBA
// picture whose alpha is 255 throughout does not. Halving passes it on.
TEST(Images, TheDecodersOpacityHintIsCarriedIntoVariants) {
  using namespace tindrel_render;
  auto rgb = tl::image::encode_png(tl::image::Pixels{2, 2, tl::image::Layout::Rgb8, std::vector<std::uint8_t>(12, 50)});
  ASSERT_TRUE(rgb);
  const auto opaque = decode_picture(EmbeddedImage::png(*rgb));
  ASSERT_TRUE(opaque);
  EXPECT_TRUE((*opaque)->opaque_hint);
  EXPECT_TRUE(halve_image(**opaque)->opaque_hint);
  const auto alpha = decode_picture(png_image(2, 2, std::vector<std::uint8_t>(16, 255)));
  ASSERT_TRUE(alpha);
  EXPECT_FALSE((*alpha)->opaque_hint);
}

}  // namespace
