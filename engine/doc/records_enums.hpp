/*
 * Ties each enumeration to its JSON words by position: the index of a word in `names` is the code
 * of its enumerator. For variants that carry data, that index and an optional body go to `read`,
 * which builds the value, while `write` gives back a bare word or an object with the word as its
 * one key. The plain tables hold no logic, so a word in the wrong place still compiles but changes
 * what a document means. Capitals differ from table to table.
 */
#pragma once
// Name tables of the enumerations of the document JSON form, in code order (the order the
// unknown-variant message lists them in), and the three enumerations whose variants carry data.
#include <array>
#include <string_view>

#include "engine/color/paint.hpp"
#include "engine/doc/appearance.hpp"
#include "engine/doc/enums.hpp"
#include "engine/doc/node.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/doc/text.hpp"
#include "engine/geom/corners.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_doc::json_read {

template <>
struct Enum<BlendMode> {
  // The array size is set by hand: one word too many does not compile, but one too few leaves an
  // empty name at the end. A word put in between shifts the codes after it; with one more before
  // "Screen", its code would go from 5 to 6.
  static constexpr std::array<std::string_view, 16> names{
      "Normal",    "Darken",    "Multiply",   "ColorBurn", "Lighten", "Screen",     "ColorDodge", "Overlay",
      "SoftLight", "HardLight", "Difference", "Exclusion", "Hue",     "Saturation", "Color",      "Luminosity"};
};
template <>
struct Enum<LineCap> {
  static constexpr std::array<std::string_view, 3> names{"Butt", "Round", "Square"};
};
template <>
struct Enum<LineJoin> {
  static constexpr std::array<std::string_view, 3> names{"Miter", "Round", "Bevel"};
};
template <>
struct Enum<StrokeAlign> {
  static constexpr std::array<std::string_view, 3> names{"Center", "Inside", "Outside"};
};
template <>
struct Enum<StrokeGradientMode> {
  static constexpr std::array<std::string_view, 3> names{"Within", "Along", "Across"};
};
template <>
struct Enum<tindrel_color::GradientKind> {
  static constexpr std::array<std::string_view, 3> names{"Linear", "Radial", "Freeform"};
};
template <>
struct Enum<tindrel_geom::corners::CornerKind> {
  static constexpr std::array<std::string_view, 3> names{"round", "invertedRound", "chamfer"};
};
template <>
struct Enum<tindrel_geom::path::AnchorKind> {
  static constexpr std::array<std::string_view, 2> names{"Corner", "Smooth"};
};
template <>
struct Enum<node::FillRule> {
  static constexpr std::array<std::string_view, 2> names{"NonZero", "EvenOdd"};
};
template <>
struct Enum<VariationMode> {
  static constexpr std::array<std::string_view, 3> names{"fixed", "random", "pressure"};
};
template <>
struct Enum<ArtDirection> {
  static constexpr std::array<std::string_view, 4> names{"leftToRight", "rightToLeft", "topToBottom", "bottomToTop"};
};
template <>
struct Enum<PatternFit> {
  static constexpr std::array<std::string_view, 3> names{"stretch", "addSpace", "approximate"};
};
template <>
struct Enum<BristleShape> {
  // Round and flat take turns through five tips, so an even code is round and code / 2 is the tip:
  // 5 is flat with tip 2, "flatCurve". A new tip has to come as a pair to keep this.
  static constexpr std::array<std::string_view, 10> names{
      "roundPoint", "flatPoint", "roundBlunt", "flatBlunt", "roundCurve", "flatCurve", "roundAngle",
      "flatAngle", "roundFan", "flatFan"};
};
template <>
struct Enum<FreeformMode> {
  static constexpr std::array<std::string_view, 2> names{"points", "lines"};
};
template <>
struct Enum<ArrowHead> {
  // ArrowSlot tests a stored byte against the size of this table, so a new head is recognized from
  // its byte once its name is added here. The count has to stay at 255 or less, as code 255 means
  // no arrow.
  static constexpr std::array<std::string_view, 40> names{
      "Triangle", "TriangleOpen", "Circle", "CircleOpen", "Square", "SquareOpen", "Bar", "Diamond", "Arrow",
      "ArrowOpen", "Barbed", "HalfArrowLeft", "HalfArrowRight", "Concave", "DoubleBar", "Feather", "DotOnBar",
      "Chevron", "DoubleArrow", "Target", "Star", "Cross", "Plus", "Hexagon", "HexagonOpen", "Tag", "TagOpen",
      "HalfCircle", "Drop", "Slash", "DoubleSlash", "DiamondOpen", "TriangleReverse", "Swallowtail", "Bracket",
      "Fork", "Leaf", "Kite", "TriangleBar", "Oval"};
};
template <>
struct Enum<ArrowAlign> {
  static constexpr std::array<std::string_view, 2> names{"Extend", "Tip"};
};
template <>
struct Enum<BlendOrientation> {
  static constexpr std::array<std::string_view, 2> names{"alignToPage", "alignToPath"};
};
template <>
struct Enum<PreserveShape> {
  static constexpr std::array<std::string_view, 2> names{"clippingMask", "transparency"};
};
template <>
struct Enum<ImageMap> {
  static constexpr std::array<std::string_view, 3> names{"none", "rectangle", "polygon"};
};
template <>
struct Enum<Digits> {
  static constexpr std::array<std::string_view, 4> names{"default", "arabic", "hindi", "farsi"};
};
template <>
struct Enum<CharAlign> {
  static constexpr std::array<std::string_view, 6> names{
      "romanBaseline", "emBoxTop", "emBoxCenter", "emBoxBottom", "icfTop", "icfBottom"};
};
template <>
struct Enum<PathEffect> {
  // "3dRibbon" starts with a digit, which no C++ identifier may, so its enumerator is spelled
  // differently and position 2 is what ties the two together.
  static constexpr std::array<std::string_view, 5> names{"rainbow", "skew", "3dRibbon", "stairStep", "gravity"};
};
template <>
struct Enum<PathAlign> {
  static constexpr std::array<std::string_view, 4> names{"ascender", "descender", "center", "baseline"};
};
template <>
struct Enum<FirstBaseline> {
  static constexpr std::array<std::string_view, 5> names{"ascent", "capHeight", "xHeight", "leading", "fixed"};
};
template <>
struct Enum<VerticalAlign> {
  static constexpr std::array<std::string_view, 4> names{"top", "center", "bottom", "justify"};
};
template <>
struct Enum<Justify> {
  // The justified forms follow the plain ones: adding 3 to the codes of Left, Center and Right (1,
  // 2, 3) gives JustifyLeft, JustifyCenter and JustifyRight (4, 5, 6), and JustifyAll ends the
  // list at 7.
  static constexpr std::array<std::string_view, 8> names{
      "Auto", "Left", "Center", "Right", "JustifyLeft", "JustifyCenter", "JustifyRight", "JustifyAll"};
};
template <>
struct Enum<Composer> {
  static constexpr std::array<std::string_view, 2> names{"singleLine", "everyLine"};
};
template <>
struct Enum<ParaDirection> {
  static constexpr std::array<std::string_view, 2> names{"leftToRight", "rightToLeft"};
};
template <>
struct Enum<LeadingModel> {
  static constexpr std::array<std::string_view, 2> names{"romanBaseline", "emBoxTop"};
};
template <>
struct Enum<Mojikumi> {
  static constexpr std::array<std::string_view, 2> names{"none", "lineEndHalf"};
};
template <>
struct Enum<Kinsoku> {
  static constexpr std::array<std::string_view, 3> names{"none", "hard", "soft"};
};
template <>
struct Enum<Burasagari> {
  static constexpr std::array<std::string_view, 3> names{"none", "standard", "forced"};
};
template <>
struct Enum<TabAlign> {
  static constexpr std::array<std::string_view, 4> names{"left", "center", "right", "decimal"};
};
template <>
struct Enum<GraphKind> {
  static constexpr std::array<std::string_view, 9> names{
      "column", "stackedColumn", "bar", "stackedBar", "line", "area", "scatter", "pie", "radar"};
};
template <>
struct Enum<ValueAxisSide> {
  static constexpr std::array<std::string_view, 3> names{"left", "right", "both"};
};
template <>
struct Enum<PiePosition> {
  static constexpr std::array<std::string_view, 3> names{"even", "ratio", "stacked"};
};
template <>
struct Enum<PieSort> {
  static constexpr std::array<std::string_view, 3> names{"none", "all", "first"};
};
template <>
struct Enum<TickLength> {
  static constexpr std::array<std::string_view, 3> names{"none", "short", "full"};
};
template <>
struct Enum<Preserve> {
  static constexpr std::array<std::string_view, 5> names{"transforms", "bounds", "fileDimensions", "fit", "fill"};
};
template <>
struct Enum<Align> {
  // The nine places run row by row from the top, so the code is 3 * row + column: "right" is row
  // 1, column 2, hence 5.
  static constexpr std::array<std::string_view, 9> names{
      "topLeft", "top", "topRight", "left", "center", "right", "bottomLeft", "bottom", "bottomRight"};
};
template <>
struct Enum<SliceKind> {
  static constexpr std::array<std::string_view, 3> names{"image", "noImage", "htmlText"};
};
template <>
struct Enum<CellAlign> {
  // "default" takes code 0 and moves the others up: "left" is 1 here but 0 in TabAlign, so codes
  // cannot be carried from one table to the other.
  static constexpr std::array<std::string_view, 4> names{"default", "left", "center", "right"};
};
template <>
struct Enum<CellVAlign> {
  static constexpr std::array<std::string_view, 5> names{"default", "top", "middle", "baseline", "bottom"};
};

template <>
struct Named<BlendSpacing> {
  static constexpr std::array<std::string_view, 3> names{"smoothColor", "steps", "distance"};
  static BlendSpacing read(std::size_t i, const BufferedValue* body, Ctx ctx) {
    // The cases follow the order of `names`. The first carries no value and the other two take
    // one: {"steps": 5} gives Steps with a count of 5, and {"distance": 2.5} a Distance of 2.5.
    switch (i) {
      case 0: check_unit_variant_body(body, ctx.form); return blend_spacing::SmoothColor{};
      case 1: return blend_spacing::Steps{read_value<std::uint32_t>(newtype_body(body), ctx)};
      default: return blend_spacing::Distance{read_value<double>(newtype_body(body), ctx)};
    }
  }
  static tl::json::Value write(const BlendSpacing& v) {
    if (auto* s = std::get_if<blend_spacing::Steps>(&v)) return single("steps", Writer<std::uint32_t>::write(s->count));
    if (auto* d = std::get_if<blend_spacing::Distance>(&v)) return single("distance", d->distance);
    // Smooth color is what remains when neither test matches, so a further variant without a test
    // of its own would also be written as "smoothColor".
    return "smoothColor";
  }
  static tl::json::Value single(const char* key, tl::json::Value value) {
    tl::json::Value o = tl::json::Value::object();
    o.set(key, std::move(value));
    return o;
  }
};

template <>
struct Named<node::LayerColor> {
  static constexpr std::array<std::string_view, 2> names{"Preset", "Custom"};
  // A preset is one byte and a custom color three, in the order red, green, blue: {"Preset": 3} or
  // {"Custom": [255, 0, 128]}. Both are written as objects, not as bare words.
  static node::LayerColor read(std::size_t i, const BufferedValue* body, Ctx ctx) {
    if (i == 0) return node::LayerColor::preset(read_value<std::uint8_t>(newtype_body(body), ctx));
    const auto rgb = read_value<std::array<std::uint8_t, 3>>(newtype_body(body), ctx);
    return node::LayerColor::custom(rgb[0], rgb[1], rgb[2]);
  }
  static tl::json::Value write(const node::LayerColor& c) {
    tl::json::Value o = tl::json::Value::object();
    // Only the first byte is written for a preset, so whatever the other two hold does not come
    // back on a round trip.
    if (c.tag == node::LayerColor::Tag::Preset)
      o.set("Preset", Writer<std::uint8_t>::write(c.bytes[0]));
    else
      o.set("Custom", Writer<std::array<std::uint8_t, 3>>::write(c.bytes));
    return o;
  }
};

template <>
struct Record<area_fit::ShrinkText> {
  static constexpr const char* name = "ShrinkText";
  static constexpr auto fields = std::tuple{def("minPercent", &area_fit::ShrinkText::minPercent)};
};

// The body of "shrinkText" (absent for the plain string): a record of one field; only a union
// body may give it as an array.
inline area_fit::ShrinkText read_shrink_text_body(const BufferedValue* body, Ctx ctx) {
  static constexpr const char* kExpected = "struct variant";
  // The bare word "shrinkText" ends here. The lines below read through the pointer, so they depend
  // on fail not returning.
  if (!body) fail("invalid type: unit variant, expected struct variant");
  const bool seq = body->kind() == BufferedValue::Kind::Seq;
  // An object passes in any form, an array only when the form is Buffered: [50] then gives
  // minPercent by position, and the same array is refused otherwise.
  if (!(body->kind() == BufferedValue::Kind::Map || (seq && ctx.form == Form::Buffered)))
    fail(invalid_type(*body, kExpected));
  return read_record<area_fit::ShrinkText>(*body, ctx, kExpected);
}

template <>
struct Named<AreaFit> {
  static constexpr std::array<std::string_view, 3> names{"none", "autoHeight", "shrinkText"};
  static AreaFit read(std::size_t i, const BufferedValue* body, Ctx ctx) {
    if (i < 2) {
      check_unit_variant_body(body, ctx.form);
      if (i == 0) return area_fit::None{};
      return area_fit::AutoHeight{};
    }
    return read_shrink_text_body(body, ctx);
  }
  static tl::json::Value write(const AreaFit& f) {
    if (auto* s = std::get_if<area_fit::ShrinkText>(&f)) {
      tl::json::Value o = tl::json::Value::object();
      o.set("shrinkText", Writer<area_fit::ShrinkText>::write(*s));
      return o;
    }
    // Only None and AutoHeight get this far, with index 0 and 1, and come out as "none" and
    // "autoHeight". The variant's alternatives have to stay in the order of `names`.
    return std::string(names[f.index()]);
  }
};

}  // namespace tindrel_doc::json_read
