#pragma once
// Declarations of the small records, enumerations and tagged unions of the document JSON form:
// one declaration each, from which the frame makes the reader and the dump.
#include <array>
#include <string_view>

#include "engine/doc/appearance.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/doc/text.hpp"
#include "engine/geom/corners.hpp"

namespace tindrel_doc {
// A two-component vector (mesh handles); the same fields as a point.
struct Vec2 {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};
}  // namespace tindrel_doc

namespace tindrel_doc::json_read {

using tindrel_geom::corners::CornerKind;

template <>
struct Record<tindrel_geom::Point> {
  static constexpr const char* name = "Point";
  static constexpr auto fields = std::tuple{req("x", &tindrel_geom::Point::x), req("y", &tindrel_geom::Point::y)};
};
template <>
struct Record<Vec2> {
  static constexpr const char* name = "Vec2";
  static constexpr auto fields = std::tuple{req("x", &Vec2::x), req("y", &Vec2::y)};
};
template <>
struct Record<tindrel_geom::Rect> {
  static constexpr const char* name = "Rect";
  static constexpr auto fields = std::tuple{req("x0", &tindrel_geom::Rect::x0), req("y0", &tindrel_geom::Rect::y0),
                                            req("x1", &tindrel_geom::Rect::x1), req("y1", &tindrel_geom::Rect::y1)};
};
template <>
struct Record<ScriptMetrics> {
  static constexpr const char* name = "ScriptMetrics";
  static constexpr auto fields = std::tuple{req("size", &ScriptMetrics::size), req("position", &ScriptMetrics::position)};
};

// An affine transform is an array of exactly six numbers.
template <>
struct Reader<tindrel_geom::Affine> {
  static tindrel_geom::Affine read(const BufferedValue& v, Ctx ctx) {
    const auto a = Reader<std::array<double, 6>>::read(v, ctx);
    return {a[0], a[1], a[2], a[3], a[4], a[5]};
  }
};
template <>
struct Writer<tindrel_geom::Affine> {
  static tl::json::Value write(const tindrel_geom::Affine& m) {
    return Writer<std::array<double, 6>>::write({m.a, m.b, m.c, m.d, m.e, m.f});
  }
};

template <>
struct Enum<BlendMode> {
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
struct Enum<CornerKind> {
  static constexpr std::array<std::string_view, 3> names{"round", "invertedRound", "chamfer"};
};

// `CharPosition`, tagged by "kind": a unit variant and two that wrap `ScriptMetrics`.
template <>
struct Tagged<CharPosition> {
  static constexpr const char* name = "CharPosition";
  static constexpr const char* tag_key = "kind";
  static constexpr std::array<std::string_view, 3> names{"normal", "superscript", "subscript"};
  static CharPosition read_body(std::size_t index, const BufferedValue& body, Ctx ctx) {
    switch (index) {
      case 0: read_unit_body(body); return char_position::Normal{};
      case 1: return char_position::Superscript{read_record<ScriptMetrics>(body, ctx, "struct ScriptMetrics")};
      default: return char_position::Subscript{read_record<ScriptMetrics>(body, ctx, "struct ScriptMetrics")};
    }
  }
  static void write_body(const CharPosition& p, tl::json::Value& o) {
    o.set(tag_key, std::string(names[p.index()]));
    if (auto* s = std::get_if<char_position::Superscript>(&p)) write_fields(s->metrics, o);
    if (auto* s = std::get_if<char_position::Subscript>(&p)) write_fields(s->metrics, o);
  }
};

}  // namespace tindrel_doc::json_read
