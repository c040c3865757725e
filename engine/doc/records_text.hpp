/*
 * Maps the text structs to and from JSON through compile-time field tables: a Record pairs key
 * strings with member pointers, and the generic Reader and Writer work from that table. Types
 * whose JSON shape differs from the struct have their own Reader and Writer: CharSlot, WrapShape,
 * and ParaStyle, which passes through ParaStyleFile both ways. TextKind goes through Tagged, where
 * a position in kTextKindTags picks the variant on reading and its tag on writing. TextObject
 * joins these parts into the body of a text node.
 */
#pragma once
// Declarations of the text records of the document JSON form: character style, inline art, runs,
// tab stops, paragraph style, area options, the text kind union, wrap shapes and the text object.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/doc/records.hpp"
#include "engine/doc/records_appearance.hpp"
#include "engine/doc/records_attach.hpp"
#include "engine/doc/records_enums.hpp"
#include "engine/doc/records_geom.hpp"
#include "engine/doc/records_paint.hpp"
#include "engine/doc/records_path.hpp"
#include "engine/doc/records_unions.hpp"
#include "engine/doc/text.hpp"

namespace tindrel_doc::json_read {

// "invalid value: integer `<n>`, expected <what> of at most <max>"
[[noreturn]] void fail_over_cap(std::uint64_t n, std::string_view what, std::uint64_t max);

// A string of exactly one character (one Unicode scalar value).
struct CharSlot {
  char32_t c = U'.';
  CharSlot() = default;
  // Left implicit, like the conversion operator below, so that Reader<CharSlot>::read can return
  // the char32_t from read_char directly.
  CharSlot(char32_t v) : c(v) {}
  operator char32_t() const { return c; }
};
char32_t read_char(const BufferedValue& v);
template <>
struct Reader<CharSlot> {
  static CharSlot read(const BufferedValue& v, Ctx) { return read_char(v); }
};
template <>
struct Writer<CharSlot> {
  // The code point goes out as UTF-8, so U+00E9 becomes a string of two bytes that still counts as
  // one character when it is read back.
  static tl::json::Value write(const CharSlot& c) { return tl::utf8::encode(c.c); }
};

// Only font_family, size and fill are required. def_as names the type whose JSON form is used
// where that is not the member's own type. The key spellings belong to the file format, so
// charAlign and proportionalMetrics stay in camel case among the snake case keys; renaming a
// member must leave its string alone.
template <>
struct Record<CharStyle> {
  static constexpr const char* name = "CharStyle";
  static constexpr auto fields = std::tuple{
      req("font_family", &CharStyle::font_family),
      def("font_style", &CharStyle::font_style),
      opt("font_version", &CharStyle::font_version),
      req("size", &CharStyle::size),
      opt("leading", &CharStyle::leading),
      def("tracking", &CharStyle::tracking),
      opt("kerning", &CharStyle::kerning),
      def("baseline_shift", &CharStyle::baseline_shift),
      def("h_scale", &CharStyle::h_scale),
      def("v_scale", &CharStyle::v_scale),
      def("rotation", &CharStyle::rotation),
      req("fill", &CharStyle::fill),
      def("stroke", &CharStyle::stroke),
      def("stroke_width", &CharStyle::stroke_width),
      def("underline", &CharStyle::underline),
      def("strikethrough", &CharStyle::strikethrough),
      def("all_caps", &CharStyle::all_caps),
      def("features", &CharStyle::features),
      opt("style_name", &CharStyle::style_name),
      def("overprint_fill", &CharStyle::overprint_fill),
      def("overprint_stroke", &CharStyle::overprint_stroke),
      def("stroke_cap", &CharStyle::stroke_cap),
      def("stroke_join", &CharStyle::stroke_join),
      def("stroke_miter_limit", &CharStyle::stroke_miter_limit),
      opt("stroke_dash", &CharStyle::stroke_dash),
      def("position", &CharStyle::position),
      opt("small_caps", &CharStyle::small_caps),
      def_as<CharAlign>("charAlign", &CharStyle::charAlign),
      def("proportionalMetrics", &CharStyle::proportionalMetrics),
      def_as<Digits>("digits", &CharStyle::digits)};
  // A style read without "font_style" gets the readers' own default text.
  static CharStyle make() {
    // Members other than font_style keep what CharStyle's own initialization gives them, so a
    // change to those initial values also changes what this starting object holds.
    CharStyle s;
    s.font_style = default_font_style();
    return s;
  }
};

// The symbol must be named; scale and baseline_shift may be left out.
template <>
struct Record<InlineArt> {
  static constexpr const char* name = "InlineArt";
  static constexpr auto fields = std::tuple{req("symbol", &InlineArt::symbol), def("scale", &InlineArt::scale),
                                            def("baseline_shift", &InlineArt::baseline_shift)};
};

// A run needs both its text and its style. The member is inline_art because inline is a reserved
// word in C++, while the JSON key stays "inline".
template <>
struct Record<TextRun> {
  static constexpr const char* name = "TextRun";
  static constexpr auto fields =
      std::tuple{req("text", &TextRun::text), req("style", &TextRun::style), opt("inline", &TextRun::inline_art)};
};

// Only position is required. alignOn goes through CharSlot, so in the file it is a string of one
// character and not a code point number.
template <>
struct Record<TabStop> {
  static constexpr const char* name = "TabStop";
  static constexpr auto fields = std::tuple{req("position", &TabStop::position), def_as<TabAlign>("align", &TabStop::align),
                                            def("leader", &TabStop::leader), def_as<CharSlot>("alignOn", &TabStop::alignOn)};
};

// The file form of a paragraph style. No entry is required, so an object without any of these keys
// still reads as a style.
template <>
struct Record<ParaStyleFile> {
  static constexpr const char* name = "ParaStyleFile";
  // direction is spelled out as a Field because it combines two things: it may be absent, and it
  // is stored as a std::uint8_t while its JSON form is that of ParaDirection. An absent direction
  // stays an empty optional, distinct from any enum value.
  static constexpr auto fields = std::tuple{
      def_as<Justify>("justify", &ParaStyleFile::justify),
      def("justify_auto", &ParaStyleFile::justify_auto),
      def("left_indent", &ParaStyleFile::left_indent),
      def("right_indent", &ParaStyleFile::right_indent),
      def("first_line_indent", &ParaStyleFile::first_line_indent),
      def("space_before", &ParaStyleFile::space_before),
      def("space_after", &ParaStyleFile::space_after),
      def("hyphenate", &ParaStyleFile::hyphenate),
      def_as<Composer>("composer", &ParaStyleFile::composer),
      def("tabs", &ParaStyleFile::tabs),
      opt("style_name", &ParaStyleFile::style_name),
      def_as<Mojikumi>("mojikumi", &ParaStyleFile::mojikumi),
      Field<ParaStyleFile, std::optional<std::uint8_t>, std::optional<ParaDirection>>{
          "direction", &ParaStyleFile::direction, Presence::Optional},
      def_as<LeadingModel>("leading_model", &ParaStyleFile::leading_model),
      def_as<Burasagari>("burasagari", &ParaStyleFile::burasagari),
      def_as<Kinsoku>("kinsoku", &ParaStyleFile::kinsoku)};
};

// The stored paragraph style: the file form read, then folded.
template <>
struct Reader<ParaStyle> {
  // A field that cannot be read fails in the ParaStyleFile reader, before fold runs, so fold is
  // handed a complete record.
  static ParaStyle read(const BufferedValue& v, Ctx ctx) { return ParaStyle::fold(Reader<ParaStyleFile>::read(v, ctx)); }
};
template <>
struct Writer<ParaStyle> {
  // to_file turns the stored style back into the file form, so reading and writing share one field
  // table. A paragraph setting survives a round trip only if both fold and to_file carry it.
  static tl::json::Value write(const ParaStyle& p) { return Writer<ParaStyleFile>::write(p.to_file()); }
};

// All entries may be absent. rows and columns are read and written through Usize, and the two enum
// settings through their enum types.
template <>
struct Record<AreaOptions> {
  static constexpr const char* name = "AreaOptions";
  static constexpr auto fields = std::tuple{
      def_as<Usize>("rows", &AreaOptions::rows),
      def_as<Usize>("columns", &AreaOptions::columns),
      def("gutter", &AreaOptions::gutter),
      def("inset", &AreaOptions::inset),
      def_as<FirstBaseline>("firstBaseline", &AreaOptions::firstBaseline),
      def("firstBaselineMin", &AreaOptions::firstBaselineMin),
      def_as<VerticalAlign>("verticalAlign", &AreaOptions::verticalAlign),
      def("fit", &AreaOptions::fit)};
};

// Lists the body alone; the "kind" tag that sits in the same object is handled by
// Tagged<TextKind>.
template <>
struct Record<text_kind::Area> {
  static constexpr const char* name = "Area";
  static constexpr auto fields = std::tuple{req("frame", &text_kind::Area::frame)};
};
// path and start must be given, while end may be missing and is then an empty optional.
template <>
struct Record<text_kind::OnPath> {
  static constexpr const char* name = "OnPath";
  static constexpr auto fields = std::tuple{req("path", &text_kind::OnPath::path), req("start", &text_kind::OnPath::start),
                                            opt("end", &text_kind::OnPath::end)};
};
// Three orders must agree here: the names in kTextKindTags, the cases of read_body and the
// alternatives of TextKind. They run point 0, area 1, onpath 2. Reading turns the position into a
// type and writing turns k.index() back into a name, so reordering one of them alone would write a
// tag that reads back as another kind.
template <>
struct Tagged<TextKind> {
  static constexpr std::string_view name = kTextKindTags.name;
  static constexpr std::string_view tag_key = kTextKindTags.tag_key;
  static constexpr auto names = kTextKindTags.names;
  // Passes the union name "TextKind" and the variant name "Area" along with the body; the latter
  // is not the tag spelling "area" used in the file.
  static TextKind area_from_content(const BufferedValue& body, Ctx ctx) {
    return read_variant_record<text_kind::Area>(body, ctx, name, "Area");
  }
  static TextKind on_path_from_content(const BufferedValue& body, Ctx ctx) {
    return read_variant_record<text_kind::OnPath>(body, ctx, name, "OnPath");
  }
  static TextKind read_body(std::size_t index, const BufferedValue& body, Ctx ctx) {
    switch (index) {
      // A point has no fields, yet its body is still read so that a wrong shape fails: a map
      // passes whatever its keys, a sequence only when it is empty.
      case 0: read_unit_body(body); return text_kind::Point{};
      case 1: return area_from_content(body, ctx);
      // Position 2, the only one left in the table of three names.
      default: return on_path_from_content(body, ctx);
    }
  }
  static void write_body(const TextKind& k, tl::json::Value& o) {
    // The tag and the variant's fields share one object, so an area becomes {"kind": "area",
    // "frame": ...} and a point adds the tag alone. At most one of the two branches below runs,
    // since a variant holds one alternative.
    o.set(std::string(tag_key), std::string(names[k.index()]));
    if (auto* a = std::get_if<text_kind::Area>(&k)) write_fields(*a, o);
    if (auto* p = std::get_if<text_kind::OnPath>(&k)) write_fields(*p, o);
  }
};

// A wrap shape: "path" and, beside it in the same object, the wrap settings.
WrapShape read_wrap_shape(const BufferedValue& v, Ctx ctx);
template <>
struct Reader<WrapShape> {
  static WrapShape read(const BufferedValue& v, Ctx ctx) { return read_wrap_shape(v, ctx); }
};
template <>
struct Writer<WrapShape> {
  // All three keys are written whatever their values. They are spelled by hand and not taken from
  // a field table, so a change here has to be matched in read_wrap_shape.
  static tl::json::Value write(const WrapShape& w) {
    tl::json::Value o = tl::json::Value::object();
    o.set("path", Writer<PathData>::write(w.path));
    o.set("offset", w.offset);
    o.set("invert", w.invert);
    return o;
  }
};

// The text node's body; read from the members of the node's object only.
template <>
struct Record<TextObject> {
  static constexpr const char* name = "TextObject";
  // kind, xf and runs are required and the rest may be absent. The area options and the path
  // settings sit beside kind and not inside it, so this table accepts them whichever kind the text
  // has; only the frame or the path itself belongs to the variant.
  static constexpr auto fields = std::tuple{
      def("vertical", &TextObject::vertical),
      req("kind", &TextObject::kind),
      req("xf", &TextObject::xf),
      req("runs", &TextObject::runs),
      def("para", &TextObject::para),
      def("paras", &TextObject::paras),
      def("area", &TextObject::area),
      def_as<PathEffect>("pathEffect", &TextObject::pathEffect),
      def_as<PathAlign>("pathAlign", &TextObject::pathAlign),
      def("pathSpacing", &TextObject::pathSpacing),
      def("wrap", &TextObject::wrap)};
};

}  // namespace tindrel_doc::json_read
