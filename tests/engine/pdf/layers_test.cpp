/*
 * Flattens small trees of layers and groups into the list of layer entries, printed as one string
 * per tree so that order and parents compare at a glance, and checks the text that ties a layer to
 * its PDF object.
 */
#include "engine/pdf/layers.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tindrel_pdf;
using tindrel_doc::Node;
using tindrel_doc::NodeRef;
namespace kind = tindrel_doc::node::kind;

NodeRef layer(std::uint64_t id, std::vector<NodeRef> children = {}, bool is_template = false) {
  Node n = Node::layer(id, "L" + std::to_string(id), tindrel_doc::node::LayerColor::preset(0));
  auto& body = std::get<kind::Layer>(n.kind);
  body.children = std::move(children);
  body.template_ = is_template;
  return NodeRef::make(std::move(n));
}

NodeRef group(std::uint64_t id, std::vector<NodeRef> children) {
  kind::Group g;
  g.children = std::move(children);
  return NodeRef::make(Node::make(id, g));
}

// Each entry as "name(has_parent,parent)".
std::string listed(const std::vector<NodeRef>& top) {
  std::vector<LayerEntry> list;
  collect_layers(top, 0, 0, list);
  std::string out;
  for (const auto& e : list)
    out += *e.layer->name + "(" + std::to_string(e.has_parent) + (e.has_parent ? "," + std::to_string(e.parent) : "") + ") ";
  return out;
}

TEST(PdfLayers, CollectLayers) {
  struct Case {
    std::vector<NodeRef> top;
    const char* expected;
  };
  // A parent is a position in the flat list, not a layer id. In the second case L1 to L4 land at 0
  // to 3, so L3 under L2 shows parent 1 and L4, back under L1, shows 0.
  const Case cases[] = {
      {{layer(1, {layer(2), layer(3)}), layer(4)}, "L1(0) L2(1,0) L3(1,0) L4(0) "},
      {{layer(1, {layer(2, {layer(3)}), layer(4)})}, "L1(0) L2(1,0) L3(1,1) L4(1,0) "},
      {{layer(1, {layer(2)}, true), layer(3)}, "L3(0) "},  // a template layer and all below it
      {{group(1, {layer(2)}), layer(3)}, "L3(0) "},         // a layer inside a group
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.top), c.expected);
}

TEST(PdfLayers, PropertiesEntry) {
  // The map leads from a layer's index to its object number. Index 1 has none, so no entry is made
  // for it.
  const std::unordered_map<std::size_t, std::uint32_t> groups{{3, 17}, {0, 9}};
  EXPECT_EQ(layer_properties_entry(groups, 3), "/TDQoc3 17 0 R");
  EXPECT_EQ(layer_properties_entry(groups, 0), "/TDQoc0 9 0 R");
  EXPECT_FALSE(layer_properties_entry(groups, 1));
}

}  // namespace
