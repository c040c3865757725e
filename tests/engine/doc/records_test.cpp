// Enumerations, named variants with data, union tag splits and field-key tables.
#include "engine/doc/records.hpp"
#include "engine/doc/records_node.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/numbers.hpp"
#include "tests/engine/doc/read_cases.hpp"

using namespace tindrel_doc;
using namespace tindrel_doc::json_read;
using read_cases::as;
using read_cases::In;

namespace {

// Rebuilds a buffered value as a JSON value so that the tests can compare bodies as text. It calls
// itself for the elements of a Seq and the entries of a Map, so a body such as [1,{"a":2}] is
// printed whole and not just at its top level.
tl::json::Value dump(const BufferedValue& v) {
  using K = BufferedValue::Kind;
  switch (v.kind()) {
    case K::Bool: return v.as_bool();
    case K::UInt: return v.as_uint();
    case K::Int: return v.as_int();
    case K::Float: return v.as_float();
    case K::String: return v.as_string();
    case K::Unit: return tl::json::Value();
    case K::Seq: {
      // The empty array is made before the loop, so a Seq without elements prints as [] and not as
      // a null. The row that expects "4 []" depends on this.
      tl::json::Value a = tl::json::Value::array();
      for (const auto& e : v.as_seq()) a.push(dump(e));
      return a;
    }
    case K::Map: {
      tl::json::Value o = tl::json::Value::object();
      // Entries are set in the order as_map gives them. Expected texts such as
      // {"tint":0.5,"swatch":"Ink"} are compared as strings, so a change of order here would fail
      // rows whose split is right.
      for (const auto& [k, e] : v.as_map()) o.set(k, dump(e));
      return o;
    }
    // A Held value gives the same default JSON value as Unit, so the two can't be told apart in
    // printed text.
    case K::Held: return {};
  }
  // Reached only if kind() returns something outside the listed cases. The switch has no default,
  // which lets a compiler warn when a new kind is added without a case.
  return {};
}

// The tag table is a reference template argument, so each table gets its own instantiation and the
// lambda inside needs no capture. The argument must therefore name an object with static storage,
// as the k...Tags tables do.
template <const auto& Table>
read_cases::ReadFn split() {
  // The returned text has two shapes: the variant index, a space and the remaining body, as in "1
  // {}", or "ERR " and the failure message. One string per row lets successes and failures share
  // the same table.
  return [](In form, const std::string& text) -> std::string {
    auto tree = parse_tree(text);
    // A parse failure comes back in the result object, while a failed split is thrown as Fail.
    // Both are turned into the same "ERR " text, hence the two separate exits.
    if (!tree) return "ERR " + tree.error().message;
    try {
      // The text is parsed the same way for both forms and only the flag changes, so any
      // difference between a T row and a B row comes from the split. For example, {"model":3}
      // gives an error as Tree and "3 {}" as Buffered.
      auto [index, body] = split_union<Table>(*tree, form == In::Tree ? Form::Tree : Form::Buffered);
      // The cast settles the argument type passed to the number formatter, whatever integer type
      // the split returns for the index.
      return tl::num::integer(static_cast<std::uint64_t>(index)) + " " + tl::json::write(dump(body));
    } catch (Fail& f) {
      // Only Fail is expected from the split. An exception of another type passes through this
      // handler and is not turned into an "ERR " text.
      return "ERR " + f.message;
    }
  };
}

}  // namespace

// A row holds a label, a reader, the form, the input and the expected output. A value that reads
// well is written back in its own notation, so {"Square":null} comes out as "Square". Names match
// exactly: "linear" is refused where the list has `Linear`, and "Fixed" where it has `fixed`.
TEST(Records, Enumerations) {
  // The form decides some results. {"rectangle":{}} is accepted as a unit variant in the buffered
  // form, but the tree form answers "invalid type: map, expected unit". A null payload is accepted
  // for a unit variant in the tree form.
  const auto T = In::Tree, B = In::Buffered;
  // Message wording is part of the check. Two allowed names are joined as "`points` or `lines`",
  // while three or more are introduced by "expected one of". For a fixed array the first number is
  // the count received: three modes read into an array of four give "invalid length 3, expected an
  // array of length 4".
  read_cases::run({
      {"LineCap", as<LineCap>(), T, R"({"Square":null})", R"("Square")"},
      {"LineCap", as<LineCap>(), T, R"({"Square":1})", "ERR invalid type: integer `1`, expected unit"},
      {"LineCap", as<LineCap>(), T, R"({})", "ERR invalid value: map, expected map with a single key"},
      {"BlendMode", as<BlendMode>(), T, R"("Multiply")", R"("Multiply")"},
      {"GradientKind", as<tindrel_color::GradientKind>(), B, R"("linear")",
       "ERR unknown variant `linear`, expected one of `Linear`, `Radial`, `Freeform`"},
      {"FreeformMode", as<FreeformMode>(), B, R"("point")", "ERR unknown variant `point`, expected `points` or `lines`"},
      {"VariationMode", as<VariationMode>(), B, R"("Fixed")",
       "ERR unknown variant `Fixed`, expected one of `fixed`, `random`, `pressure`"},
      {"modes", as<std::array<VariationMode, 3>>(), B, R"(["fixed","random","pressure"])",
       R"(["fixed","random","pressure"])"},
      {"modes", as<std::array<VariationMode, 3>>(), B, R"(["fixed","random"])",
       "ERR invalid length 2, expected an array of length 3"},
      {"modes", as<std::array<VariationMode, 4>>(), B, R"(["fixed","random","pressure"])",
       "ERR invalid length 3, expected an array of length 4"},
      {"ArrowHead", as<ArrowHead>(), B, R"("TriangleOpen")", R"("TriangleOpen")"},
      {"ArrowHead", as<ArrowHead>(), B, R"("Oval")", R"("Oval")"},
      {"BristleShape", as<BristleShape>(), B, R"("flatFan")", R"("flatFan")"},
      {"ImageMap", as<ImageMap>(), T, R"("rectangle")", R"("rectangle")"},
      {"ImageMap", as<ImageMap>(), T, R"({"rectangle":null})", R"("rectangle")"},
      {"ImageMap", as<ImageMap>(), B, R"({"rectangle":{}})", R"("rectangle")"},
      {"ImageMap", as<ImageMap>(), T, R"({"rectangle":{}})", "ERR invalid type: map, expected unit"},
      {"ImageMap", as<ImageMap>(), T, R"("Rectangle")",
       "ERR unknown variant `Rectangle`, expected one of `none`, `rectangle`, `polygon`"},
      {"Justify", as<Justify>(), T, R"("justify")",
       "ERR unknown variant `justify`, expected one of `Auto`, `Left`, `Center`, `Right`, `JustifyLeft`, "
       "`JustifyCenter`, `JustifyRight`, `JustifyAll`"},
      {"Composer", as<Composer>(), T, R"("auto")", "ERR unknown variant `auto`, expected `singleLine` or `everyLine`"},
      {"PathEffect", as<PathEffect>(), T, R"("3dRibbon")", R"("3dRibbon")"},
      {"PathAlign", as<PathAlign>(), T, R"("center")", R"("center")"},
      {"Align", as<Align>(), T, R"("center")", R"("center")"},
      {"CellVAlign", as<CellVAlign>(), T, R"("center")",
       "ERR unknown variant `center`, expected one of `default`, `top`, `middle`, `baseline`, `bottom`"},
      {"LeadingModel", as<LeadingModel>(), T, R"("emBoxCenter")",
       "ERR unknown variant `emBoxCenter`, expected `romanBaseline` or `emBoxTop`"},
      {"PieSort", as<PieSort>(), T, R"({"none":0})", "ERR invalid type: integer `0`, expected unit"},
      {"PieSort", as<PieSort>(), T, R"({"first":[1]})", "ERR invalid type: sequence, expected unit"},
      {"TickLength", as<TickLength>(), T, R"("short")", R"("short")"},
      {"Digits", as<Digits>(), T, "3", "ERR invalid type: integer `3`, expected string or map"},
      {"seriesKinds", as<std::vector<std::optional<GraphKind>>>(), T, R"(["bar",null,"line"])",
       R"(["bar",null,"line"])"},
      {"kinds", as<std::array<tindrel_geom::corners::CornerKind, 4>>(), B, R"(["round","chamfer","round"])",
       "ERR invalid length 3, expected an array of length 4"},
      {"kinds", as<std::vector<tindrel_geom::corners::CornerKind>>(), B, "[]", "[]"},
      {"AnchorKind", as<tindrel_geom::path::AnchorKind>(), T, R"("smooth")",
       "ERR unknown variant `smooth`, expected `Corner` or `Smooth`"},
      {"FillRule", as<node::FillRule>(), T, R"("EvenOdd")", R"("EvenOdd")"},
  });
}

// The full message is long, so only its two ends are compared. That fixes the order of the first
// three names and of the last nine.
TEST(Records, ArrowHeadListsItsFortyNames) {
  // as<ArrowHead>() returns a callable that takes the form and the text, so it can be used
  // directly when a row with one exact expected string doesn't suit.
  const std::string got = as<ArrowHead>()(In::Buffered, R"("None")");
  // With a start position of 0, rfind can match only at the very beginning, so a result of 0 means
  // the message has this prefix. Any other message gives npos.
  EXPECT_EQ(got.rfind("ERR unknown variant `None`, expected one of `Triangle`, `TriangleOpen`, `Circle`, ", 0), 0u);
  // Nothing may follow `Oval`, so a name added at the end of the enumeration makes this check
  // fail, and the streamed message then shows the whole list.
  EXPECT_TRUE(got.ends_with(", `DiamondOpen`, `TriangleReverse`, `Swallowtail`, `Bracket`, `Fork`, `Leaf`, `Kite`, "
                            "`TriangleBar`, `Oval`"))
      << got;
}

// Covers variants that carry a payload. A bare name such as "steps" or "shrinkText" is refused for
// them, and the message says whether a newtype or a struct variant was expected. Variants without
// a payload, such as "autoHeight", still take either the bare name or a null payload.
TEST(Records, NamedVariantsWithData) {
  // For a struct variant the form decides whether a sequence may stand for the fields. Buffered
  // [80] is read by position and gives minPercent 80.0, [] leaves the default 50.0, and [80,90]
  // fails because only one field exists. In the tree form even [] is an invalid type.
  const auto T = In::Tree, B = In::Buffered;
  // A missing minPercent becomes 50.0 and the unknown key "min" is ignored, so {"min":10} also
  // gives 50.0. Numbers fail in two ways: 12.5 for a u32 is an invalid type, while 300 for a u8 is
  // an invalid value. Surplus array elements are worded by form: "fewer elements in array" for a
  // tree and "3 elements in sequence" for a buffered body.
  read_cases::run({
      {"BlendSpacing", as<BlendSpacing>(), T, R"("steps")", "ERR invalid type: unit variant, expected newtype variant"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"({"steps":12})", R"({"steps":12})"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"({"steps":12.5})", "ERR invalid type: floating point `12.5`, expected u32"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"({"distance":20})", R"({"distance":20.0})"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"("smoothColor")", R"("smoothColor")"},
      {"BlendSpacing", as<BlendSpacing>(), T, R"({"smoothColor":null})", R"("smoothColor")"},
      {"BlendSpacing", as<BlendSpacing>(), T, "12", "ERR invalid type: integer `12`, expected string or map"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Custom":[255,0,0]})", R"({"Custom":[255,0,0]})"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Custom":[255,0]})",
       "ERR invalid length 2, expected an array of length 3"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Custom":[1,2,3,4]})", "ERR invalid length 4, expected fewer elements in array"},
      {"LayerColor", as<node::LayerColor>(), B, R"({"Custom":[1,2,3,4]})", "ERR invalid length 4, expected 3 elements in sequence"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Preset":300})", "ERR invalid value: integer `300`, expected u8"},
      {"LayerColor", as<node::LayerColor>(), T, R"({"Preset":3})", R"({"Preset":3})"},
      {"LayerColor", as<node::LayerColor>(), T, R"("Preset")", "ERR invalid type: unit variant, expected newtype variant"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":{"minPercent":70}})", R"({"shrinkText":{"minPercent":70.0}})"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":{"minPercent":62.5}})", R"({"shrinkText":{"minPercent":62.5}})"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":{}})", R"({"shrinkText":{"minPercent":50.0}})"},
      {"AreaFit", as<AreaFit>(), B, R"({"shrinkText":[]})", R"({"shrinkText":{"minPercent":50.0}})"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":[]})", "ERR invalid type: sequence, expected struct variant"},
      {"AreaFit", as<AreaFit>(), B, R"({"shrinkText":[80]})", R"({"shrinkText":{"minPercent":80.0}})"},
      {"AreaFit", as<AreaFit>(), B, R"({"shrinkText":[80,90]})", "ERR invalid length 2, expected 1 element in sequence"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":{"min":10,"minPercent":30}})", R"({"shrinkText":{"minPercent":30.0}})"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":{"min":10}})", R"({"shrinkText":{"minPercent":50.0}})"},
      {"AreaFit", as<AreaFit>(), T, R"("shrinkText")", "ERR invalid type: unit variant, expected struct variant"},
      {"AreaFit", as<AreaFit>(), B, R"({"shrinkText":null})", "ERR invalid type: null, expected struct variant"},
      {"AreaFit", as<AreaFit>(), T, R"({"shrinkText":{"minPercent":true}})",
       "ERR invalid type: boolean `true`, expected f64"},
      {"AreaFit", as<AreaFit>(), T, R"("autoHeight")", R"("autoHeight")"},
      {"AreaFit", as<AreaFit>(), T, R"({"autoHeight":null})", R"("autoHeight")"},
      {"AreaFit", as<AreaFit>(), B, R"({"autoHeight":{"minPercent":70}})", "ERR invalid type: map, expected unit"},
  });
}

// The split takes the tag out and returns the rest as the body. In a map the tag may stand first,
// in the middle or last, and the other entries keep their order. In a sequence the first element
// is the tag, so ["gradient",1,{"a":2}] gives index 2 and the body [1,{"a":2}].
TEST(Records, UnionTagSplit) {
  // A number can be a tag only in the buffered form, where it must be below the count of names:
  // with four Paint variants 1 is accepted and 4 is out of range. Both -1 and 1.0 are type errors
  // instead of range errors, because just an unsigned integer is tried as an index.
  const auto T = In::Tree, B = In::Buffered;
  // An empty map and an empty sequence both report the tag as a missing field, and so does a key
  // in another case, such as "Type". A bare string is no container at all, so it fails earlier
  // with the union's own name in the message. Tag names must match to the last character: "fill "
  // with a trailing space is unknown.
  read_cases::run({
      {"AppearanceItem", split<kAppearanceItemTags>(), T, R"({"kind":"Fill"})",
       "ERR unknown variant `Fill`, expected `fill` or `stroke`"},
      {"AppearanceItem", split<kAppearanceItemTags>(), T, R"({"kind":"fill "})",
       "ERR unknown variant `fill `, expected `fill` or `stroke`"},
      {"AppearanceItem", split<kAppearanceItemTags>(), T, R"({"kind":"line"})",
       "ERR unknown variant `line`, expected `fill` or `stroke`"},
      {"AppearanceItem", split<kAppearanceItemTags>(), B, R"({"kind":2})",
       "ERR invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"Paint", split<kPaintTags>(), B, R"({"type":1})", "1 {}"},
      {"Paint", split<kPaintTags>(), B, R"({"type":4})", "ERR invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"LiveShape", split<kLiveShapeTags>(), B, R"([4])", "4 []"},
      {"TileType", split<kTileTypeTags>(), B, R"({"type":3})", "3 {}"},
      {"RepeatKind", split<kRepeatKindTags>(), B, R"({"type":1})", "1 {}"},
      {"Color", split<kColorTags>(), T, R"({"model":""})",
       "ERR unknown variant ``, expected one of `rgb`, `cmyk`, `gray`, `lab`"},
      {"Paint", split<kPaintTags>(), T, R"({"type":true})", "ERR invalid type: boolean `true`, expected variant identifier"},
      {"Paint", split<kPaintTags>(), T, R"({"type":null})", "ERR invalid type: null, expected variant identifier"},
      {"Paint", split<kPaintTags>(), B, R"({"type":1.0})",
       "ERR invalid type: floating point `1.0`, expected variant identifier"},
      {"Paint", split<kPaintTags>(), B, R"({"type":-1})", "ERR invalid type: integer `-1`, expected variant identifier"},
      {"Colorization", split<kColorizationTags>(), B, R"({"method":"tintsAndShades"})", "2 {}"},
      {"Colorization", split<kColorizationTags>(), B, R"({"method":"tintsandshades"})",
       "ERR unknown variant `tintsandshades`, expected one of `none`, `tints`, `tintsAndShades`, `hueShift`"},
      {"Paint", split<kPaintTags>(), T, R"({"type":"solid","tint":0.5,"swatch":"Ink"})",
       R"(1 {"tint":0.5,"swatch":"Ink"})"},
      {"Paint", split<kPaintTags>(), T, R"({"tint":0.5,"type":"solid","swatch":"Ink"})",
       R"(1 {"tint":0.5,"swatch":"Ink"})"},
      {"Paint", split<kPaintTags>(), T, R"({"tint":0.5,"swatch":"Ink","type":"solid"})",
       R"(1 {"tint":0.5,"swatch":"Ink"})"},
      {"Paint", split<kPaintTags>(), T, R"({})", "ERR missing field `type`"},
      {"Paint", split<kPaintTags>(), T, R"([])", "ERR missing field `type`"},
      {"Color", split<kColorTags>(), T, R"({})", "ERR missing field `model`"},
      {"Paint", split<kPaintTags>(), T, R"({"Type":"solid"})", "ERR missing field `type`"},
      {"Paint", split<kPaintTags>(), T, R"(["gradient",1,{"a":2}])", R"(2 [1,{"a":2}])"},
      {"Paint", split<kPaintTags>(), T, R"("solid")",
       "ERR invalid type: string \"solid\", expected internally tagged enum Paint"},
      {"Color", split<kColorTags>(), T, R"({"model":3})", "ERR invalid type: integer `3`, expected variant identifier"},
      {"Color", split<kColorTags>(), B, R"({"model":3})", "3 {}"},
      {"BrushKind", split<kBrushKindTags>(), B, R"({"type":"bristle","size":2})", R"(4 {"size":2})"},
      {"BrushKind", split<kBrushKindTags>(), B, R"({"type":"Bristle"})",
       "ERR unknown variant `Bristle`, expected one of `calligraphic`, `scatter`, `art`, `pattern`, `bristle`"},
      {"TextKind", split<kTextKindTags>(), T, R"(["point"])", "0 []"},
      {"ArtScale", split<kArtScaleTags>(), B, R"({"mode":3})", "ERR invalid value: integer `3`, expected variant index 0 <= i < 3"},
  });
}

// The two splits under their own names: a numeric tag is a variant index only in a buffered body.
TEST(Records, TagSplitsByName) {
  // The views borrow their characters from the table. Only the vector is local, and it has to last
  // through both split calls below.
  const std::vector<std::string_view> names(kColorTags.names.begin(), kColorTags.names.end());
  auto tree = parse_tree(R"({"model":3,"l":1})");
  // An ASSERT leaves the test at once, so the dereferences of tree below are not reached after a
  // failed parse.
  ASSERT_TRUE(tree);
  auto [index, body] = split_tag_buffered(*tree, "model", "Color", names);
  // Color has four names, so 3 is the highest index that can be accepted.
  EXPECT_EQ(index, 3u);
  // The "model" entry is gone from the body and only the untagged entry is left.
  EXPECT_EQ(tl::json::write(dump(body)), R"({"l":1})");
  // The message starts empty and is filled only in the handler, so a split that returns without
  // throwing also fails the final comparison.
  std::string message;
  try {
    (void)split_tag_tree(*tree, "model", "Color", names);
  } catch (Fail& f) {
    message = f.message;
  }
  // The message quotes the integer 3 from the same tree that was split before, which shows that
  // the first split left the tag in place.
  EXPECT_EQ(message, "invalid type: integer `3`, expected variant identifier");
}

// The tag and variant identifiers over every kind of buffered value.
TEST(Records, TagAndVariantIdentifiers) {
  // Accepts both kinds of name table used here, the union tags and the enumerations, since it
  // needs only begin and end. The result holds views, so the characters stay owned by the tables.
  auto names_of = [](const auto& table) { return std::vector<std::string_view>(table.begin(), table.end()); };
  const auto paint = names_of(kPaintTags.names), item = names_of(kAppearanceItemTags.names);
  const auto graph = names_of(Enum<GraphKind>::names), effect = names_of(Enum<PathEffect>::names);
  enum class Fn { Tag, Variant };
  struct Row {
    Fn fn;
    // Points at one of the local vectors above, which must therefore outlive the rows.
    const std::vector<std::string_view>* names;
    BufferedValue value;
    std::string want;
  };
  // The rows around each limit show that the bound is the count of names: GraphKind has nine, so 8
  // is accepted and 9 is refused with "0 <= i < 9". Both readers use the same wording for wrong
  // kinds, and a name gives its position, as "3dRibbon" gives 2.
  const Row rows[] = {
      {Fn::Tag, &item, BufferedValue::string("stroke"), "1"},
      {Fn::Tag, &item, BufferedValue::string("Fill"), "unknown variant `Fill`, expected `fill` or `stroke`"},
      {Fn::Tag, &paint, BufferedValue::uint(1), "1"},
      {Fn::Tag, &paint, BufferedValue::uint(4), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {Fn::Tag, &paint, BufferedValue::boolean(true), "invalid type: boolean `true`, expected variant identifier"},
      {Fn::Tag, &paint, BufferedValue(), "invalid type: null, expected variant identifier"},
      {Fn::Tag, &paint, BufferedValue::real(1.0), "invalid type: floating point `1.0`, expected variant identifier"},
      {Fn::Tag, &paint, BufferedValue::sint(-1), "invalid type: integer `-1`, expected variant identifier"},
      {Fn::Tag, &paint, BufferedValue::seq({}), "invalid type: sequence, expected variant identifier"},
      {Fn::Variant, &graph, BufferedValue::uint(8), "8"},
      {Fn::Variant, &graph, BufferedValue::uint(9), "invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {Fn::Variant, &effect, BufferedValue::string("3dRibbon"), "2"},
      {Fn::Variant, &effect, BufferedValue::map({}), "invalid type: map, expected variant identifier"},
  };
  for (const Row& r : rows) {
    std::string got;
    try {
      // Indexes are turned into text so that a success and a failure message can be compared with
      // the same want string.
      got = std::to_string(r.fn == Fn::Tag ? read_tag(r.value, *r.names) : read_variant(r.value, *r.names));
    } catch (Fail& f) {
      got = f.message;
    }
    // The input value is printed on failure, because the loop itself doesn't say which row went
    // wrong.
    EXPECT_EQ(got, r.want) << tl::json::write(dump(r.value));
  }
  // The vector made by names_of is a temporary that lives until the end of the full expression,
  // long enough for the call. The result is a plain index, so nothing refers to the vector
  // afterwards.
  EXPECT_EQ(variant_from_str("center", names_of(Enum<Align>::names)), 4u);
  try {
    (void)variant_from_str("auto", names_of(Enum<Composer>::names));
    // FAIL is the gtest macro and not the Fail exception: it records a failure and returns from
    // the test, so the handler below doesn't catch it. It is reached only when the call didn't
    // throw.
    FAIL();
  } catch (Fail& f) {
    EXPECT_EQ(f.message, "unknown variant `auto`, expected `singleLine` or `everyLine`");
  }
}

// The split of a brush record's unclaimed entries, which stay as they were.
TEST(Records, SplitOfUnclaimedEntries) {
  // Map is an ordered list of key and value pairs, filled with emplace_back. It can hold the same
  // key twice, which the duplicate checks need.
  BufferedValue::Map entries;
  entries.emplace_back("size", BufferedValue::uint(2));
  entries.emplace_back("type", BufferedValue::string("bristle"));
  // The key differs from the tag only in case, so it counts as an ordinary entry and must stay in
  // the body.
  entries.emplace_back("Type", BufferedValue::string("art"));
  // The tag reader is passed in as a function, so the split only finds the entry and the reader
  // turns its value into an index. "bristle" is the fifth brush name and gives 4.
  auto [index, body] = split_tag_unclaimed(entries, "type", read_brush_kind_tag);
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(tl::json::write(dump(body)), R"({"size":2,"Type":"art"})");
  // The caller's list still has all three entries: the body is a separate value and the split
  // doesn't consume its input.
  EXPECT_EQ(entries.size(), 3u);
  struct Row {
    BufferedValue tag;
    std::string want;
  };
  // The brush reader accepts an index as well as a name. With five names, 4 is the last valid
  // index and 5 is out of range, while 1.5 fails by type before any range is considered.
  const Row rows[] = {
      {BufferedValue::uint(4), "4"},
      {BufferedValue::uint(5), "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {BufferedValue::string("Bristle"),
       "unknown variant `Bristle`, expected one of `calligraphic`, `scatter`, `art`, `pattern`, `bristle`"},
      {BufferedValue::real(1.5), "invalid type: floating point `1.5`, expected variant identifier"},
  };
  for (const Row& r : rows) {
    std::string got;
    try {
      got = std::to_string(read_brush_kind_tag(r.tag));
    } catch (Fail& f) {
      got = f.message;
    }
    EXPECT_EQ(got, r.want);
  }
  // The first pass puts the tag key in twice and must fail, although both values are the same. The
  // second pass uses another key for the second entry, which shows that an equal value alone is no
  // duplicate.
  for (const char* twice : {"type", "name"}) {
    BufferedValue::Map m;
    m.emplace_back("type", BufferedValue::string("art"));
    m.emplace_back(twice, BufferedValue::string("art"));
    // Starts with the text expected when nothing is thrown, so both passes can end in one
    // comparison.
    std::string got = "no failure";
    try {
      (void)split_tag_unclaimed(m, "type", read_brush_kind_tag);
    } catch (Fail& f) {
      got = f.message;
    }
    // The conversion to std::string makes this a comparison of characters. Comparing the const
    // char pointer with the literal would compare addresses.
    EXPECT_EQ(got, std::string(twice) == "type" ? "duplicate field `type`" : "no failure");
  }
  // The braces make an empty entry list. Having no tag is a failure of its own and gives no
  // default variant.
  try {
    (void)split_tag_unclaimed({}, "type", read_brush_kind_tag);
    FAIL();
  } catch (Fail& f) {
    EXPECT_EQ(f.message, "missing field `type`");
  }
}

// Goes through split_union, where the test before it calls the unclaimed split directly. The map
// is built by hand so that it surely holds both entries.
TEST(Records, DuplicateTagInABufferedMap) {
  BufferedValue::Map m;
  m.emplace_back("type", BufferedValue::string("none"));
  m.emplace_back("type", BufferedValue::string("none"));
  try {
    // The map is moved into the buffered value, so m must not be read after this line.
    split_union<kPaintTags>(BufferedValue::map(std::move(m)), Form::Buffered);
    FAIL();
  } catch (Fail& f) {
    EXPECT_EQ(f.message, "duplicate field `type`");
  }
}

TEST(Records, FieldKeyTables) {
  struct Row {
    // A span takes key tables of different lengths into one row type without copying them.
    std::span<const std::string_view> keys;
    const char* key;
    std::size_t want;
  };
  // A known key gives its position in the table. A key that doesn't match gives a number beyond
  // the known ones: in kFillLayerKeys "paint" gives 0, while "Paint", "paint " and "pain" all give
  // 6. No spelling is converted, so "erase_edges" is found and "eraseEdges" is not. Reordering a
  // table changes these numbers.
  for (const Row& r : {Row{kEnvelopeOptionsKeys, "distortLinearGradients", 3},
                       Row{kEnvelopeOptionsKeys, "distortPatternFills", 4}, Row{kFillLayerKeys, "paint", 0},
                       Row{kFillLayerKeys, "Paint", 6}, Row{kFillLayerKeys, "paint ", 6}, Row{kFillLayerKeys, "pain", 6},
                       Row{kFaceEditKeys, "erase_edges", 2}, Row{kFaceEditKeys, "eraseEdges", 6},
                       Row{kFaceEditKeys, "paintSource", 6}, Row{kFaceEditKeys, "paint_source", 3},
                       Row{kPlacedContentKeys, "xf", 3}, Row{kPlacedContentKeys, "bounding", 6},
                       Row{kRadialRepeatKeys, "endAngle", 5}, Row{kRadialRepeatKeys, "startAngle", 4},
                       Row{kRadialRepeatKeys, "reverseOverlap", 3}, Row{kOpacityMaskKeys, "linked", 4},
                       Row{kLinkInfoKeys, "", 6}, Row{kCalligraphicKeys, "", 5}, Row{kBlendSpecKeys, "keyAnchors", 3}})
    EXPECT_EQ(field_identifier(r.keys, r.key), r.want) << r.key;
}

// Tells at compile time whether a type has a justify_auto member. The test has to sit in a
// template: there a missing member makes the requires expression false, while for a concrete type
// it would be a compile error.
template <class P>
constexpr bool kHasJustifyAuto = requires(P p) { p.justify_auto; };

// The text body stores one justification: "justify_auto" is folded away, not kept beside it.
TEST(Records, StoredParagraphStyleHoldsOneJustification) {
  // These checks run during compilation, so storing the file form in the text body again would
  // stop the build before any test runs.
  static_assert(std::is_same_v<decltype(TextObject::para), ParaStyle>);
  static_assert(std::is_same_v<decltype(TextObject::paras), std::vector<ParaStyle>>);
  static_assert(!kHasJustifyAuto<ParaStyle> && kHasJustifyAuto<ParaStyleFile>);
  ParaStyleFile f;
  // The style keeps the enumeration as a small integer code, so the enumerator must be cast.
  f.justify = static_cast<std::uint8_t>(Justify::Center);
  f.justify_auto = true;
  f.left_indent = 3.0;
  // The flag wins over the explicit value: Center with justify_auto set folds to Auto. Once the
  // flag is cleared below, the same Center comes through unchanged.
  EXPECT_EQ(ParaStyle::fold(f).justify, static_cast<std::uint8_t>(Justify::Auto));
  // Folding touches the justification and must carry other fields over, with the indent as the
  // sample.
  EXPECT_EQ(ParaStyle::fold(f).left_indent, 3.0);
  f.justify_auto = false;
  EXPECT_EQ(ParaStyle::fold(f).justify, static_cast<std::uint8_t>(Justify::Center));
  // Writing a folded style back to the file form and folding it again must lose nothing. The flag
  // is false at this point, so the value making the trip is Center.
  EXPECT_EQ(ParaStyle::fold(ParaStyle::fold(f).to_file()), ParaStyle::fold(f));
}

// Defaults are stored as numeric codes, so they mean something only together with the order of the
// names. Using each code as an index into its name table catches an enumeration that was reordered
// while the default number stayed the same.
TEST(Records, ParagraphDefaultsFollowTheEnumerationOrders) {
  // A const object without an initializer compiles only if the type sets its own defaults, so the
  // values read below come from ParaStyleFile itself.
  const ParaStyleFile p;
  EXPECT_EQ(Enum<Justify>::names[p.justify], "Left");
  EXPECT_EQ(Enum<Composer>::names[p.composer], "everyLine");
  EXPECT_EQ(Enum<Kinsoku>::names[p.kinsoku], "hard");
  EXPECT_EQ(Enum<Mojikumi>::names[p.mojikumi], "none");
  EXPECT_EQ(Enum<LeadingModel>::names[p.leading_model], "romanBaseline");
  EXPECT_EQ(Enum<Burasagari>::names[p.burasagari], "none");
  EXPECT_FALSE(p.direction);
}

// Each record's reader under its own name, over a value tree (a union body for script metrics).
TEST(Records, ReadersNamedAfterTheirRecords) {
  namespace nd = tindrel_doc::node;
  // Runs one reader and returns "ok", the reader's message, or "bad text" if the sample itself
  // doesn't parse. These readers report failure in their result, so there is no handler for Fail
  // here. The reader's type is deduced, which means an overloaded function name can't be passed.
  auto error = [](auto read, const char* text) -> std::string {
    const auto tree = parse_tree(text);
    if (!tree) return "bad text";
    const auto got = read(*tree);
    return got ? "ok" : got.error().message;
  };
  struct Row {
    // Holds its own copy of the text, since the tree and the reader's result are gone once the
    // lambda returns.
    std::string got;
    const char* want;
  };
  // All readers run while this list is built, before the first comparison. Sequences are read by
  // position: too few elements name the struct and its size, as "[5]" does for Point. Too many are
  // worded by entry point: "[1,2,3]" gives "fewer elements in array" through from_value and "2
  // elements in sequence" through from_content. A map lacking a required key names that key. The
  // knockout readers accept " ON " despite its spaces and capitals, but refuse null.
  for (const Row& r : {
           Row{error(ScriptMetrics::from_content, "[1,2,3]"), "invalid length 3, expected 2 elements in sequence"},
           Row{error(AreaOptions::from_value, "null"), "invalid type: null, expected struct AreaOptions"},
           Row{error(TextRun::from_value, "5"), "invalid type: integer `5`, expected struct TextRun"},
           Row{error(InlineArt::from_value, "[]"), "invalid length 0, expected struct InlineArt with 3 elements"},
           Row{error(nd::TextWrap::from_value, R"("none")"), R"(invalid type: string "none", expected struct TextWrap)"},
           Row{error(nd::LabelStyles::from_value, "null"), "invalid type: null, expected struct LabelStyles"},
           Row{error(nd::SeriesPaint::from_value, "[null,null,0.5]"), "ok"},
           Row{error(nd::SliceOptions::from_value, "5"), "invalid type: integer `5`, expected struct SliceOptions"},
           Row{error(nd::ShaperSpec::from_value, R"({"faces":[]})"), "missing field `edges`"},
           Row{error(nd::FaceSelector::from_value, "[[1]]"), "invalid length 1, expected struct FaceSelector with 2 elements"},
           Row{error(nd::FaceEdit::from_value, "null"), "invalid type: null, expected struct FaceEdit"},
           Row{error(nd::EdgeEdit::from_value, R"({"source":1})"), "missing field `sides`"},
           Row{error(Vec2::from_value, "[]"), "invalid length 0, expected struct Vec2 with 2 elements"},
           Row{error(nd::NodeWire::from_value, "{}"), "missing field `id`"},
           Row{error(nd::NodeWire::from_value, R"({"id":7,"kind":{"type":"group","children":[]}})"), "ok"},
           Row{error(nd::OpacityMask::from_value, "[]"), "invalid length 0, expected struct OpacityMask with 5 elements"},
           Row{error(nd::ObjectAttributes::from_value, R"({"data":[["a"]]})"), "invalid length 1, expected a tuple of size 2"},
           Row{error(CharStyle::from_value, "[]"), "invalid length 0, expected struct CharStyle with 30 elements"},
           Row{error(Dash::from_value, "[]"), "invalid length 0, expected struct Dash with 3 elements"},
           Row{error(nd::PerspectiveAttachment::from_value, R"({"projection":[1,2,3,4,5,6,7,8]})"),
               "invalid length 8, expected an array of length 9"},
           Row{error(nd::BlendSpec::from_value, R"({"spacing":"steps"})"), "invalid type: unit variant, expected newtype variant"},
           Row{error(nd::EnvelopeOptions::from_value, "5"), "invalid type: integer `5`, expected struct EnvelopeOptions"},
           Row{error(nd::MeshPoint::from_value, "[[0,0]]"), "invalid length 1, expected struct MeshPoint with 4 elements"},
           Row{error(nd::GraphSpec::from_value, "null"), "invalid type: null, expected struct GraphSpec"},
           // Placement and link records, the knockout reader, and the geometry records by name.
           Row{error(nd::LinkInfo::from_value, R"("a.png")"), R"(invalid type: string "a.png", expected struct LinkInfo)"},
           Row{error(nd::LinkInfo::from_value, "[]"), "invalid length 0, expected struct LinkInfo with 6 elements"},
           Row{error(nd::LinkInfo::from_link_value, R"("a.png")"), "ok"},
           Row{error(nd::LinkInfo::from_link_value, "null"), "ok"},
           Row{error(nd::LinkInfo::from_link_value, R"({"page":2})"), "data did not match any variant of untagged enum Repr"},
           Row{error(nd::PlacementOptions::from_value, R"(["fill","bottomRight",true,1])"),
               "invalid length 4, expected fewer elements in array"},
           Row{error(enum_code_from_value, R"(" ON ")"), "ok"},
           Row{error(enum_code_from_value, "1"), "invalid knockout 1"},
           Row{error(knockout_from_content, R"(" ON ")"), "ok"},
           Row{error(knockout_from_content, "false"), "ok"},
           Row{error(knockout_from_content, R"("maybe")"), R"(invalid knockout "maybe")"},
           Row{error(knockout_from_content, "null"), "invalid knockout null"},
           Row{error(nd::PerspectiveAttachment::boxed_from_content, R"({"plane":"left","depth":2})"), "ok"},
           Row{error(nd::PerspectiveAttachment::boxed_from_content, R"({"plane":null})"),
               "invalid type: null, expected a string"},
           Row{error(Node::boxed_from_value, R"({"id":1})"), "missing field `kind`"},
           Row{error(Node::boxed_from_content, R"({"id":1,"kind":{"type":"path","path":{"subpaths":[]},"live":{"shape":3,"a":[0,0],"b":[1,1]}}})"), "ok"},
           Row{error(tindrel_geom::Point::from_value, "[5]"), "invalid length 1, expected struct Point with 2 elements"},
           Row{error(tindrel_geom::Rect::from_value, "[0,0,10]"), "invalid length 3, expected struct Rect with 4 elements"},
           Row{error(tindrel_geom::Affine::from_value, "[1,0,0,1,0]"), "invalid length 5, expected an array of length 6"},
           Row{error(tindrel_geom::path::point_from_value, R"({"x":1,"x":4,"y":0})"), "ok"},
           Row{error(tindrel_geom::path::point_from_value, "[1]"), R"(invalid length 1, expected a point as [x, y] or {"x": x, "y": y})"},
           Row{error(tindrel_geom::path::AnchorRepr::from_value, "[]"), "invalid length 0, expected struct AnchorRepr with 4 elements"},
           Row{error(tindrel_geom::path::SubPath::from_value, R"({"closed":true})"), "missing field `anchors`"},
           Row{error(tindrel_geom::path::PathData::from_value, "[]"), "invalid length 0, expected struct PathData with 1 element"},
           // The same records met in a union's body: the surplus-element text is the body's.
           Row{error(tindrel_geom::Point::from_content, "[1,2,3]"),
               "invalid length 3, expected 2 elements in sequence"},
           Row{error(tindrel_geom::Point::from_value, "[1,2,3]"), "invalid length 3, expected fewer elements in array"},
           Row{error(tindrel_geom::Rect::from_content, "[0,0,1,1,5]"),
               "invalid length 5, expected 4 elements in sequence"},
           Row{error(tindrel_geom::Rect::from_content, "null"), "invalid type: null, expected struct Rect"},
           Row{error(tindrel_geom::Affine::from_content, "[1,0,0,1,0,0,0]"),
               "invalid length 7, expected 6 elements in sequence"},
           Row{error(tindrel_geom::Affine::from_content, "[1,0,0,1,0]"),
               "invalid length 5, expected an array of length 6"},
           Row{error(Vec2::from_content, "[1,2,3]"), "invalid length 3, expected 2 elements in sequence"},
           Row{error(tindrel_geom::path::PathData::from_content, R"([[],1])"),
               "invalid length 2, expected 1 element in sequence"},
           Row{error(tindrel_geom::path::PathData::from_content, R"({"subpaths":[]})"), "ok"},
       })
    EXPECT_EQ(r.got, r.want);
}

// The anchor point form and the anchor it makes, by their names: a repeated "x" replaces the
// earlier one; a missing handle sits on the point and the smooth flag is taken as written.
TEST(Records, AnchorPointFormAndAnchorFromRepr) {
  namespace gp = tindrel_geom::path;
  // The raw string keeps both "x" entries, and the reader has to settle on one of them.
  const auto tree = parse_tree(R"({"x":1,"x":4,"y":0})");
  ASSERT_TRUE(tree);
  const auto p = gp::point_from_value(*tree);
  // Guards the dereference in the next check, as the assertion on the tree does for the read
  // above.
  ASSERT_TRUE(p);
  // The extra parentheses are needed because the preprocessor doesn't treat braces as grouping:
  // without them the comma in {4, 0} would split the macro argument.
  EXPECT_EQ(*p, (tindrel_geom::Point{4, 0}));
  // The second member is left empty and the third is given, so one call covers both cases: the
  // empty one becomes the anchor's own point {0, 0}, and {5, 0} passes through unchanged.
  const gp::Anchor a = gp::Anchor::from_repr({{0, 0}, std::nullopt, tindrel_geom::Point{5, 0}, gp::AnchorKind::Smooth});
  EXPECT_EQ(a, (gp::Anchor{{0, 0}, {0, 0}, {5, 0}, true}));
}
