#pragma once
// A small read-only XML reader for the minifier: every node and attribute keeps its byte range in the
// source text, so that all changes can be made as edits of the source instead of re-serialising it.
// Entity and character references are resolved; document type declarations are refused.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet_svgmin::xml {

enum class NodeKind : std::uint8_t { Root, Element, ProcessingInstruction, Comment, Text };

struct Attribute {
  std::string name;   // qualified name as written
  std::string local;  // after the prefix
  std::string value;  // references resolved, white space normalised as XML requires
  std::size_t start = 0;  // name through closing quote, half-open
  std::size_t end = 0;
};

struct Node {
  NodeKind kind = NodeKind::Root;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t parent = 0;  // the root is its own parent
  std::vector<std::size_t> children;
  std::string name;   // elements: qualified name; processing instructions: target
  std::string local;  // elements: local name
  std::string ns;     // elements: namespace URI
  std::vector<Attribute> attributes;  // namespace declarations are not listed
  std::size_t start_tag_end = 0;      // elements: one past the start tag's '>'
  std::string text;   // text nodes: resolved content
};

// Nodes in document order; node 0 is the root, the document element is among its children.
class Reader;
class Document {
 public:
  const std::vector<Node>& nodes() const { return nodes_; }
  const Node& node(std::size_t i) const { return nodes_.at(i); }
  const Node& root() const { return nodes_.front(); }
  std::size_t size() const { return nodes_.size(); }
  // The document element.
  std::size_t root_element() const { return root_element_; }
  // The first attribute with this local name, or nullptr.
  static const Attribute* attribute(const Node& n, std::string_view local);
  bool has_ancestor(std::size_t i, std::string_view local) const;

 private:
  friend class Reader;
  std::vector<Node> nodes_;
  std::size_t root_element_ = 0;
};

// The error text names what is wrong and where ("... at 3:7"). Nesting is limited to kMaxDepth elements.
inline constexpr std::size_t kMaxDepth = 1024;
std::expected<Document, std::string> read(std::string_view text);

}  // namespace scrivet_svgmin::xml
