#pragma once
// Node conversion: the flat wire record the JSON readers fill becomes a node, and a drawable node
// splits into a part that paints only its fills and one that paints only its strokes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_doc::node {

struct NodeWire {
  std::uint64_t id = 0;
  std::optional<std::string> name;
  bool visible = true;
  bool locked = false;
  float opacity = 1.0f;
  BlendMode blend = BlendMode::Normal;
  bool isolate = false;
  KnockoutMode knockout = KnockoutMode::neutral;
  bool knockout_shape = false;
  tl::Arc<Appearance> appearance = Appearance::default_shared();
  std::optional<Box<OpacityMask>> mask;
  std::optional<Box<tl::json::Value>> trace;
  std::optional<TextWrap> wrap;
  std::optional<Box<GraphSpec>> graph;
  std::optional<std::uint32_t> series_index;
  std::optional<Box<ShaperSpec>> shaper;
  NodeKind kind;
  std::optional<std::uint32_t> graphic_style;
  std::optional<Box<ObjectAttributes>> attrs;
  std::optional<Box<SliceOptions>> slice;
  double bbox_angle = 0.0;
  std::optional<Box<PerspectiveAttachment>> perspective;
  static std::expected<NodeWire, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  static std::expected<NodeWire, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};

Node convert_wire_record(NodeWire wire);

// First the fill part, then the stroke part; the input is not changed.
std::pair<std::optional<Node>, std::optional<Node>> split_fill_stroke(const Node& n);
std::optional<Node> fill_or_stroke_part(const Node& n, const std::vector<TextRun>* runs, bool fills);

}  // namespace tindrel_doc::node
