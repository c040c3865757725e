// Strokes drawn through their brush: the document's brush table, the per-layer cache of the brush
// engine's output, and the output drawn as nodes inside one layer when the stroke blends.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/brush/brush.hpp"
#include "engine/brush/dispatch.hpp"
#include "engine/render/brush.hpp"
#include "engine/render/live.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render {

namespace {

// Draws a stroke as the nodes its brush produces. find_brush keeps the brush table in RenderState
// current, and draw_brush_stroke takes the output from brush_cache or generates it, then passes it
// to draw_node. A false return means that no brush was found and nothing was drawn.
bool same_source(const std::optional<tl::json::Value>& kept, const tl::json::Value* entry) {
  if (!kept || !entry) return !kept && !entry;
  return tindrel_doc::json_equal(*kept, *entry);
}

}  // namespace

std::shared_ptr<const tindrel_brush::Brush> find_brush(RenderState& rs, const Document& doc, const std::string& name) {
  // Refreshed at most once per frame for the same document, so a changed entry is noticed in the
  // next frame.
  if (!rs.brush_table || rs.brush_table->document != &doc || rs.brush_table->frame != rs.frame) {
    auto t = std::make_shared<BrushTable>();
    t->document = &doc;
    t->frame = rs.frame;
    // Brushes read from an unchanged entry are the ones read before, so that the outputs cached
    // for them are found again in later frames.
    const tl::json::Value* entry = doc.metadata->find("brushes");
    if (rs.brush_table && rs.brush_table->set && same_source(rs.brush_table->set->source, entry)) {
      t->set = rs.brush_table->set;
    } else {
      auto set = std::make_shared<BrushSet>();
      if (entry) set->source = *entry;
      for (auto& b : tindrel_brush::document_brushes(doc)) {
        // Copied before the move below, since the order in which call arguments are evaluated is
        // not fixed.
        std::string key = b.name;
        set->by_name.insert_or_assign(std::move(key), std::make_shared<const tindrel_brush::Brush>(std::move(b)));
      }
      t->set = std::move(set);
    }
    rs.brush_table = std::move(t);
  }
  const auto& by_name = rs.brush_table->set->by_name;
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

bool draw_brush_stroke(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                       const StrokeLayer& stroke, const CurvePath& path) {
  if (!stroke.brush) return false;
  const auto brush = find_brush(rs, *ds.document, *stroke.brush);
  if (!brush) return false;
  const auto& items = node.appearance->items;
  // Stays at all ones when the stroke is not one of the node's own items, as with a copy, because
  // items are matched by address.
  std::uint64_t index = ~std::uint64_t{0};
  for (std::size_t i = 0; i < items.size(); ++i)
    if (std::get_if<StrokeLayer>(&items[i]) == &stroke) index = i;
  const CacheKey key{static_cast<std::uintptr_t>(node.id), index};
  auto entry = rs.brush_cache.lookup(key, brush, rs.frame);
  // The cache checks only key and brush, so an edited stroke or path is caught by comparing values
  // here.
  if (!entry || !(entry->stroke == stroke) || entry->path != path) {
    auto nodes = std::make_shared<const std::vector<Node>>(tindrel_brush::stroke_with_brush(*brush, path, stroke));
    std::uint64_t cost = 8;
    for (const auto& n : *nodes) cost += node_size_estimate(n);
    entry = std::make_shared<const BrushEntry>(BrushEntry{stroke, path, std::move(nodes)});
    // The cache may refuse an entry for lack of room; the local pointer still holds the nodes for
    // this drawing.
    rs.brush_cache.insert(key, brush, entry, cost, rs.frame);
  }
  const auto nodes = entry->nodes;
  // Captured by value, so the nodes outlive an eviction of their entry during drawing.
  auto draw_all = [nodes](RenderState& r, RenderContext& c, const DrawState& d) {
    for (const auto& n : *nodes) draw_node(r, c, d, n, true);
  };
  // Opacity applies to the whole output at once: two overlapping pieces at 0.5 each would
  // otherwise cover 0.75 where they meet.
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
