// Paint of melted material: colour texts, gradients, the paint record and back, and the colour bands.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/colour.hpp"

namespace ostrel_physics::colour {
namespace {

TEST(ColourMixing, UnitWeightEntriesAndClampedLevels) {
  using E = std::vector<std::pair<std::uint64_t, float>>;
  // The first range runs up from 3 to 5 with weight 1 and the second down from 2 to 1 with weight
  // -1; its lower bound 0 is left out.
  EXPECT_EQ(unit_weight_entries(3, 6, 0, 2), (E{{3, 1}, {4, 1}, {5, 1}, {2, -1}, {1, -1}}));
  EXPECT_TRUE(unit_weight_entries(4, 4, 3, 3).empty());
  const std::vector<float> v{0, NAN, 1, 0.5f}, w{9, 9, 3, 1};
  // -1 for a weight of exactly 0 and for NaN; otherwise the smaller of v - 0.02 and the scaled level.
  EXPECT_EQ(clamped_levels(0, 4, v, w, 1, -1, 2), (std::vector<float>{-1, -1, -1, 0.0f}));
  // The levels are (0 + 3) / 10 and (0 + 1) / 10, both below 0.98 and 0.48. In the call above the
  // third entry is (1 - 3) / 2 = -1, a computed level and not the marker.
  EXPECT_EQ(clamped_levels(2, 4, v, w, 0, 1, 10), (std::vector<float>{0.3f, 0.1f}));
  EXPECT_TRUE(clamped_levels(2, 2, v, w, 0, 1, 1).empty());
  const auto lab = rgb8_to_oklab_all({{255, 255, 255}, {0, 0, 0}});
  ASSERT_EQ(lab.size(), 2u);
  EXPECT_EQ(lab[0], rgb8_to_oklab(0xFFFFFFu));
  EXPECT_EQ(lab[1], rgb8_to_oklab(0u));
  EXPECT_TRUE(rgb8_to_oklab_all({}).empty());
}

TEST(ColourText, Parsing) {
  EXPECT_EQ(parse_hex_color("#ff8000"), (Rgb{1, 128 / 255.0f, 0}));
  EXPECT_EQ(parse_hex_color("#FF8000"), parse_hex_color("#ff8000"));
  // The last text has the right length of seven bytes, but two of them form one non-ASCII letter,
  // so the digits have to be checked as well as the length.
  for (const char* bad : {"ff8000", "#ff800", "#ff80000", "#gg0000", "#-f0000", "#ff80\xc3\xa9"})
    EXPECT_FALSE(parse_hex_color(bad)) << bad;
  // A plus sign is accepted in front of a digit, so +f reads as 15; the minus sign above is
  // refused.
  EXPECT_EQ(parse_hex_color("#+f0000"), (Rgb{15 / 255.0f, 0, 0}));
  EXPECT_EQ(hex_text({10, 27, 255}), "#0a1bff");
}

GradientFill linear(std::vector<Stop> stops, Point from = {0, 0}, Point to = {10, 0}) {
  return {false, std::move(stops), from, to, std::nullopt, std::nullopt};
}

TEST(Gradients, ParsedStopsClampOffsetsAndFailOnOneColour) {
  // Finite offsets are clamped to 0 and 1, while those that are not finite become 0, infinity
  // included. The order of the list is kept here; resolve_paint() copes with stops out of order.
  const auto stops = parse_gradient_stops({{1.5f, "#ff0000"}, {-0.2f, "#00FF00"}, {NAN, "#0000ff"}, {INFINITY, "#000000"}});
  ASSERT_TRUE(stops);
  ASSERT_EQ(stops->size(), 4u);
  EXPECT_EQ((*stops)[0].offset, 1.0f);
  EXPECT_EQ((*stops)[1].offset, 0.0f);
  EXPECT_EQ((*stops)[2].offset, 0.0f);
  EXPECT_EQ((*stops)[3].offset, 0.0f);
  EXPECT_FALSE(parse_gradient_stops({{0.5f, "#ff0000"}, {0.6f, "#12345"}}));
  EXPECT_TRUE(parse_gradient_stops({})->empty());
}

TEST(Gradients, StopsEdgesAndShapes) {
  auto one = resolve_paint(linear({{0.3f, "#ff0000"}}));
  EXPECT_EQ(ramp_lookup(one, {-50, 3}), (Rgb{1, 0, 0}));
  auto two = resolve_paint(linear({{1, "#0000ff"}, {0, "#ff0000"}}));  // out of order
  EXPECT_EQ(ramp_lookup(two, {-1, 0}), (Rgb{1, 0, 0}));
  EXPECT_EQ(ramp_lookup(two, {20, 0}), (Rgb{0, 0, 1}));
  auto mid = ramp_lookup(two, {5, 0});
  EXPECT_NEAR(mid[0], 0.5f, 1e-6);
  // Two stops at 0.5 make a hard edge: just before it the colour is still nearly red, and exactly
  // on it the later stop wins.
  auto hard = resolve_paint(linear({{0, "#000000"}, {0.5f, "#ff0000"}, {0.5f, "#00ff00"}, {1, "#ffffff"}}));
  EXPECT_NEAR(ramp_lookup(hard, {4.99f, 0})[0], 1.0f, 0.01f);
  EXPECT_EQ(ramp_lookup(hard, {5, 0}), (Rgb{0, 1, 0}));
  // With from and to at the same point there is no axis to measure along, and the last stop's
  // colour is used.
  EXPECT_EQ(ramp_lookup(resolve_paint(linear({{0, "#000000"}, {1, "#ffffff"}}, {2, 2}, {2, 2})), {0, 0}), (Rgb{1, 1, 1}));
  EXPECT_TRUE(std::holds_alternative<Invalid>(resolve_paint(linear({}))));
  EXPECT_TRUE(std::holds_alternative<Invalid>(resolve_paint(linear({{0, "#000000"}, {1, "red"}}))));
  EXPECT_TRUE(std::holds_alternative<Invalid>(resolve_paint(linear({{0, "#000000"}}, {NAN, 0}))));
  EXPECT_TRUE(std::holds_alternative<Invalid>(resolve_paint(SolidFill{"#12"})));
  // Elliptic radial: half-axes 10 along x and 5 along y.
  GradientFill r{true, {{0, "#000000"}, {1, "#ffffff"}}, {0, 0}, {10, 0}, std::nullopt, Point{0, 5}};
  auto ell = resolve_paint(r);
  // Both points are halfway out, 2.5 of 5 and 5 of 10, so they share a colour. Once the side point
  // gives no second direction, the radius of 10 holds all round and (0, 5) is the halfway point.
  EXPECT_NEAR(ramp_lookup(ell, {0, 2.5f})[0], ramp_lookup(ell, {5, 0})[0], 1e-5);
  r.side = Point{20, 0};  // on the axis: stays circular
  auto circ = resolve_paint(r);
  EXPECT_NEAR(ramp_lookup(circ, {0, 5})[0], 0.5f, 1e-5);
}

TEST(PaintRecord, ToPaintAndBack) {
  struct Case {
    Rgb in;
    float r, y, b;
  } cases[] = {{{1, 0, 0}, 1, 0, 0}, {{0, 1, 0}, 0, 1, 1}, {{0, 1, 1}, 0, 0.5f, 1}, {{1, 1, 1}, 1, 1, 1}};
  for (const auto& c : cases) {
    auto p = rgb_to_ryb(c.in);
    EXPECT_FLOAT_EQ(p.red, c.r);
    EXPECT_FLOAT_EQ(p.yellow, c.y);
    EXPECT_FLOAT_EQ(p.blue, c.b);
    EXPECT_EQ(p.value, 1.0f);
  }
  for (Rgb c : {Rgb{0, 1, 0}, Rgb{0, 1, 1}}) {
    auto back = paint_to_display(rgb_to_ryb(c));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c[k], 1e-4);
  }
  auto p = rgb_to_ryb({0.2f, 0.1f, 0.1f});
  p.lightness = 0.9f;
  auto lighter = paint_to_display(p);
  EXPECT_GT(linear_to_oklab({srgb_to_linear(lighter[0]), srgb_to_linear(lighter[1]), srgb_to_linear(lighter[2])})[0], 0.5f);
  auto q = rgb_to_ryb({1, 0, 0});
  q.lightness = 0.1f;
  auto darker = paint_to_display(q);
  EXPECT_NEAR(linear_to_oklab({srgb_to_linear(darker[0]), srgb_to_linear(darker[1]), srgb_to_linear(darker[2])})[0], 0.1f,
              0.01f);
  // Pure blue is a displayable colour and keeps its whole chroma; the second colour lies outside
  // sRGB and must be scaled down.
  EXPECT_EQ(gamut_chroma_scale(rgb8_to_oklab(0x0000FF)), 1.0f);
  EXPECT_LT(gamut_chroma_scale({0.5f, 0.5f, 0.5f}), 1.0f);
}

TEST(Bands, SameColourNarrowSpreadAndTwoColours) {
  std::vector<Point> pos;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) pos.push_back({float(x), float(y)});
  std::vector<std::uint32_t> same(pos.size(), 0x336699);
  auto s = analyse_bands(pos, same, 1, 1.2f, 0.35f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->base, (Rgb8{0x33, 0x66, 0x99}));
  EXPECT_TRUE(s->bands.empty());
  EXPECT_FALSE(analyse_bands({}, same, 1, 1.2f, 0.35f));
  std::vector<std::uint32_t> near(pos.size(), 0x336699);
  // One point differs by a single step of blue; so small a spread must still count as one colour.
  near[5] = 0x336698;
  auto n = analyse_bands(pos, near, 1, 1.2f, 0.35f);
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->bands.empty());
  // Left half black, right half white: far apart in OKLab, so eight bands, the empty middle ones
  // interpolated; the base is band 0 (a tie goes to the lower band) and the loops lie over the right half.
  std::vector<std::uint32_t> halves;
  for (const auto& p : pos) halves.push_back(p[0] < 20 ? 0x000000 : 0xFFFFFF);
  auto h = analyse_bands(pos, halves, 1, 1.2f, 0.35f);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->base, (Rgb8{0, 0, 0}));
  ASSERT_FALSE(h->bands.empty());
  EXPECT_EQ(h->bands.back().colour, (Rgb8{255, 255, 255}));
  for (const auto& b : h->bands) {
    const Box box = rings_bounds(b.rings);
    // The colour edge lies near x = 20; the margin allows for loops that reach a little into the
    // black half.
    EXPECT_GT(box.min_x, 15.0f);
  }
  std::vector<melt::LoopRecord> records;
  melt::loop_records_next(h->bands, records);
  ASSERT_EQ(records.size(), h->bands.size());
  EXPECT_EQ(records.back().colour, "#ffffff");
  // Each point becomes two numbers, x and y, in the record's flat list, hence the factor of 2.
  EXPECT_EQ(records[0].loops[0].size(), h->bands[0].rings[0].size() * 2);
}

}  // namespace
}  // namespace ostrel_physics::colour
