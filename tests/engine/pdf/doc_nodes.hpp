#pragma once
// Walks over an imported document's nodes, shared by the PDF import tests.
#include <functional>
#include <variant>
#include <vector>

#include "engine/doc/document.hpp"

namespace pdf_test {

inline void walk(const tindrel_doc::Children& kids, const std::function<void(const tindrel_doc::Node&)>& fn) {
  for (const auto& k : kids) {
    fn(*k);
    if (const auto* c = tindrel_doc::node::children_of(k->kind)) walk(*c, fn);
  }
}

// Every text object of the document, in drawing order.
inline std::vector<const tindrel_doc::TextObject*> texts(const tindrel_doc::Document& d) {
  std::vector<const tindrel_doc::TextObject*> out;
  walk(d.layers, [&](const tindrel_doc::Node& n) {
    if (const auto* t = std::get_if<tindrel_doc::node::kind::Type>(&n.kind)) out.push_back(&*t->text);
  });
  return out;
}

}  // namespace pdf_test
