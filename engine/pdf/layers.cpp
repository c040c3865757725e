#include "engine/pdf/layers.hpp"

#include "common/numbers.hpp"

namespace tindrel_pdf {

void collect_layers(const std::vector<tindrel_doc::NodeRef>& children, std::uint8_t has_parent, std::size_t parent,
                    std::vector<LayerEntry>& list) {
  for (const auto& child : children) {
    const auto* layer = child ? std::get_if<tindrel_doc::node::kind::Layer>(&child->kind) : nullptr;
    if (!layer || layer->template_) continue;
    list.push_back({has_parent, parent, child});
    collect_layers(layer->children, 1, list.size() - 1, list);
  }
}

std::string layer_property_name(std::size_t index) { return "TDQoc" + tl::num::integer(std::uint64_t(index)); }

std::optional<std::string> layer_properties_entry(const std::unordered_map<std::size_t, std::uint32_t>& map,
                                                  std::size_t index) {
  const auto it = map.find(index);
  if (it == map.end()) return std::nullopt;
  return "/" + layer_property_name(index) + " " + tl::num::integer(std::uint64_t(it->second)) + " 0 R";
}

}  // namespace tindrel_pdf
