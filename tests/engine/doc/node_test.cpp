/*
 * Checks the document node: its defaults, the name shown for each kind, the optional box for
 * rarely set properties, the knockout codes and the sharing of subtrees. Nodes are values whose
 * children sit behind shared references, and make_mut gives the caller a copy of its own when
 * others hold the same node, so an edit reaches only the tree it was made through.
 */
#include "engine/doc/node.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tindrel_doc;
using namespace tindrel_doc::node;

namespace {
Node rect_node(std::array<double, 4> radii) {
  kind::Path p;
  shape::Rectangle r;
  r.w = 10;
  r.h = 5;
  r.radii = radii;
  p.live = Box<LiveShape>(LiveShape{r});
  return Node::make(3, std::move(p));
}
}  // namespace

TEST(Node, Defaults) {
  const Node n = Node::make(7, kind::Layer{});
  EXPECT_TRUE(n.visible);
  EXPECT_FALSE(n.locked);
  EXPECT_EQ(n.opacity, 1.0f);
  EXPECT_EQ(n.blend, BlendMode::Normal);
  EXPECT_EQ(n.knockout, KnockoutMode::neutral);
  EXPECT_EQ(n.bbox_angle, 0.0);
  EXPECT_FALSE(n.name);
  EXPECT_FALSE(n.extras);
  const Node l = Node::layer(1, "", LayerColor::preset(2));
  ASSERT_TRUE(l.name);
  EXPECT_EQ(*l.name, "");
  EXPECT_TRUE(std::get<kind::Layer>(l.kind).printable);
  // Pins Layer as the first alternative of the variant, so reordering the kinds fails here.
  EXPECT_EQ(n.kind.index(), 0u);
  EXPECT_TRUE(is_live(Node::make(1, kind::Blend{}).kind));
  EXPECT_FALSE(is_live(Node::make(1, kind::Symbol{}).kind));
  EXPECT_TRUE(is_container(Node::make(1, kind::Repeat{}).kind));
  EXPECT_FALSE(is_container(Node::make(1, kind::Mesh{}).kind));
}

TEST(Node, KindNames) {
  struct Row { Node n; const char* name; };
  kind::Path guide;
  guide.guide = true;
  kind::Repeat grid;
  grid.repeat = repeat_kind::Grid{};
  // The kind alone does not decide the name: the clip flag, the guide flag and the type of repeat
  // count too. A live rectangle is rounded as soon as one radius is above zero, so 0.5 in one
  // corner is enough, while -1 and NaN do not count.
  const Row rows[] = {
      {Node::make(1, kind::Layer{}), "Layer"},
      {Node::make(1, kind::Group{true, {}}), "Clip Group"},
      {Node::group(1, {}), "Group"},
      {Node::make(1, kind::Path{}), "Path"},
      {Node::make(1, guide), "Guide"},
      {rect_node({0, 0, 0, 0.5}), "Rounded Rectangle"},
      {rect_node({0, -1, 0, NAN}), "Rectangle"},
      {Node::make(1, kind::CompoundPath{}), "Compound Path"},
      {Node::make(1, kind::Type{}), "Type"},
      {Node::make(1, kind::Image{}), "Image"},
      {Node::make(1, kind::Symbol{}), "Symbol"},
      {Node::make(1, kind::Blend{}), "Blend"},
      {Node::make(1, kind::Envelope{}), "Envelope"},
      {Node::make(1, kind::Mesh{}), "Mesh"},
      {Node::make(1, kind::Repeat{}), "Radial Repeat"},
      {Node::make(1, grid), "Grid Repeat"},
      {Node::make(1, kind::Repeat{{}, repeat_kind::Mirror{}}), "Mirror Repeat"},
      {Node::make(1, kind::Placed{}), "Placed Document"},
  };
  for (const Row& r : rows) EXPECT_STREQ(kind_name(r.n), r.name);
}

TEST(Node, ExtrasBoxFollowsContent) {
  Node n = Node::with_mask(Node::make(1, kind::Group{}), Box<OpacityMask>(wrap_node(Node::make(2, kind::Path{}), true)));
  ASSERT_TRUE(n.extras);
  EXPECT_TRUE((*n.extras)->mask);
  EXPECT_TRUE((**(*n.extras)->mask).linked);
  // Without the mask the record holds only defaults again, so the box is dropped.
  n = Node::with_mask(std::move(n), std::nullopt);
  EXPECT_FALSE(n.extras);
  // A NaN-only record never equals the default and stays boxed.
  {
    // The edit ends with this scope, before the box is checked. NaN is unequal even to itself, so
    // comparing with a default record cannot succeed.
    ExtrasEdit e(n);
    e->wrap = TextWrap{NAN, false};
  }
  EXPECT_TRUE(n.extras);
  // Equality: an absent box equals a default box.
  Node a = Node::make(1, kind::Group{});
  Node b = a;
  b.extras = Box<NodeExtras>();
  EXPECT_EQ(a, b);
}

TEST(Node, KnockoutCodes) {
  struct Row { tl::json::Value v; std::uint8_t code; };
  // Strings match whatever their case and outer spaces, and false and true act as 0 and 2. Unknown
  // strings, numbers and null give 255.
  const Row rows[] = {{"  OFF ", 1}, {"neutral", 0}, {"On", 2}, {"yes", 255}, {false, 0}, {true, 2}, {1, 255}, {nullptr, 255}};
  for (const Row& r : rows) EXPECT_EQ(enum_code(r.v), r.code);
}

TEST(Node, CopyOnWriteLeavesOtherTreesAlone) {
  NodeRef leaf = NodeRef::make(Node::make(10, kind::Path{}));
  NodeRef child = NodeRef::make(Node::group(5, {leaf}));
  NodeRef tree_a = NodeRef::make(Node::group(1, {child}));
  NodeRef tree_b = tree_a;  // handed to another holder
  // Change the child inside tree_a: every shared reference on the way is made unique.
  Node& root = tree_a.make_mut();
  Node& c = std::get<kind::Group>(root.kind).children[0].make_mut();
  c.name = "changed";
  EXPECT_FALSE(std::get<kind::Group>(tree_b->kind).children[0]->name);
  EXPECT_EQ(*std::get<kind::Group>(tree_a->kind).children[0]->name, "changed");
  // The copy's own children are still shared.
  EXPECT_TRUE(std::get<kind::Group>(c.kind).children[0].ptr_eq(leaf));
  // The holders are the variable leaf, the old child still in tree_b and the changed child in
  // tree_a. A deep copy would have left only two.
  EXPECT_EQ(leaf.strong_count(), 3u);
  // Appearances follow the same rule at their own level.
  Node copy = c;
  // Copying a node shares its appearance, so without make_mut the new fill would also show up in
  // c.
  copy.appearance.make_mut().items.push_back(appearance::new_fill_layer(tindrel_color::NoPaint{}));
  EXPECT_TRUE(c.appearance->items.empty());
}
