/*
 * Checks how colours and finished pixels are changed for separations, proofs and ink previews.
 * Modes 1 and 2 stand for the colour plate and the black plate, which recombine_separations later
 * joins into one image. The memo and table tests check when a conversion is reused and when it is
 * done again. The ink preview runs against a small fake document that knows a single spot colour.
 */
#include "engine/color/render_color.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/color/ops.hpp"

using namespace tindrel_color;
using namespace tindrel_color::cms;

TEST(RenderColors, PlateModesQuantise) {
  // Mode 1 shows what cyan, magenta and yellow leave of the light: 1 - 0.2 = 0.8 gives byte 204,
  // 0.6 gives 153 and 0.4 gives 102. The bytes are then scaled back by the float nearest 1/255,
  // and the expected values use the same product so that they compare exactly.
  auto c1 = paint_rgba_for_render(1, Color::cmyk(0.2f, 0.4f, 0.6f, 0.2f), 1.0f);
  EXPECT_EQ(c1, (std::array<float, 4>{204 * 0.003921569f, 153 * 0.003921569f, 102 * 0.003921569f, 255 * 0.003921569f}));
  // Mode 2 puts the black plate in all three channels, 1 - 0.2 giving 204. Alpha is quantised too:
  // 0.5 * 255 = 127.5 rounds to 128.
  auto c2 = paint_rgba_for_render(2, Color::cmyk(0.2f, 0.4f, 0.6f, 0.2f), 0.5f);
  EXPECT_EQ(c2, (std::array<float, 4>{204 * 0.003921569f, 204 * 0.003921569f, 204 * 0.003921569f, 128 * 0.003921569f}));
  EXPECT_EQ(paint_rgba_for_render(7, Color::gray(0.25f), 1.0f)[0], 255 * 0.003921569f);  // any other mode acts as 1
  EXPECT_EQ(paint_rgba_for_render(2, Color::gray(0.25f), 1.0f)[0], 191 * 0.003921569f);
  // Mode 0 neither rounds nor clamps, so values outside 0..1 pass through.
  EXPECT_EQ(tindrel_render::plate_rgb(0, Color::rgb(0.3f, 2, -1)), (Rgb3{0.3f, 2, -1}));
}

TEST(RenderColors, PackedColoursKeepAlpha) {
  EXPECT_EQ(rgba8_transform(0, 0x12345678u), 0x12345678u);
  EXPECT_EQ(rgba8_transform(1, 0x80FFFFFFu), 0x80FFFFFFu);  // white: no ink
  EXPECT_EQ(rgba8_transform(2, 0x40FFFFFFu), 0x40FFFFFFu);
  std::uint32_t black = rgba8_transform(2, 0xFF000000u);
  EXPECT_EQ(black >> 24, 0xFFu);
  EXPECT_LT(black & 0xFF, 40u);
}

TEST(RenderColors, MemoEmptiesWhenFull) {
  CmykMemo memo;
  auto state = current();
  int conversions = 0;
  // Counts the misses, since the memo calls it just when it has no stored answer.
  auto convert = [&] {
    ++conversions;
    return Cmyk4{0, 0, 0, 0};
  };
  memo.get(state, Color::rgb(0.5f, 0, 0), convert);
  memo.get(state, Color::rgb(0.5f, 0, 0), convert);
  EXPECT_EQ(conversions, 1);
  memo.get(state, Color::lab(0.5f, 0, 0), convert);  // another model tag
  EXPECT_EQ(conversions, 2);
  // Reds from 2 upwards cannot collide with the 0.5 stored above, so the loop adds a new entry
  // each time until 4096 are held.
  for (int i = 0; memo.size() < 4096; ++i) memo.get(state, Color::rgb(static_cast<float>(i) + 2, 0, 0), convert);
  conversions = 0;
  // The full memo is emptied before the lookup, so even a colour it held is converted again and is
  // then the sole entry.
  memo.get(state, Color::rgb(0.5f, 0, 0), convert);
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(memo.size(), 1u);
  // A copy with equal contents is still another state: the memo goes by the state object, and the
  // stored answer is not reused.
  auto other = std::make_shared<CmsState>(*state);
  memo.get(other, Color::rgb(0.5f, 0, 0), convert);
  EXPECT_EQ(conversions, 2);
  // Gray goes straight to black ink without a clamp.
  EXPECT_EQ(color_to_cmyk_cached(Color::gray(1.5f)), (Cmyk4{0, 0, 0, 1.5f}));
  EXPECT_EQ(color_to_cmyk_cached(Color::rgb(1, 1, 1)), (Cmyk4{0, 0, 0, 0}));
}

TEST(RenderColors, XyzTableIsBuiltOncePerState) {
  auto a = cmyk_to_xyz_table();
  auto b = cmyk_to_xyz_table();
  EXPECT_EQ(a.table.get(), b.table.get());
  EXPECT_EQ(a.generation, b.generation);
  ASSERT_EQ(a.table->size(), kGrid4TableSize);
  // Paper is the D50 white in paper-relative terms.
  EXPECT_NEAR((*a.table)[0][0], 0.96422f, 1e-4);
  EXPECT_NEAR((*a.table)[0][1], 1.0f, 1e-4);
  EXPECT_EQ((*a.table)[0][3], 0.0f);
  // Generations grow, so a number drawn later is above that of the existing table.
  EXPECT_GT(next_table_generation(), a.generation);
}

TEST(RenderColors, RecombineSeparations) {
  // Pixels: transparent in plate 1 (ink in plate 2), paper, bare white, white again, black ink.
  std::vector<std::uint8_t> p1 = {0, 0, 0, 0, 250, 250, 245, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  // The two spare bytes at the end do not make a pixel; the output keeps the 20 bytes of five
  // whole ones.
  std::vector<std::uint8_t> p2 = {9, 9, 9, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 1, 1};
  // Red sits in the low byte, so this paper reads 0C, 0B, 0A as RGB.
  std::uint32_t paper = 0xFF0A0B0Cu;
  // Make plate 1's second pixel the paper's plate pixel.
  Lab3 lab = srgb_to_lab(0x0C / 255.0f, 0x0B / 255.0f, 0x0A / 255.0f);
  Cmyk4 k = color_to_cmyk_cached(Color::lab(lab[0], lab[1], lab[2]));
  auto byte = [](float v) { return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0f, 1.0f) * 255)); };
  // Plates hold light, not ink: plate 1 takes 1 - C, 1 - M and 1 - Y, and plate 2 takes 1 - K in
  // its three colour channels.
  p1[4] = byte(1 - k[0]), p1[5] = byte(1 - k[1]), p1[6] = byte(1 - k[2]);
  p2[4] = p2[5] = p2[6] = byte(1 - k[3]);
  auto out = recombine_separations(p1, p2, paper);
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin(), out.begin() + 4)), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // A pixel equal to the paper's own plates returns the exact paper bytes, with no drift from a
  // trip through CMYK.
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin() + 4, out.begin() + 8)),
            (std::vector<std::uint8_t>{0x0C, 0x0B, 0x0A, 0xFF}));
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin() + 8, out.begin() + 12)),
            (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ((std::vector<std::uint8_t>(out.begin() + 12, out.begin() + 16)),
            (std::vector<std::uint8_t>(out.begin() + 8, out.begin() + 12)));
  EXPECT_LT(out[16], 60);  // full black ink
  EXPECT_EQ(out[19], 255);
}

TEST(RenderColors, SoftProofOfPixels) {
  std::vector<std::uint8_t> px = {10, 20, 30, 0, 128, 64, 32, 128, 128, 64, 32, 128, 200, 100, 50, 255};
  const auto original = px;
  RenderColorOptions none;
  proof_rendered_pixels(px, none);
  EXPECT_EQ(px, original);
  RenderColorOptions srgb;
  srgb.proof = ProofSettings{ProofMode::Srgb, {}, false, RenderingIntent::RelativeColorimetric};
  proof_rendered_pixels(px, srgb);
  EXPECT_EQ(px, original);
  RenderColorOptions ink = srgb;
  ink.proof->mode = ProofMode::LegacyMacRgb;
  ink.inks = std::vector<std::string>{"Black"};
  // A chosen ink list switches this step off even though a proof mode is set; the same options
  // without inks change the pixels below.
  proof_rendered_pixels(px, ink);
  EXPECT_EQ(px, original);

  RenderColorOptions mac = ink;
  mac.inks.reset();
  proof_rendered_pixels(px, mac);
  // Fully transparent pixels are left alone.
  EXPECT_EQ((std::vector<std::uint8_t>(px.begin(), px.begin() + 4)), (std::vector<std::uint8_t>{10, 20, 30, 0}));
  EXPECT_EQ(px[7], 128);
  EXPECT_GE(px[4], 128);  // gamma 1.8 read as sRGB: lighter
  EXPECT_EQ((std::vector<std::uint8_t>(px.begin() + 4, px.begin() + 8)),
            (std::vector<std::uint8_t>(px.begin() + 8, px.begin() + 12)));
  EXPECT_EQ(px[15], 255);
}

namespace {
// Gold yields a spot ink and its tint with no process inks, whatever the colour argument says;
// other paints are split into CMYK.
struct FakeDoc : InkDocument {
  Inks paint_inks(const CmsState& state, const Color& color, const std::optional<SwatchRef>& swatch,
                  RenderingIntent intent) const override {
    Inks i;
    if (swatch && swatch->name == "Gold") {
      i.spot = "Gold";
      i.spot_tint = swatch->tint;
      return i;
    }
    Cmyk4 k = color_to_cmyk(state, color, intent);
    i.c = k[0], i.m = k[1], i.y = k[2], i.k = k[3];
    return i;
  }
  std::optional<Color> spot_swatch_color(const std::string& name) const override {
    if (name == "Gold") return Color::rgb(1, 0.8f, 0);
    return std::nullopt;
  }
};
}  // namespace

TEST(RenderColors, InkView) {
  FakeDoc doc;
  auto s = current();
  ProofSettings proof;
  Color k60 = Color::cmyk(0, 0, 0, 0.6f);
  // A single process ink is shown as a grey plate: 60% black leaves 0.4.
  Color black_only = ink_view_color(doc, *s, proof, {"Black"}, k60, std::nullopt);
  EXPECT_NEAR(black_only.c[0], 0.4f, 1e-6);
  EXPECT_EQ(ink_view_color(doc, *s, proof, {"Black"}, Color::rgb(0, 0, 0), SwatchRef{"Gold", 1}),
            Color::rgb(1, 1, 1));
  Rgb3 paper = cmyk_to_srgb_with(*s, {0, 0, 0, 0}, false);
  EXPECT_EQ(ink_view_color(doc, *s, proof, {}, k60, std::nullopt), Color::rgb(paper[0], paper[1], paper[2]));
  // With several inks the spot colour multiplies the paper by 1 - tint * (1 - swatch). At tint 0.5
  // the green factor is 1 - 0.5 * 0.2 = 0.9.
  Color gold = ink_view_color(doc, *s, proof, {"Cyan", "Gold"}, Color::rgb(0, 0, 0), SwatchRef{"Gold", 0.5f});
  EXPECT_FLOAT_EQ(gold.c[0], paper[0] * (1 - 0.5f * (1 - 1.0f)));
  EXPECT_FLOAT_EQ(gold.c[1], paper[1] * (1 - 0.5f * (1 - 0.8f)));
  EXPECT_FLOAT_EQ(gold.c[2], paper[2] * (1 - 0.5f * (1 - 0.0f)));
}
