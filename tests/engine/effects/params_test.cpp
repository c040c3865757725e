/*
 * Checks how effect parameters, stored as loosely typed JSON, become numbers, flags, joins,
 * colours and curve points. The param readers do not report bad input: they return the caller's
 * fallback or a fixed one. The colour object reader is strict and returns an error text, which
 * param_color then turns into its default. Curve points pass through several steps, tested one by
 * one and then together: split the text or array, parse the pairs, scale them to 0..1, then sort
 * and filter.
 */
#include "engine/effects/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/common/ill_formed_utf8.hpp"

namespace te = tindrel_effects;
using tindrel_color::Color;
using tl::json::Value;

namespace {
// Wraps a value as the sole parameter "p", the key that the number and flag tests read.
Value one(Value v) { return Value::object({{"p", std::move(v)}}); }
}  // namespace

TEST(ParamF64, ValuesOfEachKind) {
  EXPECT_EQ(te::param_f64(one(Value(3)), "p", 10), 3.0);
  EXPECT_EQ(te::param_f64(one(Value(-4)), "p", 10), -4.0);
  EXPECT_EQ(te::param_f64(one(Value(std::uint64_t{7})), "p", 10), 7.0);
  // Booleans count as 1 and 0. Null, arrays and objects have no number and give the fallback, 10
  // here, which no readable value in this test equals.
  EXPECT_EQ(te::param_f64(one(Value(true)), "p", 10), 1.0);
  EXPECT_EQ(te::param_f64(one(Value(false)), "p", 10), 0.0);
  EXPECT_EQ(te::param_f64(one(Value()), "p", 10), 10.0);
  EXPECT_EQ(te::param_f64(one(Value::array({Value(5)})), "p", 10), 10.0);
  EXPECT_EQ(te::param_f64(one(Value::object()), "p", 10), 10.0);
  EXPECT_EQ(te::param_f64(one(Value(3)), "q", 10), 10.0);
  // Parameters that are not an object at all behave like a missing key.
  EXPECT_EQ(te::param_f64(Value(3), "p", 10), 10.0);
  // An infinite number is replaced by the fallback, so it does not reach the effect's arithmetic.
  EXPECT_EQ(te::param_f64(one(Value(HUGE_VAL)), "p", 10), 10.0);
}

TEST(ParamF64, Texts) {
  // Outer spaces, Unicode ones included, are trimmed; then the leading run of number characters
  // must parse as a whole. "-3.5e2mm" gives "-3.5e2", so -350, and "1,5" stops at the comma and
  // gives 1. "1-2" is all number characters but no number, so it falls back to 10. Overflow
  // ("1e400") falls back too, while underflow ("1e-400") gives 0.
  const std::vector<std::pair<std::string, double>> rows{
      {"12px", 12},   {" 7 ", 7},      {"-3.5e2mm", -350}, {"1,5", 1},   {".5", 0.5},     {"+7", 7},
      {"1e3", 1000},  {"50%", 50},     {"-.5", -0.5},      {"3 4", 3},   {"\u00a012\u2003", 12},
      {"1-2", 10},    {"e5", 10},      {"px12", 10},       {"1e", 10},   {"1e400", 10},   {"+", 10},
      {"abc", 10},    {"", 10},        {"NaN", 10},        {"inf", 10},  {"1e5e5", 10},   {".", 10},
      {"+-5", 10},    {"1e-400", 0},   {"5.", 5},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(te::param_f64(one(Value(text)), "p", 10), want) << text;
}

TEST(NumericPrefix, StopsAtFirstOtherCharacter) {
  EXPECT_EQ(te::numeric_prefix(""), "");
  EXPECT_EQ(te::numeric_prefix("px"), "");
  EXPECT_EQ(te::numeric_prefix("-12.5e-3mm"), "-12.5e-3");
  // The prefix is cut by character alone, without regard to number syntax. "1e5e5" comes back
  // whole, and param_f64 rejects it afterwards.
  EXPECT_EQ(te::numeric_prefix("1e5e5"), "1e5e5");
  EXPECT_EQ(te::numeric_prefix("3 4"), "3");
}

TEST(ParamBool, NumbersAndTexts) {
  // A number other than 0 means true, fractions and negatives included.
  EXPECT_FALSE(te::param_bool(one(Value(0)), "p", false));
  EXPECT_TRUE(te::param_bool(one(Value(0.5)), "p", false));
  EXPECT_TRUE(te::param_bool(one(Value(-1)), "p", false));
  EXPECT_TRUE(te::param_bool(one(Value(true)), "p", false));
  // The word "true" is not understood as a flag, so it does not switch on a parameter whose
  // fallback is false.
  EXPECT_FALSE(te::param_bool(one(Value("true")), "p", false));
  EXPECT_TRUE(te::param_bool(one(Value()), "p", true));
}

// Points are smooth unless the text is "corner" in any mix of cases. A longer word, an empty text,
// a number or a missing key all mean smooth.
TEST(ParamPointsSmooth, OnlySixByteCorner) {
  auto pts = [](Value v) { return te::param_points_smooth(Value::object({{"points", std::move(v)}})); };
  EXPECT_FALSE(pts(Value("corner")));
  EXPECT_FALSE(pts(Value("CORNER")));
  EXPECT_FALSE(pts(Value("Corner")));
  EXPECT_TRUE(pts(Value("corners")));
  EXPECT_TRUE(pts(Value("smooth")));
  EXPECT_TRUE(pts(Value("")));
  EXPECT_TRUE(pts(Value(0)));
  EXPECT_TRUE(te::param_points_smooth(Value::object()));
}

// Whole words are matched without regard to case, so "rounded" is not "round". Whatever is not
// recognised becomes a miter join.
TEST(ParamJoin, Words) {
  auto join = [](Value v) { return te::param_join(Value::object({{"joins", std::move(v)}}), "joins"); };
  EXPECT_EQ(join(Value("Round")), te::JoinKind::Round);
  EXPECT_EQ(join(Value("BEVEL")), te::JoinKind::Bevel);
  EXPECT_EQ(join(Value("miter")), te::JoinKind::Miter);
  EXPECT_EQ(join(Value("rounded")), te::JoinKind::Miter);
  EXPECT_EQ(join(Value("")), te::JoinKind::Miter);
  EXPECT_EQ(join(Value(2)), te::JoinKind::Miter);
  EXPECT_EQ(te::param_join(Value::object(), "joins"), te::JoinKind::Miter);
}

TEST(ColorObject, Variants) {
  auto rd = [](const char* text) { return te::read_color_object(*tl::json::parse(text)); };
  EXPECT_EQ(*rd(R"({"model": "rgb", "r": 1, "g": 0.5, "b": 0})"), Color::rgb(1, 0.5f, 0));
  // The model may come after the components, so the reader cannot rely on seeing it first.
  EXPECT_EQ(*rd(R"({"r": 1, "g": 0.5, "b": 0, "model": "rgb"})"), Color::rgb(1, 0.5f, 0));
  EXPECT_EQ(*rd(R"({"model": "cmyk", "c": 0, "m": 0, "y": 0, "k": 1})"), Color::cmyk(0, 0, 0, 1));
  // Gray takes its value from "k". Fields the model does not use are skipped, nested objects
  // included, and out-of-range components are kept without clamping, as the rgb row with 2 and -1
  // shows.
  EXPECT_EQ(*rd(R"({"model": "gray", "k": 0.2, "r": 1})"), Color::gray(0.2f));
  EXPECT_EQ(*rd(R"({"model": "lab", "l": 50, "a": 20, "b": -30})"), Color::lab(50, 20, -30));
  EXPECT_EQ(*rd(R"({"model": "rgb", "r": 2, "g": -1, "b": 0})"), Color::rgb(2, -1, 0));
  EXPECT_EQ(*rd(R"({"model": "rgb", "r": 0.1, "g": 0.2, "b": 0.3, "alpha": 0.5, "note": {"x": [1]}})"),
            Color::rgb(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(*te::params::visit_tagged_color(*tl::json::parse(R"({"model": "gray", "k": 0.5})")), Color::gray(0.5f));
}

TEST(ColorObject, Errors) {
  // Returns the error text, which is compared word for word, so rewording a message breaks this
  // test.
  auto err = [](const char* text) { return te::read_color_object(*tl::json::parse(text)).error(); };
  EXPECT_EQ(err(R"({"model": "rgb", "r": 1, "g": 0})"), "missing field `b`");
  EXPECT_EQ(err(R"({"model": "Rgb", "r": 1, "g": 0, "b": 0})"),
            "unknown variant `Rgb`, expected one of `rgb`, `cmyk`, `gray`, `lab`");
  EXPECT_EQ(err(R"({"r": 1, "g": 0, "b": 0})"), "missing field `model`");
  EXPECT_EQ(err(R"({"model": 2})"), "invalid type: integer `2`, expected variant identifier");
  // Components must be JSON numbers: the text "1" is refused here, though param_f64 would read it
  // as 1.
  EXPECT_EQ(err(R"({"model": "rgb", "r": "1", "g": 0, "b": 0})"), "invalid type: string \"1\", expected f32");
  // The result is the zero-based position in the order rgb, cmyk, gray, lab.
  EXPECT_EQ(te::color_model_from_value(Value("lab")).value(), 3);
  EXPECT_EQ(te::color_model_from_value(Value(1)).error(), "invalid type: integer `1`, expected variant identifier");
}

TEST(ParamColor, Forms) {
  // This default differs from every colour a valid value gives below, so a fallback cannot pass
  // for a successful read.
  const Color def = Color::rgb(1, 1, 0);
  auto col = [&](Value v) { return te::param_color(Value::object({{"color", std::move(v)}}), def); };
  EXPECT_EQ(te::param_color(Value::object(), def), def);
  EXPECT_EQ(col(Value("#ff0000")), Color::rgb(1, 0, 0));
  EXPECT_EQ(col(Value("not a colour")), def);
  // An array needs at least three entries. The first three become r, g and b, an entry that is not
  // a number counts as 0, and further ones are ignored; with two entries the default is used.
  EXPECT_EQ(col(Value::array({Value(0.25), Value("x"), Value(1), Value(9)})), Color::rgb(0.25f, 0, 1));
  EXPECT_EQ(col(Value::array({Value(0.25), Value(1)})), def);
  EXPECT_EQ(col(*tl::json::parse(R"({"model": "gray", "k": 1})")), Color::gray(1));
  // "grey" is an unknown model. The error from the object reader is dropped and the default
  // returned.
  EXPECT_EQ(col(*tl::json::parse(R"({"model": "grey", "k": 1})")), def);
  EXPECT_EQ(col(Value()), def);
  EXPECT_EQ(col(Value(true)), def);
  EXPECT_EQ(col(Value(3)), def);
}

TEST(CurvePoints, FromText) {
  // Semicolons and spaces both separate points, and a run of them counts as one separator, so no
  // empty points arise.
  EXPECT_EQ(te::curve_points_from_text("0,0; 128,140  255,255").size(), 3u);
  EXPECT_EQ(te::curve_points_from_text("0,0;;1,1").size(), 2u);
  // A token that is not a pair is skipped and the rest are still read. "1,2,3" is a single token
  // and gives no point.
  EXPECT_EQ(te::curve_points_from_text("a,b 3,4"), (std::vector<te::CurvePointF64>{{3, 4}}));
  EXPECT_TRUE(te::curve_points_from_text("1,2,3").empty());
  // Infinity and NaN are accepted at this stage, in either case. NaN does not equal itself, hence
  // isnan in place of a comparison.
  const auto inf = te::curve_points_from_text("INF,nan");
  ASSERT_EQ(inf.size(), 1u);
  EXPECT_TRUE(std::isinf(inf[0].x));
  EXPECT_TRUE(std::isnan(inf[0].y));
}

// An ill-formed sequence is no separator (an overlong ';' or space splits nothing): the token holding
// it is no point.
TEST(CurvePoints, IllFormedUtf8SeparatesNothing) {
  for (const auto& row : tl_test::kIllFormedUtf8)
    EXPECT_TRUE(te::curve_points_from_text("0,0" + std::string(row.bytes) + "1,1").empty()) << row.what;
}

// Calls the pair parser directly, because the text splitter would break " 1.5 , -2 " at its inner
// spaces first. Each side must be a complete number, so "1px" fails here although param_f64 would
// take it as 1.
TEST(CurvePoints, ParsePointPair) {
  struct Row {
    const char* text;
    std::optional<te::CurvePointF64> point;
  };
  const Row rows[] = {
      {" 1.5 , -2 ", te::CurvePointF64{1.5, -2}},
      {"3,4", te::CurvePointF64{3, 4}},
      {"1,2,3", std::nullopt},  // the right side "2,3" does not parse
      {"12", std::nullopt},
      {",1", std::nullopt},
      {"1px,2", std::nullopt},
      {"-Infinity, INF", te::CurvePointF64{-HUGE_VAL, HUGE_VAL}},
  };
  for (const auto& r : rows) EXPECT_EQ(te::parse_point_pair(r.text), r.point) << r.text;
}

TEST(CurvePoints, FromArrayAndUnit) {
  const auto arr = *tl::json::parse(R"([[0,0],[10],["5",5],[255,255,9]])");
  // An entry needs two numbers: [10] is too short and ["5",5] starts with a text, so both are
  // dropped. A third value is ignored.
  EXPECT_EQ(te::curve_points_from_array(*arr.as_array()), (std::vector<te::CurvePointF64>{{0, 0}, {255, 255}}));
  // Divides by 255 and clamps to 0..1: -20 becomes 0, 300 becomes 1, 127.5 becomes 0.5 and 51
  // becomes 0.2.
  const auto unit = te::curve_points_to_unit({{-20, 300}, {127.5, 51}});
  EXPECT_EQ(unit, (std::vector<te::CurvePoint>{{0, 1}, {0.5f, 0.2f}}));
}

TEST(CurvePoints, ReadSortsDropsAndFallsBack) {
  auto rd = [](Value v) { return te::read_curve_points(Value::object({{"points", std::move(v)}})); };
  // The points come back in order of x, without the NaN one and with one point at x = 0.
  EXPECT_EQ(rd(Value("255,255 0,0 0,128 nan,3")), (std::vector<te::CurvePoint>{{0, 0}, {1, 1}}));
  // A single point makes no curve, so the straight line from (0, 0) to (1, 1) takes its place, as
  // it does for a value that is neither text nor array.
  EXPECT_EQ(rd(Value("128,0")), (std::vector<te::CurvePoint>{{0, 0}, {1, 1}}));
  EXPECT_EQ(rd(Value(5)), (std::vector<te::CurvePoint>{{0, 0}, {1, 1}}));
  EXPECT_EQ(rd(Value("0,0 51,102 255,255")).size(), 3u);
}
