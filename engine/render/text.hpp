#pragma once
// Text objects as vector geometry: laid out by the text engine, turned into glyph outlines with
// run spans, missing-font and fallback-glyph marks and inline-graphic placements, cached per shared
// Type node, and painted run by run with the object's own appearance layers around them.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/render/render.hpp"
#include "engine/text/layout/layout.hpp"

namespace tindrel_render {

struct TextSpan {
  std::uint64_t run = 0, first = 0, end = 0;  // elements [first, end) of the outline
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct PreparedText {
  CurvePath outline;  // glyph outlines in text space, then the decorations
  std::vector<TextSpan> spans;
  CurvePath missing_marks, fallback_marks;
  std::vector<tindrel_text::layout::InlinePlacement> inlines;
  Rect bounds;
};
using PreparedTextRef = std::shared_ptr<const PreparedText>;

// With a document, inline graphics are sized from their current frames. With a device transform
// (text space to device pixels), unrotated glyphs are moved onto whole device pixels.
PreparedText prepare_text(const tindrel_doc::TextObject& text, const Document* doc,
                          const std::optional<Affine>& device = std::nullopt);
PreparedTextRef cached_prepared_text(RenderState& rs, const Document* doc, const NodeRef& node);
std::uint64_t prepared_text_cost(const PreparedText& p);

// The glyph path of run `run`: the outline elements of its spans, in span order.
CurvePath run_glyph_path(const PreparedText& p, std::uint64_t run);

// Draws a Type node; `shared` is the shared node behind `node` when there is one (it keys the cache).
void draw_text_node(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                    const NodeRef* shared);
// The text's own paint layers [from, to) over its glyph outlines in document space.
void draw_text_appearance_layers(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                                 std::size_t from, std::size_t to, const CurvePath& doc_outline,
                                 const Rect& paint_bounds);
// Paints a laid-out text: `text` is the node's resolved text, `prepared` its layout.
void draw_text_object(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                      const tindrel_doc::TextObject& text, const PreparedText& prepared);
// The same; with `owner`, the shared layout that `prepared` is, which the recording may then point into.
void draw_prepared_text(RenderState& rs, RenderContext& ctx, const DrawState& ds, const Node& node,
                        const tindrel_doc::TextObject& text, const PreparedText& prepared, const PreparedTextRef* owner);

}  // namespace tindrel_render
