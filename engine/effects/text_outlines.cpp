/*
 * Turns a text object into filled outline geometry by laying it out and collecting its placed
 * glyph shapes twice, once split by run and once as a whole. The split copy becomes one styled
 * path per run, while the whole copy carries the text node's own appearance layers, which have to
 * cover the text as one shape.
 */
#include "engine/effects/text_outlines.hpp"

#include "engine/effects/text_runs.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/layout.hpp"

namespace tindrel_effects {

namespace nk = tindrel_doc::node::kind;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;
using tindrel_geom::CurvePath;

std::pair<std::vector<CurvePath>, CurvePath> text_outline_paths(const tindrel_doc::TextObject& text) {
  auto& db = tindrel_text::fontdb::shared();
  const auto layout = tindrel_text::layout::layout_text(db, text);
  std::pair<std::vector<CurvePath>, CurvePath> out;
  out.first.resize(text.runs.size());
  for (const auto& g : layout.glyphs) {
    if (!g.face || g.is_inline) continue;
    const auto path = tindrel_text::fontdb::glyph_outline(db, *g.face, g.glyph_id);
    if (!path || path->empty()) continue;
    // The font's outline is copied before the glyph's matrix moves its points.
    CurvePath placed = *path;
    for (auto& e : placed)
      for (auto& p : e.p) p = g.matrix.apply(p);
    // A glyph whose run index is out of range still counts towards the whole outline.
    if (g.run < out.first.size()) out.first[g.run].insert(out.first[g.run].end(), placed.begin(), placed.end());
    out.second.insert(out.second.end(), placed.begin(), placed.end());
  }
  return out;
}

// Expects a Type node, since std::get throws on other kinds. The text's transform is baked into
// the path, which puts it in the same space as the run paths.
NodeRef outline_layers_node(const Node& text_node, const CurvePath& outline,
                            std::span<const tindrel_doc::AppearanceItem> layers) {
  auto data = tindrel_geom::path::path_data_from_curve_path(outline);
  tindrel_geom::path::path_data_apply_affine(data, std::get<nk::Type>(text_node.kind).text->xf);
  tindrel_doc::Appearance app;
  app.items.assign(layers.begin(), layers.end());
  return NodeRef::make(Node::path_with_appearance(text_node.id, std::move(data), std::move(app)));
}

std::optional<Node> text_to_outlines(const Node& node) {
  const auto* t = std::get_if<nk::Type>(&node.kind);
  if (!t) return std::nullopt;
  const auto [runs, whole] = text_outline_paths(*t->text);
  std::vector<NodeRef> kids = text_run_nodes(runs, t->text->runs, node, t->text->xf);
  const auto& items = node.appearance->items;
  if (!items.empty() && !whole.empty()) {
    // The contents index splits the layers around the run paths: with three items and index 1, one
    // goes beneath and two on top. Without an index everything goes on top, and an index past the
    // end is clamped so that both spans stay in range.
    const std::size_t at = std::min(node.appearance->contents_index.value_or(0), items.size());
    const std::span<const tindrel_doc::AppearanceItem> below(items.data(), at), above(items.data() + at, items.size() - at);
    if (!below.empty()) kids.insert(kids.begin(), outline_layers_node(node, whole, below));
    if (!above.empty()) kids.push_back(outline_layers_node(node, whole, above));
  }
  return Node::group(node.id, std::move(kids));
}

}  // namespace tindrel_effects
