#pragma once
// Tag tables of the internally tagged unions of the document JSON form (name as messages give it,
// tag key, variant spellings in position order) and the field-key tables of the small records
// whose readers live with their own records.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/doc/read_frame.hpp"

namespace tindrel_doc::json_read {

template <std::size_t N>
struct UnionTags {
  std::string_view name;
  std::string_view tag_key;
  std::array<std::string_view, N> names;
};

inline constexpr UnionTags<4> kPaintTags{"Paint", "type", {"none", "solid", "gradient", "pattern"}};
inline constexpr UnionTags<4> kColorTags{"Color", "model", {"rgb", "cmyk", "gray", "lab"}};
inline constexpr UnionTags<4> kColorizationTags{
    "Colorization", "method", {"none", "tints", "tintsAndShades", "hueShift"}};
inline constexpr UnionTags<3> kArtScaleTags{"ArtScale", "mode", {"proportional", "stretch", "betweenGuides"}};
inline constexpr UnionTags<2> kAppearanceItemTags{"AppearanceItem", "kind", {"fill", "stroke"}};
inline constexpr UnionTags<3> kEnvelopeKindTags{"EnvelopeKind", "type", {"warp", "mesh", "topObject"}};
inline constexpr UnionTags<5> kLiveShapeTags{"LiveShape", "shape", {"rectangle", "ellipse", "polygon", "line", "path"}};
inline constexpr UnionTags<3> kCharPositionTags{"CharPosition", "kind", {"normal", "superscript", "subscript"}};
inline constexpr UnionTags<3> kTextKindTags{"TextKind", "kind", {"point", "area", "onpath"}};
inline constexpr UnionTags<3> kRepeatKindTags{"RepeatKind", "type", {"radial", "grid", "mirror"}};
inline constexpr UnionTags<5> kTileTypeTags{
    "TileType", "type", {"grid", "brickByRow", "brickByColumn", "hexByColumn", "hexByRow"}};
// Split from the entries of a brush record other than its "name".
inline constexpr UnionTags<5> kBrushKindTags{
    "BrushKind", "type", {"calligraphic", "scatter", "art", "pattern", "bristle"}};

// The tag of a brush kind, a name or (buffered) a variant index.
inline std::size_t read_brush_kind_tag(const BufferedValue& v) {
  static const std::vector<std::string_view> names(kBrushKindTags.names.begin(), kBrushKindTags.names.end());
  return read_tag(v, names);
}

// The tag split of one union: the variant's position and the body (the other entries, or the
// elements after the first).
template <const auto& Table>
std::pair<std::size_t, BufferedValue> split_union(const BufferedValue& v, Form form) {
  static const std::vector<std::string_view> names(Table.names.begin(), Table.names.end());
  return form == Form::Buffered ? split_tag_buffered(v, Table.tag_key, Table.name, names)
                                : split_tag_tree(v, Table.tag_key, Table.name, names);
}

// The tag reader of a union declared by its table alone (`take_tag<kTileTypeTags>` is TileType's).
template <const auto& Table>
std::pair<std::size_t, BufferedValue> take_tag(const BufferedValue& v) {
  return split_union<Table>(v, Form::Buffered);
}

// A union body for a variant without fields: any map, or an empty sequence.
inline void read_unit_variant(const BufferedValue& body) { read_unit_body(body); }

// Field keys of small records in field-number order; the key's position is the field's element
// index in the array shape. Lookups are exact; anything else is ignored (the table's size).
std::size_t field_identifier(std::span<const std::string_view> keys, std::string_view key);

inline constexpr std::array<std::string_view, 5> kCalligraphicKeys{"angle", "roundness", "size", "variation", "modes"};
inline constexpr std::array<std::string_view, 6> kGradientStopKeys{"offset",  "color",  "opacity",
                                                                   "midpoint", "swatch", "tint"};
inline constexpr std::array<std::string_view, 5> kGradientPaintKeys{"gradient", "geom", "angle", "swatch", "freeform"};
inline constexpr std::array<std::string_view, 6> kFillLayerKeys{"paint",   "opacity", "blend",
                                                                "visible", "effects", "overprint"};
inline constexpr std::array<std::string_view, 5> kBlendSpecKeys{"spacing", "orientation", "spine", "keyAnchors",
                                                                "starts"};
inline constexpr std::array<std::string_view, 5> kEnvelopeOptionsKeys{
    "antiAlias", "preserveShape", "distortAppearance", "distortLinearGradients", "distortPatternFills"};
inline constexpr std::array<std::string_view, 6> kPlacedContentKeys{"key",  "width", "height",
                                                                    "xf",   "link",  "placement"};
inline constexpr std::array<std::string_view, 5> kOpacityMaskKeys{"art", "clip", "invert", "disabled", "linked"};
inline constexpr std::array<std::string_view, 5> kObjectAttributesKeys{"showCenter", "imageMap", "url", "note", "data"};
inline constexpr std::array<std::string_view, 6> kLinkInfoKeys{"path", "relative", "modified", "size", "hash", "page"};
inline constexpr std::array<std::string_view, 6> kFaceEditKeys{"selector",     "erase", "erase_edges",
                                                               "paint_source", "merge", "paint"};
inline constexpr std::array<std::string_view, 5> kEdgeEditKeys{"source", "sides", "anchor", "erase", "paint"};
inline constexpr std::array<std::string_view, 6> kRadialRepeatKeys{"instances",      "radius",     "center",
                                                                   "reverseOverlap", "startAngle", "endAngle"};

}  // namespace tindrel_doc::json_read
