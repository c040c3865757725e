#pragma once
// Importing program text as a document, and reaching the first layer's children.
#include <cstdint>
#include <string_view>
#include <variant>

#include "engine/eps/import/import.hpp"

namespace eps_test {

inline tindrel_eps::import::ImportResult import_text(std::string_view text) {
  return tindrel_eps::import::import_eps({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

inline const tindrel_doc::node::Children& layer_children(const tindrel_eps::import::ImportedDocument& d) {
  return std::get<tindrel_doc::node::kind::Layer>(d.document.layers.at(0)->kind).children;
}

}  // namespace eps_test
