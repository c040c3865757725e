/*
 * Creates nodes, answers questions about their kind, compares them and keeps their optional extras
 * in a normal form. A node holds an extras box only while the record differs from the default;
 * edits go through ExtrasEdit, whose destructor calls set_extras to restore that rule. Several
 * functions depend on the order of the alternatives in NodeKind, so a reordering there must be
 * carried through here.
 */
#include "engine/doc/node.hpp"
#include "engine/doc/read_frame.hpp"

#include <cctype>

namespace tindrel_doc::node {

bool is_container(const NodeKind& k) { return children_of(k) != nullptr; }
// Indices 0 to 6 are Layer to Symbol; Blend, at 7, is the first live kind.
bool is_live(const NodeKind& k) { return k.index() > 6; }

// Casting const away is sound because the other overload only takes an address, and the result is
// const again.
const Children* children_of(const NodeKind& k) { return children_of(const_cast<NodeKind&>(k)); }

Children* children_of(NodeKind& k) {
  return std::visit(
      [](auto& v) -> Children* {
        // Decided at compile time by whether the kind has a member called children, so a new kind
        // with one counts as a container without a change here.
        if constexpr (requires { v.children; }) return &v.children;
        else return nullptr;
      },
      k);
}

Node Node::make(std::uint64_t id, NodeKind kind) {
  Node n;
  n.id = id;
  n.kind = std::move(kind);
  return n;
}

Node Node::group(std::uint64_t id, Children children) {
  return make(id, kind::Group{false, std::move(children)});
}

Node Node::layer(std::uint64_t id, const std::string& name, LayerColor color) {
  kind::Layer l;
  l.color = color;
  Node n = make(id, std::move(l));
  n.name = name;
  return n;
}

Node Node::path_with_appearance(std::uint64_t id, PathData data, Appearance appearance) {
  kind::Path p;
  p.data = std::move(data);
  // Made with its appearance: make() would first give it an empty one of its own.
  return Node{.id = id, .name = {}, .appearance = tl::Arc<Appearance>::make(std::move(appearance)), .kind = std::move(p), .extras = {}};
}

Node Node::with_mask(Node node, std::optional<Box<OpacityMask>> mask) {
  {
    // The inner block makes the editor finish before the return. For a node without extras the
    // mask sits in the editor's own record until its destructor stores it, and a later end would
    // store it after the node had been moved out.
    ExtrasEdit edit(node);
    edit->mask = std::move(mask);
  }
  return node;
}

const NodeExtras& default_extras() {
  static const NodeExtras kDefault;
  return kDefault;
}

const NodeExtras& Node::extras_or_default() const { return extras ? **extras : default_extras(); }

bool extras_eq(const NodeExtras& a, const NodeExtras& b) { return a == b; }

// With a full slot, the edited record is the one in the box, so it may be gone after the reset and
// must not be touched again. With an empty slot, a changed record is moved into a new box, and an
// unchanged one leaves the slot empty.
void set_extras(std::optional<Box<NodeExtras>>& slot, NodeExtras& edited) {
  if (slot) {
    if (extras_eq(**slot, default_extras())) slot.reset();
    return;
  }
  if (!extras_eq(edited, default_extras())) {
    slot = Box<NodeExtras>(std::move(edited));
    edited = NodeExtras{};
  }
}

// Extras are compared by value, so a node without a box equals one whose box holds the default
// record.
bool operator==(const Node& a, const Node& b) {
  return a.id == b.id && a.name == b.name && a.visible == b.visible && a.locked == b.locked &&
         a.opacity == b.opacity && a.blend == b.blend && a.isolate == b.isolate && a.knockout == b.knockout &&
         a.knockout_shape == b.knockout_shape && a.appearance == b.appearance && a.kind == b.kind &&
         a.bbox_angle == b.bbox_angle && extras_eq(a.extras_or_default(), b.extras_or_default());
}

OpacityMask wrap_node(Node node, bool clip) {
  OpacityMask m;
  m.art = NodeRef::make(std::move(node));
  m.clip = clip;
  return m;
}

const char* kind_name(const Node& n) {
  switch (n.kind.index()) {
    case 0: return "Layer";
    case 1: return std::get<kind::Group>(n.kind).clip ? "Clip Group" : "Group";
    case 2: {
      const auto& p = std::get<kind::Path>(n.kind);
      // A live shape's own name takes precedence, even when the path is also a guide.
      if (p.live) return (*p.live)->display_name();
      return p.guide ? "Guide" : "Path";
    }
    case 3: return "Compound Path";
    case 4: return "Type";
    case 5: return "Image";
    case 6: return "Symbol";
    case 7: return "Blend";
    case 8: return "Envelope";
    case 9: return "Mesh";
    case 10: {
      // Names follow the order of the alternatives in RepeatKind.
      static constexpr const char* kNames[] = {"Radial Repeat", "Grid Repeat", "Mirror Repeat"};
      return kNames[std::get<kind::Repeat>(n.kind).repeat.index()];
    }
    default: return "Placed Document";
  }
}

}  // namespace tindrel_doc::node

namespace tindrel_doc {

// Accepts a boolean or a word, trimmed and in any ASCII case: " On " gives 2. True means on, but
// false means neutral (0), not off (1). Anything else gives 255, which is no KnockoutMode, so
// callers must test for it before converting.
std::uint8_t enum_code(const tl::json::Value& v) {
  if (auto b = v.as_bool(); b && v.is_bool()) return *b ? 2 : 0;
  const std::string* s = v.as_string();
  if (!s) return 255;
  std::string t(json_read::trim_white_space(*s));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t == "neutral") return 0;
  if (t == "off") return 1;
  if (t == "on") return 2;
  return 255;
}

}  // namespace tindrel_doc
