#pragma once
// Declarations of the records a node carries beside its appearance: the perspective attachment
// and the text-wrap settings.
#include <array>
#include <optional>
#include <string_view>

#include "engine/doc/node.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/geom/projective.hpp"

namespace tindrel_doc::json_read {

// "projection": null, or exactly nine numbers row by row. Whether the matrix is usable is decided
// where it is applied, so nothing is checked here.
struct ProjectionSlot {
  std::optional<tindrel_geom::Projective> m;
  ProjectionSlot() = default;
  ProjectionSlot(std::optional<tindrel_geom::Projective> p) : m(p) {}
  operator std::optional<tindrel_geom::Projective>() const { return m; }
};
template <>
struct Reader<ProjectionSlot> {
  static ProjectionSlot read(const BufferedValue& v, Ctx ctx) {
    if (v.kind() == BufferedValue::Kind::Unit) return {};
    return std::optional<tindrel_geom::Projective>(tindrel_geom::Projective{Reader<std::array<double, 9>>::read(v, ctx)});
  }
};
template <>
struct Writer<ProjectionSlot> {
  static tl::json::Value write(const ProjectionSlot& s) {
    return s.m ? Writer<std::array<double, 9>>::write(s.m->h) : tl::json::Value();
  }
};

// The disabled flag is not part of the JSON form: every read leaves it clear.
template <>
struct Record<node::PerspectiveAttachment> {
  static constexpr const char* name = "PerspectiveAttachment";
  static constexpr auto fields =
      std::tuple{def("plane", &node::PerspectiveAttachment::plane), def("depth", &node::PerspectiveAttachment::depth),
                 def_as<ProjectionSlot>("projection", &node::PerspectiveAttachment::projection)};
};

// Text wrap reads with an offset of 6 when none is written.
inline constexpr double kTextWrapOffset = 6.0;
template <>
struct Record<node::TextWrap> {
  static constexpr const char* name = "TextWrap";
  static constexpr auto fields =
      std::tuple{def("offset", &node::TextWrap::offset), def("invert", &node::TextWrap::invert)};
  static node::TextWrap make() { return node::TextWrap{kTextWrapOffset, false}; }
};

}  // namespace tindrel_doc::json_read
