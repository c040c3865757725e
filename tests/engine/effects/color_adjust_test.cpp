/*
 * Follows colour adjustments from parameter records to changed documents. Records are read into
 * adjustments, which are then applied to plain RGB triples, to document colours, to packed pixels,
 * to a node's paints and to embedded pictures. Expected numbers are exact where nothing should
 * change and within a small tolerance elsewhere. The recolouring functions return an optional, and
 * an empty one tells the caller to keep what it has.
 */
#include "engine/effects/color_adjust.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/image.hpp"
#include "engine/effects/effect_pass.hpp"
#include "engine/effects/recolor.hpp"
#include "tests/engine/effects/builders.hpp"

namespace te = tindrel_effects;
namespace td = tindrel_doc;
namespace nk = tindrel_doc::node::kind;
using tindrel_color::Color;
using tl::json::Value;

namespace {

using effects_test::params;
// The optional is unwrapped directly, so the id must be a known adjustment in its exact spelling.
te::ColorAdjustment read(const char* id, Value p = Value::object()) { return *te::read_color_adjustment({id, std::move(p), true}); }
std::array<float, 3> apply(const te::ColorAdjustment& a, std::array<float, 3> c) { return te::adjust_rgb({&a, 1}, c); }
void expect_rgb(std::array<float, 3> got, std::array<float, 3> want, float tol = 1e-5f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}
// Works only for adjustments held as a tone table, such as levels and curves; std::get throws for
// another kind.
const te::ToneTable& table(const te::ColorAdjustment& a) { return *std::get<te::adjust::Tone>(a).table; }

}  // namespace

TEST(ColorAdjust, ReadersAndMappings) {
  const auto id = read("adjust.brightnessContrast");
  expect_rgb(apply(id, {0.2f, 0.5f, 0.9f}), {0.2f, 0.5f, 0.9f});
  // Even a neutral tone adjustment clamps to 0..1, while the empty list below returns its input
  // untouched, out-of-range values included.
  expect_rgb(apply(id, {-1, 0.5f, 2}), {0, 0.5f, 1});
  const std::vector<te::ColorAdjustment> none;
  EXPECT_EQ(te::adjust_rgb(none, {-1, 0.5f, 2}), (std::array<float, 3>{-1, 0.5f, 2}));
  // Equal black and white inputs leave no range to divide by. The table becomes a step instead:
  // 127 gives the output black of 10/255 and 128 gives 1.
  const auto step = read("adjust.levels", params({{"inputBlack", 128}, {"inputWhite", 128}, {"outputBlack", 10}}));
  EXPECT_NEAR(table(step)[127], 10 / 255.0f, 1e-6);
  EXPECT_EQ(table(step)[128], 1.0f);
  // Gamma is limited to 0.1..10, so 0 acts as 0.1 and 50 as 10.
  EXPECT_EQ(table(read("adjust.levels", params({{"gamma", 0}}))), table(read("adjust.levels", params({{"gamma", 0.1}}))));
  EXPECT_EQ(table(read("adjust.levels", params({{"gamma", 50}}))), table(read("adjust.levels", params({{"gamma", 10}}))));
  for (const char* pts : {"0,0 255,255", "300,-5", "128,128"}) {
    const auto& t = table(read("adjust.curves", params({{"points", pts}})));
    for (int i = 0; i < 256; i += 51) EXPECT_NEAR(t[i], i / 255.0f, 1e-6) << pts;
  }
  // The channel name is matched without regard to case, and the inverted curve touches red alone.
  const auto red = read("adjust.curves", params({{"points", "0,255 255,0"}, {"channel", "RED"}}));
  expect_rgb(apply(red, {1, 0.25f, 0.75f}), {0, 0.25f, 0.75f});
  // A hue of 720 is two full turns and lands on the same colour.
  expect_rgb(apply(read("adjust.hueSaturation", params({{"hue", 720}})), {0.8f, 0.2f, 0.1f}), {0.8f, 0.2f, 0.1f});
  const auto grey = apply(read("adjust.hueSaturation", params({{"saturation", -100}})), {0.8f, 0.2f, 0.4f});
  EXPECT_NEAR(grey[0], grey[1], 1e-6);
  EXPECT_NEAR(grey[1], grey[2], 1e-6);
  // A text "true" is not a boolean, so colorize stays off; a null likewise leaves
  // preserveLightness at its default, which is on.
  EXPECT_FALSE(std::get<te::adjust::HueSaturation>(read("adjust.hueSaturation", params({{"colorize", "true"}}))).colorize);
  EXPECT_TRUE(std::get<te::adjust::ShiftToColor>(read("adjust.shiftToColor", params({{"preserveLightness", Value()}}))).preserve_lightness);
  // Full temperature adds 0.15 to red and takes 0.15 from blue, with green left alone.
  expect_rgb(apply(read("adjust.temperatureTint", params({{"temperature", 100}})), {0.5f, 0.5f, 0.5f}), {0.65f, 0.5f, 0.35f});
  EXPECT_FALSE(te::read_color_adjustment({"adjust.Levels", Value::object(), true}));
}

TEST(ColorAdjust, DocumentColoursAndPackedPixels) {
  const std::vector<te::ColorAdjustment> same{read("adjust.brightnessContrast")};
  const Color cmyk = Color::cmyk(0.1f, 0.2f, 0.3f, 0.4f);
  // An unchanged colour must come back exactly, without the rounding of a trip through RGB.
  EXPECT_EQ(te::adjust_color(same, cmyk), cmyk);
  const std::vector<te::ColorAdjustment> dark{read("adjust.brightnessContrast", params({{"brightness", -50}}))};
  const Color out = te::adjust_color(dark, cmyk);
  EXPECT_EQ(out.model, tindrel_color::ColorModel::Cmyk);
  EXPECT_NE(out, cmyk);
  // The top byte is dropped: only the lower 24 bits carry colour.
  EXPECT_EQ(te::adjust_packed_rgb(same, 0xFF102030u), 0x00102030u);
}

TEST(Recolor, LayerThenNodeAdjustmentsAndSwatches) {
  td::FillLayer f;
  f.paint = tindrel_color::SolidPaint{Color::rgb(0.5f, 0, 0), std::string("Red"), 0.5f};
  f.effects = {{"adjust.brightnessContrast", params({{"brightness", -50}}), true}};
  td::StrokeLayer s;
  s.paint = tindrel_color::SolidPaint{Color::rgb(0.5f, 0, 0), std::nullopt, 1.0f};
  td::Appearance a;
  a.items = {f, s};
  // Node adjustments run after those of the layer. The fill goes from 0.5 to 0.5^1.414, about
  // 0.375, and then turns from red to green; the stroke has no effects of its own and only turns.
  // The hidden levels entry is removed from the result too.
  a.effects = {{"adjust.hueSaturation", params({{"hue", 120}}), true}, {"adjust.levels", Value::object(), false}};
  const td::Node n = td::Node::path_with_appearance(1, tindrel_geom::path::rect_path({0, 0}, {1, 1}), a);
  const auto r = te::recolor_node(n, std::nullopt, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->appearance->effects.empty());
  const auto& fill = std::get<td::FillLayer>(r->appearance->items[0]);
  EXPECT_TRUE(fill.effects.empty());
  const auto& fp = std::get<tindrel_color::SolidPaint>(fill.paint);
  // A changed colour no longer matches its swatch, so the link is cut and the tint set to 1.
  EXPECT_FALSE(fp.swatch);
  EXPECT_EQ(fp.tint, 1.0f);
  // Darkened red turned to green; the stroke only turned.
  EXPECT_NEAR(fp.color.c[0], 0, 1e-5);
  EXPECT_NEAR(fp.color.c[1], std::pow(0.5f, std::sqrt(2.0f)), 1e-5);
  const auto& sp = std::get<tindrel_color::SolidPaint>(std::get<td::StrokeLayer>(r->appearance->items[1]).paint);
  EXPECT_NEAR(sp.color.c[1], 0.5f, 1e-5);
  // Hidden adjustments only: nothing to do.
  td::Appearance hidden;
  hidden.items = {f};
  std::get<td::FillLayer>(hidden.items[0]).effects[0].visible = false;
  EXPECT_FALSE(te::recolor_node(td::Node::path_with_appearance(2, {}, hidden), std::nullopt, {}));
  // An adjustment that changes nothing keeps the swatch link.
  hidden.effects = {{"adjust.brightnessContrast", Value::object(), true}};
  // A visible adjustment is enough for a result, even when the colours stay the same.
  const auto kept = te::recolor_node(td::Node::path_with_appearance(2, {}, hidden), std::nullopt, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::get<tindrel_color::SolidPaint>(std::get<td::FillLayer>(kept->appearance->items[0]).paint).swatch, "Red");
}

namespace {

td::EmbeddedImage png(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
  tl::image::Pixels p{w, h, tl::image::Layout::Rgba8, std::move(rgba)};
  return td::EmbeddedImage::png(*tl::image::encode_png(p));
}

// Bitwise CRC-32 as PNG chunks use it. The mask is all ones when the low bit is set and zero
// otherwise, which replaces a branch.
std::uint32_t crc32(const std::uint8_t* d, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= d[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

}  // namespace

TEST(Recolor, EmbeddedImages) {
  const std::vector<te::ColorAdjustment> invert{read("adjust.curves", params({{"points", "0,255 255,0"}}))};
  // The second pixel has alpha 0 and keeps its colour; the first is inverted with its alpha kept.
  const auto img = png(2, 1, {255, 0, 0, 255, 10, 20, 30, 0});
  const auto a = te::recolor_image_bytes(img, invert);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->media_type, "image/png");
  const auto px = a->decode();
  ASSERT_TRUE(px);
  EXPECT_EQ(px->data, (std::vector<std::uint8_t>{0, 255, 255, 255, 10, 20, 30, 0}));  // transparent pixel kept
  // The same pixels give the very same bytes, so the same key.
  const auto b = te::recolor_image_bytes(png(2, 1, {255, 0, 0, 255, 10, 20, 30, 0}), invert);
  EXPECT_EQ(*a->data, *b->data);
  // Nothing changes: none, and the key stays.
  EXPECT_FALSE(te::recolor_image_bytes(img, {read("adjust.brightnessContrast")}));
  // A header declaring 60000 x 60000 pixels is refused before any pixel buffer exists.
  auto bytes = *img.data;
  const std::uint8_t side[4] = {0, 0, 0xEA, 0x60};
  // In a PNG the width starts at byte 16 and the height at byte 20, both big-endian; 0xEA60 is
  // 60000.
  std::copy(side, side + 4, bytes.begin() + 16);
  std::copy(side, side + 4, bytes.begin() + 20);
  // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and is stored at
  // 29. It is renewed so that the refusal comes from the size and not from a bad checksum.
  const std::uint32_t crc = crc32(bytes.data() + 12, 17);
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  EXPECT_FALSE(te::recolor_image_bytes(td::EmbeddedImage::png(bytes), invert));
  // Through the document: the table gains the recoloured picture under its content key.
  td::Document doc;
  doc.images.insert_or_assign("img-a", img);
  nk::Image kind;
  kind.image->key = "img-a";
  kind.image->width = 2;
  kind.image->height = 1;
  td::Node node = td::Node::make(4, kind);
  node.appearance.make_mut().effects = {{"adjust.curves", params({{"points", "0,255 255,0"}}), true}};
  const auto r = te::adjust_node_colors(doc, node);
  ASSERT_TRUE(r);
  const std::string key = std::get<nk::Image>(r->kind).image->key;
  // The key depends on content, so the same picture under the same curve gets the key of the
  // earlier result. The original entry stays in the table beside it.
  EXPECT_EQ(key, td::image_key(*a));
  ASSERT_EQ(doc.images.size(), 2u);
  EXPECT_TRUE(doc.images.contains(key));
  EXPECT_TRUE(r->appearance->effects.empty());
}
