#pragma once
// Declarations of the records, enumerations and tagged unions of the document JSON form: one
// declaration each, from which the frame makes the reader and the dump. Topic files hold the
// enumeration tables and the union tag tables; this file the small geometric records.
#include <array>
#include <string_view>

#include "engine/doc/appearance.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/doc/records_enums.hpp"
#include "engine/doc/records_unions.hpp"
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

// `CharPosition`, tagged by "kind": a unit variant and two that wrap `ScriptMetrics`.
template <>
struct Tagged<CharPosition> {
  static constexpr std::string_view name = kCharPositionTags.name;
  static constexpr std::string_view tag_key = kCharPositionTags.tag_key;
  static constexpr auto names = kCharPositionTags.names;
  static CharPosition read_body(std::size_t index, const BufferedValue& body, Ctx ctx) {
    switch (index) {
      case 0: read_unit_body(body); return char_position::Normal{};
      case 1: return char_position::Superscript{read_record<ScriptMetrics>(body, ctx, "struct ScriptMetrics")};
      default: return char_position::Subscript{read_record<ScriptMetrics>(body, ctx, "struct ScriptMetrics")};
    }
  }
  static void write_body(const CharPosition& p, tl::json::Value& o) {
    o.set(std::string(tag_key), std::string(names[p.index()]));
    if (auto* s = std::get_if<char_position::Superscript>(&p)) write_fields(s->metrics, o);
    if (auto* s = std::get_if<char_position::Subscript>(&p)) write_fields(s->metrics, o);
  }
};

}  // namespace tindrel_doc::json_read
