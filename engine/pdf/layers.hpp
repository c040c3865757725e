#pragma once
// The document's layers as one list for optional content (parent before its sublayers, the list
// index being the layer's number), and the resource entry that binds a layer's marked-content
// name to its optional-content group.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_pdf {

struct LayerEntry {
  std::uint8_t has_parent = 0;  // 0 top level, 1 sublayer
  std::size_t parent = 0;       // the parent's entry, when has_parent is 1
  tindrel_doc::NodeRef layer;
};

// Appends the layers among `children`, depth first; other kinds and template layers are left out
// with everything below them.
void collect_layers(const std::vector<tindrel_doc::NodeRef>& children, std::uint8_t has_parent, std::size_t parent,
                    std::vector<LayerEntry>& list);

// The marked-content property name of layer `index`: "TDQoc" and the index.
std::string layer_property_name(std::size_t index);

// "/TDQoc<index> <object> 0 R", or none when `map` has no group for the layer.
std::optional<std::string> layer_properties_entry(const std::unordered_map<std::size_t, std::uint32_t>& map,
                                                  std::size_t index);

}  // namespace tindrel_pdf
