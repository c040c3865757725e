// One table: type, form, input JSON -> value dump | exact error.
#include "engine/doc/records.hpp"
#include "engine/doc/read_frame.hpp"
#include "tests/common/ill_formed_utf8.hpp"
#include "tests/engine/doc/read_cases.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tindrel_doc;
using namespace tindrel_doc::json_read;

namespace {

// A record with defaults, optional and required fields, used to exercise the frame itself.
struct Probe {
  // Stays 7 when the input leaves it out, as {"id":"a","scale":null} shows in the table.
  std::uint32_t count = 7;
  std::optional<double> scale;
  std::string id;
  std::vector<double> list;
  [[maybe_unused]] friend bool operator==(const Probe&, const Probe&) = default;
};

// An optional field that keeps its place in the array form.
struct Slot {
  bool on = false;
  std::optional<std::uint64_t> merge;
};

// An enumeration without variants.
enum class Nothing : std::uint8_t {};

}  // namespace

// The readers find an enumeration's spellings through this specialisation. An empty list still has
// to give a sensible message: "there are no variants" in place of a list of choices.
template <>
struct tindrel_doc::json_read::Enum<Nothing> {
  static constexpr std::array<std::string_view, 0> names{};
};

// The record's entry for the frame: its name goes into messages such as "expected struct Slot with
// 2 elements", and the order of fields is the order of the array form.
template <>
struct tindrel_doc::json_read::Record<Slot> {
  static constexpr const char* name = "Slot";
  static constexpr auto fields = std::tuple{req("on", &Slot::on), opt_pos("merge", &Slot::merge)};
};

// Each field has its own rule for absence. def keeps the member's initial value, opt leaves it
// empty, and req fails. In an array the fields are taken in this order: [1] gives count, passes
// over scale, and fails at id with length 2, the number of fields before it.
template <>
struct tindrel_doc::json_read::Record<Probe> {
  static constexpr const char* name = "Probe";
  static constexpr auto fields = std::tuple{def("count", &Probe::count), opt("scale", &Probe::scale),
                                            req("id", &Probe::id), def("list", &Probe::list)};
};

namespace {

using read_cases::as;
using read_cases::In;
using read_cases::Row;

// All 16 names in the order the message lists them, since the error text is compared whole. Adding
// or moving a blend mode changes the message, and this string has to follow.
const std::string kBlendNames =
    "one of `Normal`, `Darken`, `Multiply`, `ColorBurn`, `Lighten`, `Screen`, `ColorDodge`, `Overlay`, `SoftLight`, "
    "`HardLight`, `Difference`, `Exclusion`, `Hue`, `Saturation`, `Color`, `Luminosity`";

}  // namespace

// Exact messages are the subject here, so a change of wording or of the order of checks breaks
// rows. A union's tag is checked before its body: {"kind":"bogus","size":"x"} reports the unknown
// variant, not the bad size. With several fields missing, the first in record order is named, so
// {} read as a Point reports x.
TEST(ReadFrame, CaseTable) {
  // The same JSON can give different results in the two forms. The buffered one takes {"Round":{}}
  // as Round, an error in a tree, and lets a tag be a number, as with kind 1 for superscript.
  // Messages differ as well: three elements for a Point give "expected fewer elements in array"
  // from a tree and "expected 2 elements in sequence" from a buffer.
  const auto T = In::Tree, B = In::Buffered;
  // Whole numbers are told from floating point ones by how they are written, so 3.0 is refused as
  // a u32 while 3 is accepted as an f64. Range comes next: 4294967296 is one past the largest u32.
  // Keys the record does not know are skipped, even when repeated, whereas a repeated known key
  // fails even if its first value was null. A default covers a missing list, not a null one.
  read_cases::run({
      // Enumerations named by a string or a one-key object.
      {"LineJoin", as<LineJoin>(), T, R"({"Round":0})", "ERR invalid type: integer `0`, expected unit"},
      {"LineJoin", as<LineJoin>(), T, R"({"Round":null})", R"("Round")"},
      {"LineJoin", as<LineJoin>(), T, R"({"Round":{}})", "ERR invalid type: map, expected unit"},
      {"LineJoin", as<LineJoin>(), B, R"({"Round":{}})", R"("Round")"},
      {"LineJoin", as<LineJoin>(), T, R"({})", "ERR invalid value: map, expected map with a single key"},
      {"LineJoin", as<LineJoin>(), T, R"({"Round":null,"Bevel":null})",
       "ERR invalid value: map, expected map with a single key"},
      {"LineJoin", as<LineJoin>(), B, "1", "ERR invalid type: integer `1`, expected string or map"},
      {"LineJoin", as<LineJoin>(), T, R"("round")", "ERR unknown variant `round`, expected one of `Miter`, `Round`, `Bevel`"},
      {"BlendMode", as<BlendMode>(), T, R"("Dissolve")", "ERR unknown variant `Dissolve`, expected " + kBlendNames},
      {"BlendMode", as<BlendMode>(), T, R"("Luminosity")", R"("Luminosity")"},
      {"CornerKind", as<tindrel_geom::corners::CornerKind>(), T, R"("invertedRound")", R"("invertedRound")"},
      // Scalars.
      {"u32", as<std::uint32_t>(), T, "1.0", "ERR invalid type: floating point `1.0`, expected u32"},
      {"u32", as<std::uint32_t>(), T, "3.0", "ERR invalid type: floating point `3.0`, expected u32"},
      {"u32", as<std::uint32_t>(), T, "-1", "ERR invalid value: integer `-1`, expected u32"},
      {"u32", as<std::uint32_t>(), T, "4294967296", "ERR invalid value: integer `4294967296`, expected u32"},
      {"u8", as<std::uint8_t>(), B, "256", "ERR invalid value: integer `256`, expected u8"},
      {"f64", as<double>(), T, "3", "3.0"},
      // A finite value past the float range narrows to infinity, dumped as 1e39 so that it reads back.
      {"f32", as<float>(), T, "1e39", "1e39"},
      {"f32", as<float>(), B, "-1e39", "-1e39"},
      {"f32", as<float>(), T, "3.4028234663852886e38", "3.4028235e38"},
      // Past the largest float but rounding to it: read as it (its own shortest text included); from
      // half a step above it, infinity.
      {"f32", as<float>(), T, "3.4028235e38", "3.4028235e38"},
      {"f32", as<float>(), B, "-3.4028235677973362e38", "-3.4028235e38"},
      {"f32", as<float>(), T, "3.4028235677973366e38", "1e39"},
      {"Nothing", as<Nothing>(), T, R"("x")", "ERR unknown variant `x`, there are no variants"},
      {"f64", as<double>(), T, R"("3")", R"(ERR invalid type: string "3", expected f64)"},
      {"f64", as<double>(), T, "1e20", "ERR-none"},
      {"bool", as<bool>(), T, "null", "ERR invalid type: null, expected a boolean"},
      {"string", as<std::string>(), T, "[]", "ERR invalid type: sequence, expected a string"},
      {"string", as<std::string>(), T, R"({"a":1})", "ERR invalid type: map, expected a string"},
      {"string", as<std::string>(), T, "true", "ERR invalid type: boolean `true`, expected a string"},
      // Every control character is escaped in a found string (C0, DEL, C1); a no-break space is not.
      {"bool", as<bool>(), T, R"("a\u0001\u007f\u0085\u009f\u00a0b")",
       "ERR invalid type: string \"a\\u{1}\\u{7f}\\u{85}\\u{9f}\xC2\xA0" "b\", expected a boolean"},
      // NUL is \0; format characters and the line and paragraph separators have no visible form and
      // are escaped too; the characters beside them are not.
      {"bool", as<bool>(), T, R"("a\u0000b")", R"(ERR invalid type: string "a\0b", expected a boolean)"},
      {"bool", as<bool>(), B, R"("\u00ad\u200b\u2028\u2029\ufeff\u00ac\u00ae")",
       "ERR invalid type: string \"\\u{ad}\\u{200b}\\u{2028}\\u{2029}\\u{feff}\xC2\xAC\xC2\xAE\", expected a boolean"},
      {"bool", as<bool>(), T, R"("\ud834\udd73\udb40\udc01\ud834\udd72")",
       "ERR invalid type: string \"\\u{1d173}\\u{e0001}\xF0\x9D\x85\xB2\", expected a boolean"},
      // Point, Vec2, Rect, Affine.
      {"Point", as<tindrel_geom::Point>(), T, "[5]", "ERR invalid length 1, expected struct Point with 2 elements"},
      {"Point", as<tindrel_geom::Point>(), T, "[]", "ERR invalid length 0, expected struct Point with 2 elements"},
      {"Point", as<tindrel_geom::Point>(), T, "[1, 2]", R"({"x":1.0,"y":2.0})"},
      {"Point", as<tindrel_geom::Point>(), T, R"({"y":2,"z":{"deep":[1,{"x":9}]},"x":1})", R"({"x":1.0,"y":2.0})"},
      {"Point", as<tindrel_geom::Point>(), T, "[1, 2, 3]", "ERR invalid length 3, expected fewer elements in array"},
      {"Point", as<tindrel_geom::Point>(), B, "[1, 2, 3]", "ERR invalid length 3, expected 2 elements in sequence"},
      {"Point", as<tindrel_geom::Point>(), T, R"({"x":1})", "ERR missing field `y`"},
      {"Point", as<tindrel_geom::Point>(), T, R"({})", "ERR missing field `x`"},
      {"Point", as<tindrel_geom::Point>(), T, R"({"x":"a"})", R"(ERR invalid type: string "a", expected f64)"},
      {"Point", as<tindrel_geom::Point>(), T, "7", "ERR invalid type: integer `7`, expected struct Point"},
      {"Vec2", as<Vec2>(), T, "[]", "ERR invalid length 0, expected struct Vec2 with 2 elements"},
      {"Rect", as<tindrel_geom::Rect>(), T, "[10, 5, 0, 0]", R"({"x0":10.0,"y0":5.0,"x1":0.0,"y1":0.0})"},
      {"Rect", as<tindrel_geom::Rect>(), T, "[0, 0, 10]", "ERR invalid length 3, expected struct Rect with 4 elements"},
      {"Rect", as<tindrel_geom::Rect>(), T, R"({"x0":0,"y0":0,"x1":1})", "ERR missing field `y1`"},
      {"Affine", as<tindrel_geom::Affine>(), T, "[1, 0, 0, 1, 0]", "ERR invalid length 5, expected an array of length 6"},
      {"Affine", as<tindrel_geom::Affine>(), T, "[1, 0, 0, 1, 0, 0, 0]",
       "ERR invalid length 7, expected fewer elements in array"},
      {"Affine", as<tindrel_geom::Affine>(), T, "[1, 0, 0, 1, 0, null]", "ERR invalid type: null, expected f64"},
      {"Affine", as<tindrel_geom::Affine>(), T, R"({"a":1})", "ERR invalid type: map, expected an array of length 6"},
      {"Affine", as<tindrel_geom::Affine>(), T, "[2, 0, 0, 2, 5, 6]", "[2.0,0.0,0.0,2.0,5.0,6.0]"},
      // The frame itself: defaults, optional fields, duplicates, lists.
      // A field given twice is refused from text too: the tree keeps both members.
      {"Probe", as<Probe>(), T, R"({"id":"a","id":"b"})", "ERR duplicate field `id`"},
      {"Probe", as<Probe>(), B, R"({"id":"a","count":1,"id":"a"})", "ERR duplicate field `id`"},
      {"Probe", as<Probe>(), T, R"({"id":"a","other":1,"other":[2]})", R"({"count":7,"scale":null,"id":"a","list":[]})"},
      {"Probe", as<Probe>(), T, R"({"id":"a","scale":null,"scale":2})", "ERR duplicate field `scale`"},
      {"Point", as<tindrel_geom::Point>(), T, R"({"x":1,"y":2,"x":3})", "ERR duplicate field `x`"},
      {"Probe", as<Probe>(), T, R"(["x"])", "ERR invalid type: string \"x\", expected u32"},
      {"Probe", as<Probe>(), T, R"([1])", "ERR invalid length 2, expected struct Probe with 4 elements"},
      {"Probe", as<Probe>(), T, R"([1, null, "z"])", R"({"count":1,"scale":null,"id":"z","list":[]})"},
      {"Probe", as<Probe>(), T, R"({"count":2.5})", "ERR invalid type: floating point `2.5`, expected u32"},
      {"Probe", as<Probe>(), T, R"({"id":"a","list":null})", "ERR invalid type: null, expected a sequence"},
      {"Probe", as<Probe>(), T, R"({"id":"a","scale":null})", R"({"count":7,"scale":null,"id":"a","list":[]})"},
      {"Probe", as<Probe>(), T, R"({"id":"a","list":[1,"x"]})", R"(ERR invalid type: string "x", expected f64)"},
      // An internally tagged union: tag anywhere, numeric tags only when buffered.
      {"CharPosition", as<CharPosition>(), T, R"({"size":0.5,"position":0.3,"kind":"superscript"})",
       R"({"kind":"superscript","size":0.5,"position":0.3})"},
      {"CharPosition", as<CharPosition>(), T, R"({"kind":1,"size":1,"position":2})",
       "ERR invalid type: integer `1`, expected variant identifier"},
      {"CharPosition", as<CharPosition>(), B, R"({"kind":1,"size":1,"position":2})",
       R"({"kind":"superscript","size":1.0,"position":2.0})"},
      {"CharPosition", as<CharPosition>(), B, R"({"kind":3})", "ERR invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"CharPosition", as<CharPosition>(), B, R"({"kind":-1})", "ERR invalid type: integer `-1`, expected variant identifier"},
      {"CharPosition", as<CharPosition>(), T, R"({"kind":0.5})",
       "ERR invalid type: floating point `0.5`, expected variant identifier"},
      {"CharPosition", as<CharPosition>(), T, R"({"size":1})", "ERR missing field `kind`"},
      {"CharPosition", as<CharPosition>(), T, R"([])", "ERR missing field `kind`"},
      {"CharPosition", as<CharPosition>(), T, R"({"kind":"bogus","size":"x"})",
       "ERR unknown variant `bogus`, expected one of `normal`, `superscript`, `subscript`"},
      {"CharPosition", as<CharPosition>(), T, R"({"kind":"normal","extra":1})", R"({"kind":"normal"})"},
      {"CharPosition", as<CharPosition>(), T, R"(["normal", 1])", "ERR invalid length 1, expected 0 elements in sequence"},
      {"CharPosition", as<CharPosition>(), T, R"(["subscript", 1, 2])", R"({"kind":"subscript","size":1.0,"position":2.0})"},
      {"CharPosition", as<CharPosition>(), T, R"(["subscript", 1, 2, 3])",
       "ERR invalid length 3, expected 2 elements in sequence"},
      {"CharPosition", as<CharPosition>(), T, "true",
       "ERR invalid type: boolean `true`, expected internally tagged enum CharPosition"},
  });
}

// An optional field that keeps its place: left out of an object it holds nothing; an array must
// still give it.
// Trimming takes only real white space: an overlong space or a stray 0x85 at either end stays.
TEST(ReadFrame, TrimKeepsIllFormedBytes) {
  // A no-break space in front and a line separator behind are white space as well, although each
  // takes more than one byte in UTF-8.
  EXPECT_EQ(trim_white_space("\xC2\xA0 x\t\xE2\x80\xA8"), "x");
  // The same bytes go on both ends, so trimming is tested from the left and from the right. The
  // plain spaces outside them must go, which shows that trimming did run and stopped where the
  // ill-formed bytes begin.
  for (const auto& row : tl_test::kIllFormedUtf8) {
    const std::string text = std::string(row.bytes) + "x" + std::string(row.bytes);
    EXPECT_EQ(trim_white_space(" " + text + " "), text) << row.what;
  }
}

// Compare scale in Probe, which an array may pass over when it ends early: [1] failed there at id,
// not at scale. Here [true] fails at merge itself, with length 1 for the one element given.
TEST(ReadFrame, PositionalOptionalField) {
  const auto T = In::Tree;
  read_cases::run({
      {"Slot", as<Slot>(), T, R"({"on":true})", R"({"on":true,"merge":null})"},
      {"Slot", as<Slot>(), T, R"([true,null])", R"({"on":true,"merge":null})"},
      {"Slot", as<Slot>(), T, R"([true,3])", R"({"on":true,"merge":3})"},
      {"Slot", as<Slot>(), T, R"([true])", "ERR invalid length 1, expected struct Slot with 2 elements"},
  });
}

TEST(ReadFrame, FloatTextInMessages) {
  struct Row { const char* in; const char* want; };
  for (const Row& r : {Row{"2.0", "floating point `2.0`"}, Row{"1.5", "floating point `1.5`"},
                       Row{"1e20", "floating point `1e20`"}}) {
    auto tree = parse_tree(r.in);
    // A whole value keeps its .0 in the message, which tells 2.0 from the integer 2; a large one
    // is written with an exponent.
    EXPECT_EQ(unexpected(*tree), r.want);
  }
  // Two choices are joined by "or"; with three the list opens with "one of", as in the LineJoin
  // messages.
  EXPECT_EQ(alternatives({"a"}), "`a`");
  EXPECT_EQ(alternatives({"a", "b"}), "`a` or `b`");
}

TEST(ReadFrame, DepthLimitOnHostileNesting) {
  // The brackets balance, so the nesting is the only thing to object to. The parser has to stop
  // with an error: following 100000 levels by recursion could use up the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto tree = parse_tree(deep);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, kDepthMessage);
  // A limit set too low would refuse ordinary documents; 100 levels must still parse.
  const std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_tree(ok));
}

// Enumerations: exact spellings, one-key objects ({} only in a union body), variants with data.
TEST(ReadFrame, EnumerationsAndVariantsWithData) {
  const auto T = In::Tree, B = In::Buffered;
  // Three shapes of variant appear here. A bare one such as "Miter" carries nothing, steps carries
  // one value, and shrinkText carries a record of its own; giving the name alone for the last two
  // fails with a message that says which shape was expected. The record may be empty, and
  // minPercent is then 50. As an array it is taken in the buffered form only, where [70] gives 70
  // and [70,1] is one element too many.
  read_cases::run({
      {"LineJoin", as<LineJoin>(), T, R"("Miter")", R"("Miter")"},
      {"LineJoin", as<LineJoin>(), T, R"("miter")", "ERR unknown variant `miter`, expected one of `Miter`, `Round`, `Bevel`"},
      {"LineCap", as<LineCap>(), T, R"("round")", "ERR unknown variant `round`, expected one of `Butt`, `Round`, `Square`"},
      {"LineJoin", as<LineJoin>(), T, R"({"Bevel":null})", R"("Bevel")"},
      {"LineJoin", as<LineJoin>(), B, R"({"Bevel":{}})", R"("Bevel")"},
      {"LineJoin", as<LineJoin>(), T, R"({"Bevel":{}})", "ERR invalid type: map, expected unit"},
      {"LineJoin", as<LineJoin>(), T, R"({"Round":0})", "ERR invalid type: integer `0`, expected unit"},
      {"LineJoin", as<LineJoin>(), T, R"({})", "ERR invalid value: map, expected map with a single key"},
      {"FillRule", as<node::FillRule>(), T, "1", "ERR invalid type: integer `1`, expected string or map"},
      {"FillRule", as<node::FillRule>(), T, R"({"NonZero":null,"EvenOdd":null})", "ERR invalid value: map, expected map with a single key"},
      {"FillRule", as<node::FillRule>(), T, R"("nonzero")", "ERR unknown variant `nonzero`, expected `NonZero` or `EvenOdd`"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"({"steps":12})", R"({"steps":12})"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"("steps")", "ERR invalid type: unit variant, expected newtype variant"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"({"steps":2.5})", "ERR invalid type: floating point `2.5`, expected u32"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"({"steps":4294967296})", "ERR invalid value: integer `4294967296`, expected u32"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"({"distance":3})", R"({"distance":3.0})"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":{}})", R"({"shrinkText":{"minPercent":50.0}})"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":{"minPercent":70}})", R"({"shrinkText":{"minPercent":70.0}})"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":{"minPercent":70,"minPercent":70}})", "ERR duplicate field `minPercent`"},
      {"AreaFit", as<AreaFit>(), B, R"({"shrinkText":[70]})", R"({"shrinkText":{"minPercent":70.0}})"},
      {"AreaFit", as<AreaFit>(), B, R"({"shrinkText":[]})", R"({"shrinkText":{"minPercent":50.0}})"},
      {"AreaFit", as<AreaFit>(), B, R"({"shrinkText":[70,1]})", "ERR invalid length 2, expected 1 element in sequence"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":[70]})", "ERR invalid type: sequence, expected struct variant"},
      {"AreaFit", as<AreaFit>(), T, R"("shrinkText")", "ERR invalid type: unit variant, expected struct variant"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":5})", "ERR invalid type: integer `5`, expected struct variant"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Custom":[255,0]})", "ERR invalid length 2, expected an array of length 3"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Custom":[1,2,3,4]})", "ERR invalid length 4, expected fewer elements in array"},
      {"LayerColor", as<node::LayerColor>(), B, R"({"Custom":[1,2,3,4]})", "ERR invalid length 4, expected 3 elements in sequence"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Preset":256})", "ERR invalid value: integer `256`, expected u8"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Custom":"red"})", R"(ERR invalid type: string "red", expected an array of length 3)"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Preset":255})", R"({"Preset":255})"},
  });
}

// The list reader under its own name: elements in order, the empty array gives nothing reserved.
// One member after another from an array, "end" when none is left; a bad element's error unchanged.
TEST(ReadFrame, NextMember) {
  auto tree = parse_tree(R"([72, "left", null, 1])");
  ASSERT_TRUE(tree);
  // The cursor holds the place between calls: each call takes the next member and counts it in
  // taken, so the types asked for must follow the order of the array.
  MemberCursor cursor{tree->as_seq()};
  const Ctx ctx{Form::Buffered, 0};
  EXPECT_EQ(next_member<double>(cursor, ctx), std::optional<double>(72.0));
  EXPECT_EQ(next_member<std::string>(cursor, ctx), std::optional<std::string>("left"));
  // Two levels of optional: the outer one says whether a member was left, the inner one whether it
  // was null. Without the outer one, null and the end of the array would look alike.
  const auto absent = next_member<std::optional<std::string>>(cursor, ctx);  // null: a member, absent
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(cursor.taken, 3u);
  // Bad values are reported by throwing Fail, not by an empty result, which is kept for the end of
  // the array.
  try {
    (void)next_member<bool>(cursor, ctx);
    FAIL();
  } catch (Fail& f) {
    EXPECT_EQ(f.message, "invalid type: integer `1`, expected a boolean");
  }
  // The bad member counts as taken, so a caller that catches the failure goes on after it and does
  // not meet it again.
  EXPECT_EQ(cursor.taken, 4u);
  // Asking past the end gives nothing and leaves the count at 4, the size of the array.
  EXPECT_FALSE(next_member<double>(cursor, ctx).has_value());
  EXPECT_EQ(cursor.taken, 4u);
}

// The scalar and fixed-list readers of the fields under their own names: value or exact failure.
TEST(ReadFrame, FieldReadersByName) {
  const Ctx ctx{Form::Buffered, 0};
  // Turns either outcome into text. "PARSE" stands apart from the readers' messages, so a mistake
  // in a row's JSON is not taken for a reader's failure.
  auto run = [](const char* text, auto&& read) -> std::string {
    auto t = parse_tree(text);
    if (!t) return "PARSE";
    try {
      return tl::json::write(to_json(read(*t)));
    } catch (Fail& f) {
      return f.message;
    }
  };
  // got is worked out while the table is built, so all these reads have happened before the first
  // comparison. 4294967295 is the largest u32 and one more fails; -1 is an integer outside the
  // range, while 2.0 is refused for its type, and the two messages differ accordingly. A list one
  // short of its two or six numbers fails with the length it had.
  struct Row {
    std::string got;
    const char* want;
  } rows[] = {
      {run("true", [](const BufferedValue& v) { return bool_from_content(v); }), "true"},
      {run("1", [](const BufferedValue& v) { return bool_from_content(v); }), "invalid type: integer `1`, expected a boolean"},
      {run("4294967295", [](const BufferedValue& v) { return u32_from_content(v); }), "4294967295"},
      {run("4294967296", [](const BufferedValue& v) { return u32_from_content(v); }),
       "invalid value: integer `4294967296`, expected u32"},
      {run("-1", [](const BufferedValue& v) { return unsigned_from_content(v); }), "invalid value: integer `-1`, expected usize"},
      {run("2.0", [](const BufferedValue& v) { return unsigned_from_content(v); }),
       "invalid type: floating point `2.0`, expected usize"},
      {run("[50, 150]", [&](const BufferedValue& v) { return f64_pair_from_content(v, ctx); }), "[50.0,150.0]"},
      {run("[50]", [&](const BufferedValue& v) { return f64_pair_from_content(v, ctx); }),
       "invalid length 1, expected a tuple of size 2"},
      {run("[1, 0, 0, 1, 5]", [&](const BufferedValue& v) { return six_numbers_from_content(v, ctx); }),
       "invalid length 5, expected an array of length 6"},
      {run("[1, 0, 0, 1, 5, 6]", [&](const BufferedValue& v) { return six_numbers_from_content(v, ctx); }),
       "[1.0,0.0,0.0,1.0,5.0,6.0]"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);

  // The next element of an array as one number or as three; none once the array is exhausted.
  auto tree = parse_tree(R"([2, [0, 1, 1], [1, 0.5]])");
  ASSERT_TRUE(tree);
  MemberCursor cursor{tree->as_seq()};
  // The three elements are a number, a full triple and a triple one short, in the order the calls
  // below expect.
  EXPECT_EQ(next_f64_element(cursor, ctx), std::optional<double>(2.0));
  EXPECT_EQ(next_f64_triple_element(cursor, ctx), (std::optional<std::array<double, 3>>{{0, 1, 1}}));
  try {
    (void)next_f64_triple_element(cursor, ctx);
    // Unlike FAIL, this records the failure and lets the rest of the test run.
    ADD_FAILURE();
  } catch (Fail& f) {
    EXPECT_EQ(f.message, "invalid length 2, expected a tuple of size 3");
  }
  // The short triple was used up by the failed call, so both readers find the array at its end.
  EXPECT_FALSE(next_f64_element(cursor, ctx).has_value());
  EXPECT_FALSE(next_f64_triple_element(cursor, ctx).has_value());
}

TEST(ReadFrame, ListReaderByName) {
  auto tree = parse_tree("[1,2.5]");
  ASSERT_TRUE(tree);
  EXPECT_EQ(read_list<double>(*tree, Ctx{}), (std::vector<double>{1, 2.5}));
  auto empty = parse_tree("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(read_list<double>(*empty, Ctx{}).capacity(), 0u);
}

// The "shrinkText" body under its own name: unknown keys skipped, an empty sequence gives 50.
TEST(ReadFrame, ShrinkTextBodyByName) {
  // min only resembles the field's name; it must not be taken for it, or the result would be 10.
  auto body = parse_tree(R"({"min":10,"minPercent":30})");
  ASSERT_TRUE(body);
  EXPECT_EQ(read_shrink_text_body(&*body, Ctx{Form::Buffered, 0}).minPercent, 30.0);
  auto empty = parse_tree("[]");
  ASSERT_TRUE(empty);
  // The array form has minPercent as its one element, and with none given the default applies.
  EXPECT_EQ(read_shrink_text_body(&*empty, Ctx{Form::Buffered, 0}).minPercent, 50.0);
}

// A union's tag reader gives the variant number and the other pairs in input order, their list
// reserved once for the pairs given; an array gives the elements after the tag.
TEST(ReadFrame, TakeTagGivesNumberAndBody) {
  // The tag sits in the middle, so the pairs before and after it must both survive, and in their
  // order.
  auto tagged = parse_tree(R"({"a":1,"b":2,"kind":1,"c":3,"d":4})");
  ASSERT_TRUE(tagged);
  auto [index, body] = take_tag<AppearanceItem>(*tagged);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(body.kind(), BufferedValue::Kind::Map);
  // Joining the keys checks order, completeness and the tag's removal in one comparison: "kind"
  // left in would show up between b and c.
  std::string keys;
  for (const auto& [k, v] : body.as_map()) keys += k;
  EXPECT_EQ(keys, "abcd");
  // The input had five pairs and the body keeps four, so a capacity of 5 shows one reservation for
  // the whole input and no growth after it.
  EXPECT_EQ(body.as_map().capacity(), 5u);
  auto seq = parse_tree(R"(["grid",1,2])");
  ASSERT_TRUE(seq);
  // Here the tag names come as a list in place of a type. "grid" is the first of them, so the
  // number is 0, and the two numbers after it remain as the body.
  auto [tile, rest] = take_tag<kTileTypeTags>(*seq);
  EXPECT_EQ(tile, 0u);
  EXPECT_EQ(rest.as_seq().size(), 2u);
}
