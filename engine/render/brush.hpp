#pragma once
// The document's brushes by name as the renderer keeps them, and one cached brush output.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "engine/brush/brush.hpp"
#include "engine/render/state.hpp"

namespace tindrel_render {

// The brushes read from one value of the document's "brushes" entry (none: the entry is absent).
struct BrushSet {
  std::optional<tl::json::Value> source;
  // Of two brushes with one name the later one.
  std::unordered_map<std::string, std::shared_ptr<const tindrel_brush::Brush>> by_name;
};

struct BrushTable {
  const Document* document = nullptr;
  std::uint64_t frame = 0;
  std::shared_ptr<const BrushSet> set;
};

struct BrushEntry {
  tindrel_doc::StrokeLayer stroke;
  CurvePath path;
  std::shared_ptr<const std::vector<Node>> nodes;
};

// The brush of that name in the table brought up to date for the document and the current frame.
std::shared_ptr<const tindrel_brush::Brush> find_brush(RenderState& rs, const Document& doc, const std::string& name);

}  // namespace tindrel_render
