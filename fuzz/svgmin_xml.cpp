// The minifier's XML reader: any text is read or refused, and every node and attribute range it
// reports lies inside the text with the tree links consistent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/input.hpp"
#include "tracer/scrivet-svgmin/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace xml = scrivet_svgmin::xml;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = xml::read(text);
  if (!doc) return 0;
  const auto& nodes = doc->nodes();
  if (nodes.empty() || nodes.front().kind != xml::NodeKind::Root) tl_fuzz::fail("xml: no root node");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    if (n.start > n.end || n.end > text.size()) tl_fuzz::fail("xml: node range outside the text");
    if (n.parent >= nodes.size()) tl_fuzz::fail("xml: parent index out of range");
    for (std::size_t c : n.children)
      if (c >= nodes.size() || nodes[c].parent != i) tl_fuzz::fail("xml: child link broken");
    for (const auto& a : n.attributes)
      if (a.start > a.end || a.end > text.size()) tl_fuzz::fail("xml: attribute range outside the text");
  }
  if (doc->root_element() >= nodes.size()) tl_fuzz::fail("xml: document element index out of range");
  return 0;
}
