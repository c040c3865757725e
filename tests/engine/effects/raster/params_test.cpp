/*
 * Checks how effect ids and JSON parameters become typed entries, and how far those entries reach
 * past the artwork. Text is parsed, read into a parameter struct or a glow, shadow or blur entry,
 * and then either compared whole or passed to the outset, reach and clip margin functions. The
 * expected distances are in the units of the bounds. Hidden effects count for nothing, and in a
 * chain each outset is taken on bounds already grown by the entry before.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/json.hpp"
#include "engine/effects/raster/raster.hpp"

namespace {

using namespace tindrel_effects;
using tl::json::Value;

Value obj(std::string_view text) { return *tl::json::parse(text); }

TEST(RasterParams, WordsNumbersAndClamps) {
  struct Row {
    std::string_view id, params;
    RasterParams want;
  };
  // Expected values start from the struct's defaults with the kind set, so a field that a row
  // leaves out must still hold its default after reading.
  auto rp = [](std::uint8_t kind) { RasterParams r; r.kind = kind; return r; };
  auto with = [](RasterParams r, auto f) { f(r); return r; };
  // Words match without regard to case but must be complete: "zoomed" and "vertica" fall back to
  // the default. Numbers are converted and clamped: amount 1000 becomes 5, scaling 300 becomes 2,
  // and strength 2.5 rounds to 3 while 1.49 gives 1. A string such as "12px" is not taken as a
  // number. Effect ids do respect case, so "Blur.smart" yields the empty params, as does an id
  // that this reader does not handle.
  const Row rows[] = {
      {"blur.smart", R"({"quality":"HIGH"})", with(rp(2), [](auto& r) { r.value1 = 3; r.value2 = 25; r.count = 9; })},
      {"blur.smart", R"({"quality":3})", with(rp(2), [](auto& r) { r.value1 = 3; r.value2 = 25; r.count = 7; })},
      {"blur.radial", R"({"method":"Zoom"})", with(rp(1), [](auto& r) { r.value1 = 10; r.option1 = 1; r.count = 6; })},
      {"blur.radial", R"({"method":"zoomed","quality":"best"})", with(rp(1), [](auto& r) { r.value1 = 10; r.count = 8; })},
      {"pixelate.mezzotint", R"({"type":"LONGSTROKES"})", with(rp(18), [](auto& r) { r.option1 = 2; r.option2 = 24; r.option3 = 2; })},
      {"pixelate.mezzotint", R"({"type":"dots"})", with(rp(18), [](auto& r) { r.option3 = 1; })},
      {"video.deinterlace", R"({"eliminate":"Even","create":"Interpolation"})", with(rp(26), [](auto& r) { r.option1 = 1; r.option2 = 1; })},
      {"video.deinterlace", R"({"eliminate":"evens"})", rp(26)},
      {"texture.texturizer", R"({"invert":2})", with(rp(25), [](auto& r) { r.option2 = 2; r.value1 = 1; r.value2 = 4; r.option1 = 4; r.option3 = 1; })},
      {"texture.texturizer", R"({"invert":"true","texture":"Brick","lightDirection":"BottomRight"})", with(rp(25), [](auto& r) { r.option2 = 0; r.value1 = 1; r.value2 = 4; r.option1 = 7; })},
      {"sharpen.unsharpMask", R"({"amount":1000,"radius":0})", with(rp(14), [](auto& r) { r.value1 = 5; r.value2 = 0.1; })},
      {"brushStrokes.crosshatch", R"({"strength":2.5})", with(rp(5), [](auto& r) { r.value1 = 9; r.value2 = 6; r.count = 3; })},
      {"brushStrokes.crosshatch", R"({"strength":1.49})", with(rp(5), [](auto& r) { r.value1 = 9; r.value2 = 6; r.count = 1; })},
      {"brushStrokes.crosshatch", R"({"strength":9})", with(rp(5), [](auto& r) { r.value1 = 9; r.value2 = 6; r.count = 3; })},
      {"texture.patchwork", R"({"squareSize":"12px"})", with(rp(23), [](auto& r) { r.value1 = 10; r.value2 = 8; })},
      {"brushStrokes.sprayedStrokes", R"({"strokeDirection":"VERTICAL"})", with(rp(9), [](auto& r) { r.value1 = 12; r.value2 = 7; r.option1 = 3; })},
      {"brushStrokes.sprayedStrokes", R"({"strokeDirection":"vertica"})", with(rp(9), [](auto& r) { r.value1 = 12; r.value2 = 7; })},
      {"distort.glass", R"({"texture":"tinylens","scaling":300,"invert":true})", with(rp(12), [](auto& r) { r.value1 = 5; r.value2 = 3; r.option1 = 3; r.value3 = 2; r.option2 = 1; })},
      {"texture.grain", R"({"grainType":"Speckle","contrast":-5})", with(rp(21), [](auto& r) { r.value1 = 40; r.option1 = 9; })},
      {"pixelate.colorHalftone", R"({"channel4":-400})", with(rp(16), [](auto& r) { r.value1 = 8; r.value2 = 108; r.value3 = 162; r.value4 = 90; r.value5 = -360; })},
      {"video.ntscColors", R"({"x":1})", rp(27)},
      {"Blur.smart", "{}", RasterParams{}},
      {"blur.gaussian", "{}", RasterParams{}},
  };
  for (const auto& row : rows) EXPECT_EQ(read_raster_keyword_params(row.id, obj(row.params)), row.want) << row.id << " " << row.params;
}

TEST(RasterParams, GlowShadowBlurEntriesAndCollector) {
  using tindrel_doc::Effect;
  auto eff = [](std::string id, std::string_view params, bool visible = true) {
    return Effect{std::move(id), obj(params), visible};
  };
  // One entry covers three rules: the hyphen and capitals in the mode are ignored, opacity 150 is
  // cut to full, and x stops at -10000. The y value is not given, so it takes the default of 7.
  const auto shadow = read_glow_shadow_blur(eff("stylize.dropShadow", R"({"mode":"Color-Dodge","opacity":150,"x":-20000})"));
  ASSERT_TRUE(shadow);
  const auto& s = std::get<DropShadow>(*shadow);
  EXPECT_EQ(s.mode, tindrel_doc::BlendMode::ColorDodge);
  EXPECT_EQ(s.opacity, 1.0f);
  EXPECT_EQ(s.x, -10000);
  EXPECT_EQ(s.y, 7);
  const auto inner = read_glow_shadow_blur(eff("stylize.innerGlow", R"({"source":"CENTER"})"));
  EXPECT_TRUE(std::get<InnerGlow>(*inner).from_center);
  EXPECT_FALSE(read_glow_shadow_blur(eff("distort.zigZag", "{}")));
  EXPECT_EQ(parse_blend_mode("soft light"), tindrel_doc::BlendMode::SoftLight);
  // A mode name that is not recognised gives Normal rather than an error.
  EXPECT_EQ(parse_blend_mode("dissolve"), tindrel_doc::BlendMode::Normal);

  // Two of the four survive: the blur is hidden and the zigzag is not a raster effect. The
  // survivors keep their order.
  const std::vector<Effect> list = {eff("stylize.dropShadow", "{}"), eff("blur.gaussian", "{}", false),
                                    eff("distort.zigZag", "{}"), eff("texture.grain", "{}")};
  const auto entries = raster_effect_params_collect(list);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entry_kind(entries[0]), 0);
  EXPECT_EQ(entry_kind(entries[1]), 5);
  // All keyword effects share entry kind 5, so the kind inside the params is what tells them
  // apart.
  EXPECT_EQ(std::get<RasterParams>(entries[1]).kind, 21);
}

TEST(RasterParams, Outsets) {
  const Bounds square{0, 0, 100, 100}, line{0, 0, 100, 0};
  auto kw = [](std::string_view id, std::string_view params) { return read_raster_keyword_params(id, obj(params)); };
  // A spinning blur can sweep a corner round to the half diagonal, so the outset is that less half
  // the shorter side: 70.71 - 50 = 20.71 for the square, and 50 - 0 = 50 for the flat line. Zoom
  // instead takes the amount, 10 percent, of 70.71.
  EXPECT_NEAR(raster_effect_outset(kw("blur.radial", "{}"), square), 20.710678, 1e-6);
  EXPECT_NEAR(raster_effect_outset(kw("blur.radial", "{}"), line), 50.0, 1e-12);
  EXPECT_NEAR(raster_effect_outset(kw("blur.radial", R"({"method":"zoom"})"), square), 7.0710678, 1e-6);
  EXPECT_EQ(raster_effect_outset(kw("brushStrokes.spatter", R"({"sprayRadius":40})"), square), 10.0);
  EXPECT_NEAR(raster_effect_outset(kw("distort.oceanRipple", "{}"), square), 2.97, 1e-12);
  // A square size below 1 is raised to 1 before it is used as the outset.
  EXPECT_EQ(raster_effect_outset(kw("texture.patchwork", R"({"squareSize":0.5})"), square), 1.0);
  EXPECT_EQ(raster_effect_outset(kw("stylize.glowingEdges", "{}"), square), 15.0);
  EXPECT_EQ(raster_effect_outset(kw("artistic.filmGrain", "{}"), square), 0.0);
  EXPECT_EQ(raster_effect_outset(kw("brushStrokes.darkStrokes", "{}"), square), 8.649999999999999);
  // The larger offset plus 1.5 times the blur: 3 + 3 = 6. The sign of the offset does not matter,
  // since one distance serves all four sides. The blur below follows the same factor, 1.5 × 4 = 6.
  EXPECT_EQ(raster_entry_outset(DropShadow{.x = -3, .y = 2, .blur = 2}, square), 6.0);
  EXPECT_EQ(raster_entry_outset(GaussianBlur{4}, square), 6.0);
  EXPECT_EQ(raster_entry_outset(InnerGlow{}, square), 0.0);

  // Each entry grows the bounds the next one sees.
  Bounds b = square;
  for (const auto& e : {kw("brushStrokes.spatter", "{}"), kw("blur.radial", "{}")}) {
    // The first entry adds 4 a side, making 108. The second must see that size and adds 22.37 a
    // side, for 152.7; measured on the original square it would add 20.71 and end near 149.4.
    const double o = raster_effect_outset(e, b);
    b = {b.x0 - o, b.y0 - o, b.x1 + o, b.y1 + o};
  }
  EXPECT_NEAR(b.x1 - b.x0, 108 + 2 * (std::hypot(108, 108) / 2 - 54), 1e-9);
  EXPECT_NEAR(b.x1 - b.x0, 152.7, 0.1);

  // The hidden blur has the larger radius, so counting it by mistake would show in the result,
  // which is 1.5 × 10 = 15.
  const std::vector<tindrel_doc::Effect> list = {{"stylize.outerGlow", obj(R"({"blur":10})"), true},
                                                 {"blur.gaussian", obj(R"({"radius":40})"), false}};
  EXPECT_EQ(raster_effects_outset(list, square), 15.0);
}

TEST(RasterParams, ReachOfAList) {
  using tindrel_doc::Effect;
  const Bounds square{0, 0, 100, 100};
  const Effect shadow{"stylize.dropShadow", obj(R"({"x":-12,"y":5,"blur":4})"), true};
  Effect hidden = shadow;
  hidden.visible = false;
  const Effect inner{"stylize.innerGlow", obj("{}"), true};
  struct Row {
    std::vector<Effect> list;
    double want;
  };
  // The shadow reaches 12 + 1.5 × 4 = 18. The inner glow stays inside the shape, so it adds
  // nothing before the shadow.
  const Row rows[] = {{{}, 0.0}, {{inner}, 0.0}, {{shadow}, 18.0}, {{hidden}, 0.0}, {{inner, shadow}, 18.0}};
  for (const auto& r : rows) EXPECT_EQ(raster_effect_reach(r.list, square), r.want);
  // A keyword effect is a Filter entry whose reach the pixel layer gives.
  const auto entry = read_glow_shadow_blur({"texture.patchwork", obj(R"({"squareSize":6})"), true});
  // The type is asserted first because the get below would throw on another alternative.
  ASSERT_TRUE(entry && std::holds_alternative<Filter>(*entry));
  EXPECT_EQ(pixel::keyword_effect_reach(std::get<Filter>(*entry), square), 6.0);
  EXPECT_EQ(raster_entry_outset(*entry, square), 6.0);
}

TEST(RasterParams, ClipMargins) {
  using tindrel_effects::pixel::raster_effect_clip_margin;
  auto kw = [](std::string_view id, std::string_view params) { return read_raster_keyword_params(id, obj(params)); };
  // No value is a different answer from 0: grain, at the end, has a margin and it is zero. Callers
  // have to test for a value before using it.
  EXPECT_FALSE(raster_effect_clip_margin(kw("blur.radial", "{}")));
  EXPECT_EQ(raster_effect_clip_margin(kw("video.deinterlace", "{}")), 72.0);
  // Equals three cell sides at the default radius of 8: 3 × 8 × √2 = 33.94.
  EXPECT_NEAR(*raster_effect_clip_margin(kw("pixelate.colorHalftone", "{}")), 33.94, 0.005);
  EXPECT_EQ(raster_effect_clip_margin(kw("brushStrokes.darkStrokes", "{}")), 8.649999999999999);
  EXPECT_EQ(raster_effect_clip_margin(kw("brushStrokes.inkOutlines", R"({"strokeLength":1})")), 2.8);
  EXPECT_EQ(raster_effect_clip_margin(kw("texture.grain", "{}")), 0.0);
}

}  // namespace
