/*
 * Feeds short text documents to the parser and checks the values, colours and object lookups read
 * from them, then checks the geometry and style helpers on hand-made curves and runs. Parsed
 * values are variants, so a wrong type makes std::get throw and fails the test. Found objects are
 * pointers into the parsed tree, which must outlive them.
 */
#include "engine/eps/import/ai_text.hpp"

#include <gtest/gtest.h>

namespace {
using namespace tindrel_eps::import;

// A failed parse gives a default TextColor, so a typing slip in a document can pass for a missing
// colour in the is_none checks.
TextColor color_of(std::string_view doc) {
  auto v = parse_text_document(doc);
  if (!v) return {};
  return text_color(std::get<TextDocDict>(v->v).at("c"));
}

TEST(TextDocument, Values) {
  auto empty = parse_text_document(" \n\t");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<TextDocDict>(empty->v).empty());

  using namespace std::string_view_literals;
  // The sv suffix keeps the length: a plain C string would end at the first zero byte. After the
  // FE FF mark, 00 41 00 62 reads as UTF-16 "Ab"; octal 351 is E9, which comes out as UTF-8 C3 A9.
  auto doc = parse_text_document("/a (\xFE\xFF\x00\x41\x00\x62) /b (\\351t\\351) /c (a(b) /d [true false /true nan 1.5e1] /a2 1 /a2 2"sv);
  ASSERT_TRUE(doc);
  const auto& d = std::get<TextDocDict>(doc->v);
  EXPECT_EQ(std::get<std::string>(d.at("a").v), "Ab");
  EXPECT_EQ(std::get<std::string>(d.at("b").v), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(std::get<std::string>(d.at("c").v), "a(b");
  const auto& arr = std::get<TextDocArray>(d.at("d").v);
  ASSERT_EQ(arr.size(), 5u);
  EXPECT_EQ(std::get<bool>(arr[0].v), true);
  EXPECT_EQ(std::get<TextDocName>(arr[2].v).text, "true");
  EXPECT_TRUE(std::isnan(std::get<double>(arr[3].v)));
  EXPECT_EQ(std::get<double>(arr[4].v), 15.0);
  EXPECT_EQ(std::get<double>(d.at("a2").v), 2.0);

  // An inner parenthesis does not nest: the string ends at the first closing one, and the one left
  // over is an error.
  EXPECT_FALSE(parse_text_document("/c (a(b))"));
  EXPECT_FALSE(parse_text_document("/x yes"));
  EXPECT_FALSE(parse_text_document("/x (abc"));
  EXPECT_FALSE(parse_text_document("1"));

  auto nested = [](int n) { return "/k " + std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
  EXPECT_TRUE(parse_text_document(nested(65)));
  EXPECT_FALSE(parse_text_document(nested(66)));
}

TEST(TextDocument, Colors) {
  // The first number of the array is not a component: c[0] comes from the second, 0.5.
  TextColor rgb = color_of("/c << /0 << /1 [1 0.5 0.25 0] /0 1 >> >>");
  EXPECT_EQ(rgb.kind, TextColor::kRgb);
  EXPECT_EQ(rgb.c[0], 0.5f);
  EXPECT_EQ(rgb.c[1], 0.25f);
  TextColor grey = color_of("/c << /0 << /1 [1 0.3] /0 0 >> >>");
  EXPECT_EQ(grey.kind, TextColor::kGray);
  // Grey is stored inverted: 1 - 0.3 = 0.7.
  EXPECT_FLOAT_EQ(grey.c[0], 0.7f);
  TextColor cmyk = color_of("/c << /0 << /1 [1 0 1 0 0] /0 2 >> >>");
  EXPECT_EQ(cmyk.kind, TextColor::kCmyk);
  EXPECT_EQ(cmyk.c[1], 1.0f);
  // Kind 2 needs five numbers, one more than given here.
  EXPECT_TRUE(color_of("/c << /0 << /1 [1 0 1 0] /0 2 >> >>").is_none());
  EXPECT_TRUE(color_of("/c << /0 << /0 1 >> >>").is_none());
}

TEST(TextDocument, FindsObjectsOfAClass) {
  auto doc = parse_text_document("/t << /99 /F /1 << /99 /F >> /2 << /99 /Fx >> /3 << /99 (F) >> >>");
  ASSERT_TRUE(doc);
  std::vector<const TextDocValue*> found;
  find_text_objects(*doc, 'F', found);
  ASSERT_EQ(found.size(), 2u);
  const auto& outer = std::get<TextDocDict>(doc->v).at("t");
  // Compares addresses, not contents: the outer object comes first, and the search still goes on
  // inside it.
  EXPECT_EQ(found[0], &outer);
  EXPECT_EQ(found[1], &std::get<TextDocDict>(outer.v).at("1"));
  EXPECT_EQ(first_text_object(*doc), &outer);
}

TEST(TextGeometry, PathsPositionsAndStyles) {
  using ai::AiCubic;
  std::vector<AiCubic> one = {{{8191.5, 8191.5}, {8224.5, 8191.5}, {8258.5, 8191.5}, {8291.5, 8191.5}}};
  auto p = ai::points_to_path_data(one, 0, 0, {});
  ASSERT_EQ(p.subpaths.size(), 1u);
  EXPECT_FALSE(p.subpaths[0].closed);
  EXPECT_EQ(p.subpaths[0].anchors.front().point, (tindrel_geom::Point{0, 0}));
  EXPECT_EQ(p.subpaths[0].anchors.back().point, (tindrel_geom::Point{100, 0}));
  auto flipped = ai::points_to_path_data(one, 0, 792, {});
  EXPECT_EQ(flipped.subpaths[0].anchors.front().point, (tindrel_geom::Point{0, 792}));
  // The end misses the start by 0.0005 on each axis and still counts as closed.
  std::vector<AiCubic> loop = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{0, 10}, {0, 5}, {0, 2}, {0.0005, 0.0005}}};
  EXPECT_TRUE(ai::points_to_path_data(loop, 0, 0, {}).subpaths[0].closed);

  std::vector<AiCubic> two = {{{0, 0}, {10.0 / 3, 0}, {20.0 / 3, 0}, {10, 0}}, {{10, 0}, {20, 0}, {30, 0}, {40, 0}}};
  // The pieces are 10 and 30 long. Position 1.5 is halfway along the second, so (10 + 15) / 40 =
  // 0.625.
  EXPECT_NEAR(ai::path_position_fraction(two, 1.5), 0.625, 1e-3);
  EXPECT_DOUBLE_EQ(ai::path_position_fraction(two, 2), 1.0);
  EXPECT_DOUBLE_EQ(ai::path_position_fraction(two, -1), 0.0);
  // A path of no length gives 0 rather than dividing by zero.
  EXPECT_DOUBLE_EQ(ai::path_position_fraction({{{1, 1}, {1, 1}, {1, 1}, {1, 1}}}, 0.5), 0.0);

  ai::TextStyleRun run;
  run.size = 10;
  run.h_factor = 0.8;
  run.stroke_width = 0.5;
  auto plain = ai::run_char_style(run, 2, std::nullopt);
  EXPECT_EQ(plain.font_style, "Regular");
  EXPECT_EQ(plain.size, 20);
  EXPECT_EQ(plain.h_scale, 80);
  // Without a stroke colour the run's width of 0.5 is dropped; with one, below, it scales to 0.5 *
  // 2 = 1.
  EXPECT_EQ(plain.stroke_width, 0);
  EXPECT_FALSE(plain.leading);
  run.stroke_color.kind = TextColor::kGray;
  run.has_leading = true;
  run.leading = 12;
  auto stroked = ai::run_char_style(run, 2, 3.0);
  EXPECT_EQ(stroked.stroke_width, 1);
  EXPECT_EQ(stroked.leading, 24);
  EXPECT_TRUE(std::holds_alternative<tindrel_color::SolidPaint>(stroked.stroke));
  // A stroke of width 0 is the thinnest line, as on paths: a hairline, not a width that draws nothing.
  run.stroke_width = 0;
  EXPECT_EQ(ai::run_char_style(run, 2, 3.0).stroke_width, 0.1);
}

}  // namespace
