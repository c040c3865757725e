/*
 * Lays out a text object, fetches the curves of its glyphs from the font database and wraps each
 * non-empty outline in a Path node under one group. With a document at hand the text goes through
 * render_runs before layout, otherwise it is laid out as it stands. text_outliner packs the same
 * work into a callable for tree walks.
 */
#include "engine/text/layout/outline.hpp"

#include "engine/geom/path.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_text::layout {

TextLayout layout_document_text(fontdb::FontDatabase& db, const tindrel_doc::Document& doc,
                                const tindrel_doc::TextObject& t) {
  auto current = tindrel_doc::text::render_runs(doc, t);
  return layout_text(db, current ? *current : t);
}

std::optional<tindrel_doc::node::Node> outline_text_node(fontdb::FontDatabase& db, const tindrel_doc::node::Node& n,
                                                       const tindrel_doc::Document* doc) {
  const auto* type = std::get_if<tindrel_doc::node::kind::Type>(&n.kind);
  if (!type) return std::nullopt;
  const tindrel_doc::TextObject& t = *type->text;
  const TextLayout l = doc ? layout_document_text(db, *doc, t) : layout_text(db, t);
  const std::string text = tindrel_doc::text::runs_plain_text(t);
  tindrel_doc::node::Children children;
  for (const auto& g : l.glyphs) {
    // Glyphs without a face have no curves to fetch, and inline objects are not font glyphs, so
    // neither yields a path.
    if (!g.face || g.is_inline) continue;
    // An offset at or past the end of the text counts as a space, so such a glyph passes the
    // control character test below.
    char32_t c = g.text_offset < text.size() ? utf8::at(text, g.text_offset).first : U' ';
    if (c == 0xAD || c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    fontdb::GlyphPathRef path = fontdb::glyph_outline(db, *g.face, g.glyph_id);
    if (!path || path->empty()) continue;
    auto data = tindrel_geom::path::path_data_from_curve_path(*path);
    // The glyph's own matrix applies first, then the text object's transform.
    tindrel_geom::path::path_data_apply_affine(data, t.xf.after(g.matrix));
    tindrel_doc::node::Node p = tindrel_doc::node::Node::make(0, tindrel_doc::node::kind::Path{});
    std::get<tindrel_doc::node::kind::Path>(p.kind).data = std::move(data);
    children.push_back(tindrel_doc::node::NodeRef::make(std::move(p)));
  }
  return tindrel_doc::node::Node::group(0, std::move(children));
}

tindrel_doc::node::TextOutliner text_outliner(fontdb::FontDatabase& db, const tindrel_doc::Document* doc) {
  // The callable holds a reference to db and a bare pointer to doc, so both must outlive it.
  return [&db, doc](const tindrel_doc::node::Node& n) { return outline_text_node(db, n, doc); };
}

}  // namespace tindrel_text::layout
