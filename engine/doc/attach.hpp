#pragma once
// Records a node carries beside its kind: object attributes, slice settings, the face and edge
// edits of a live-paint group, and the link and placement of placed files.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/doc/enums.hpp"

namespace tindrel_doc::node {

struct ObjectAttributes {
  std::optional<bool> showCenter;
  ImageMap imageMap = ImageMap::none;
  std::string url;
  std::string note;
  std::vector<std::pair<std::string, std::string>> data;
  // Reads the record from the body of a tagged union (engine/doc/records_read.cpp).
  static std::expected<ObjectAttributes, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  static std::expected<ObjectAttributes, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
  friend bool operator==(const ObjectAttributes&, const ObjectAttributes&) = default;
};

struct SliceOptions {
  SliceKind kind = SliceKind::image;
  std::string name, url, target, message, alt, text, background;
  CellAlign hAlign = CellAlign::default_;
  CellVAlign vAlign = CellVAlign::default_;
  static std::expected<SliceOptions, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const SliceOptions&, const SliceOptions&) = default;
};

struct FaceSelector {
  std::vector<std::uint64_t> sources;
  Point anchor;
  static std::expected<FaceSelector, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const FaceSelector&, const FaceSelector&) = default;
};
struct FaceEdit {
  FaceSelector selector;
  bool erase = false;
  bool erase_edges = false;
  std::optional<std::uint64_t> paint_source;
  std::optional<std::uint64_t> merge;
  std::optional<Appearance> paint;
  static std::expected<FaceEdit, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const FaceEdit&, const FaceEdit&) = default;
};
struct EdgeEdit {
  std::uint64_t source = 0;
  std::array<std::vector<std::uint64_t>, 2> sides;
  Point anchor;
  bool erase = false;
  std::optional<Appearance> paint;
  static std::expected<EdgeEdit, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const EdgeEdit&, const EdgeEdit&) = default;
};
struct ShaperSpec {
  std::vector<FaceEdit> faces;
  std::vector<EdgeEdit> edges;
  static std::expected<ShaperSpec, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const ShaperSpec&, const ShaperSpec&) = default;
};

// Where a placed file lives and how to know it again.
struct LinkInfo {
  std::string path;
  std::optional<std::string> relative;
  std::optional<std::uint64_t> modified;
  std::optional<std::uint64_t> size;
  std::optional<std::string> hash;
  std::optional<std::uint32_t> page;
  // The record form only (a placed document's link).
  static std::expected<LinkInfo, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  // An image's link: null gives none, a string the path alone, anything else the record, and a
  // value that is none of these "data did not match any variant of untagged enum Repr".
  static std::expected<std::optional<LinkInfo>, json_read::DocReadError> from_link_value(
      const json_read::BufferedValue& v);
  friend bool operator==(const LinkInfo&, const LinkInfo&) = default;
};

struct PlacementOptions {
  Preserve preserve = Preserve::bounds;
  Align align = Align::center;
  bool clip = false;
  static std::expected<PlacementOptions, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const PlacementOptions&, const PlacementOptions&) = default;
};

}  // namespace tindrel_doc::node
