#pragma once
// The engine's hooks for the live expansion of blends, envelopes, meshes, repeats and placed
// documents: symbol instances and text inside them made plain.
#include <optional>
#include <vector>

#include "engine/doc/document.hpp"
#include "engine/doc/expand.hpp"

namespace tindrel_effects {

// A symbol instance as a group holding its transformed definition; text as its outlines.
std::optional<tindrel_doc::Node> expand_symbol_or_text(const tindrel_doc::Document* doc, const tindrel_doc::Node& node);
tindrel_doc::live::ExpandContext live_expand_context(const tindrel_doc::Document* doc);
tindrel_doc::live::Expanded<std::vector<tindrel_doc::Node>> expand_live_node(const tindrel_doc::Document* doc,
                                                                            const tindrel_doc::Node& node);
tindrel_doc::live::Expanded<tindrel_doc::Node> expand_live_tree(const tindrel_doc::Document* doc,
                                                                const tindrel_doc::Node& node);

}  // namespace tindrel_effects
