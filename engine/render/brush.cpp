// Strokes drawn through their brush: the document's brush table, the per-layer cache of the brush
// engine's output, and the output drawn as nodes inside one layer when the stroke blends.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/brush/brush.hpp"
#include "engine/brush/dispatch.hpp"
#include "engine/render/live.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render {

struct BrushTable {
  const Document* document = nullptr;
  std::uint64_t frame = 0;
  // Of two brushes with one name the later one.
  std::unordered_map<std::string, std::shared_ptr<const tindrel_brush::Brush>> by_name;
};

struct BrushEntry {
  StrokeLayer stroke;
  CurvePath path;
  std::shared_ptr<const std::vector<Node>> nodes;
};

namespace {

std::shared_ptr<const tindrel_brush::Brush> find_brush(RenderState& rs, const Document& doc, const std::string& name) {
  if (!rs.brush_table || rs.brush_table->document != &doc || rs.brush_table->frame != rs.frame) {
    auto t = std::make_shared<BrushTable>();
    t->document = &doc;
    t->frame = rs.frame;
    for (auto& b : tindrel_brush::document_brushes(doc)) {
      std::string key = b.name;
      t->by_name.insert_or_assign(std::move(key), std::make_shared<const tindrel_brush::Brush>(std::move(b)));
    }
    rs.brush_table = std::move(t);
  }
  const auto it = rs.brush_table->by_name.find(name);
  return it == rs.brush_table->by_name.end() ? nullptr : it->second;
}

}  // namespace

bool draw_brush_stroke(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                       const StrokeLayer& stroke, const CurvePath& path) {
  if (!stroke.brush) return false;
  const auto brush = find_brush(rs, *ds.document, *stroke.brush);
  if (!brush) return false;
  const auto& items = node.appearance->items;
  std::uint64_t index = ~std::uint64_t{0};
  for (std::size_t i = 0; i < items.size(); ++i)
    if (std::get_if<StrokeLayer>(&items[i]) == &stroke) index = i;
  const CacheKey key{static_cast<std::uintptr_t>(node.id), index};
  auto entry = rs.brush_cache.lookup(key, brush, rs.frame);
  if (!entry || !(entry->stroke == stroke) || entry->path != path) {
    auto nodes = std::make_shared<const std::vector<Node>>(tindrel_brush::stroke_with_brush(*brush, path, stroke));
    std::uint64_t cost = 8;
    for (const auto& n : *nodes) cost += node_size_estimate(n);
    entry = std::make_shared<const BrushEntry>(BrushEntry{stroke, path, std::move(nodes)});
    rs.brush_cache.insert(key, brush, entry, cost, rs.frame);
  }
  const auto nodes = entry->nodes;
  auto draw_all = [nodes](RenderState& r, RenderContext& c, const DrawState& d) {
    for (const auto& n : *nodes) draw_node(r, c, d, n, true);
  };
  if (stroke.blend != BlendMode::Normal || stroke.opacity < 1.0f) {
    LayerRequest req;
    req.opacity = stroke.opacity;
    req.blend = stroke.blend;
    draw_layer(rs, ctx, ds, std::move(req), draw_all);
  } else {
    draw_all(rs, ctx, ds);
  }
  return true;
}

}  // namespace tindrel_render
