#pragma once
// Glyph outlines of laid-out text, for the document walks that turn Type nodes into paths.
#include <optional>

#include "engine/doc/document.hpp"
#include "engine/doc/walk.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/layout/layout.hpp"

namespace tindrel_text::layout {

// A text object of a document: its inline graphics take their current frames first.
TextLayout layout_document_text(fontdb::FontDatabase& db, const tindrel_doc::Document& doc,
                                const tindrel_doc::TextObject& t);

// The outline of a Type node as a group of path nodes (one per glyph with an outline), in the
// document's space; none for any other node.
std::optional<tindrel_doc::node::Node> outline_text_node(fontdb::FontDatabase& db, const tindrel_doc::node::Node& n,
                                                       const tindrel_doc::Document* doc = nullptr);

// The outliner to hand to collect_paths and the other walks; with a document, inline graphics
// are sized from their current frames.
tindrel_doc::node::TextOutliner text_outliner(fontdb::FontDatabase& db, const tindrel_doc::Document* doc = nullptr);

}  // namespace tindrel_text::layout
