/*
 * Finds the outlines of a text node, from an installed hook if there is one and from the text
 * layout otherwise.
 */
#include "engine/effects/seams.hpp"

#include <atomic>

#include "engine/effects/text_outlines.hpp"

namespace tindrel_effects::seams {

namespace {
std::atomic<GlyphOutlinesFn> g_glyph_outlines{nullptr};
}  // namespace

void install_glyph_outlines(GlyphOutlinesFn fn) { g_glyph_outlines.store(fn, std::memory_order_release); }

std::optional<PathData> glyph_outlines(const tindrel_doc::Node& type_node) {
  // The pointer is loaded once, so the function tested is the one called even if another thread
  // installs a new hook meanwhile.
  if (const GlyphOutlinesFn fn = g_glyph_outlines.load(std::memory_order_acquire)) return fn(type_node);
  const auto* t = std::get_if<tindrel_doc::node::kind::Type>(&type_node.kind);
  if (!t) return std::nullopt;
  auto whole = tindrel_geom::path::path_data_from_curve_path(text_glyph_outlines(*t->text).second);
  if (tindrel_geom::path::path_data_is_empty(whole)) return std::nullopt;
  tindrel_geom::path::path_data_apply_affine(whole, t->text->xf);
  return whole;
}

}  // namespace tindrel_effects::seams
