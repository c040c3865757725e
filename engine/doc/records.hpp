#pragma once
// Declarations of the records, enumerations and tagged unions of the document JSON form: one
// declaration each, from which the frame makes the reader and the dump. The topic files hold the
// geometry, enumeration, union-tag, paint, appearance, node-attachment and path declarations; this
// file the text records.
#include <array>
#include <string_view>

#include "engine/doc/appearance.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/doc/records_appearance.hpp"
#include "engine/doc/records_attach.hpp"
#include "engine/doc/records_enums.hpp"
#include "engine/doc/records_geom.hpp"
#include "engine/doc/records_paint.hpp"
#include "engine/doc/records_path.hpp"
#include "engine/doc/records_unions.hpp"
#include "engine/doc/text.hpp"
#include "engine/geom/corners.hpp"

namespace tindrel_doc::json_read {

template <>
struct Record<ScriptMetrics> {
  static constexpr const char* name = "ScriptMetrics";
  static constexpr auto fields = std::tuple{req("size", &ScriptMetrics::size), req("position", &ScriptMetrics::position)};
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
