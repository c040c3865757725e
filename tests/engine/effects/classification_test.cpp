/*
 * Checks the tests that sort a node's effects into kinds, and which stroke a node hands to its
 * effects. The flags of layers and of effects are not treated alike: some questions skip hidden
 * layers, others count them, so each case fixes which flag matters. Nodes are built in memory from
 * one or two layers.
 */
#include "engine/effects/classification.hpp"

#include <gtest/gtest.h>

namespace te = tindrel_effects;
namespace td = tindrel_doc;

namespace {

td::Effect fx(std::string id, bool visible = true) { return {std::move(id), tl::json::Value::object(), visible}; }
td::StrokeLayer stroke(double width) {
  td::StrokeLayer s;
  s.paint = tindrel_color::SolidPaint{};
  s.width = width;
  return s;
}
// Wraps a single fill or stroke layer in a path node, so that the node-level tests can be asked
// about it.
template <class Layer>
td::Node with_layer(Layer layer) {
  td::Node n = td::Node::make(7, td::node::kind::Path{});
  n.appearance.make_mut().items.push_back(std::move(layer));
  return n;
}

}  // namespace

TEST(Classification, NodeTestsAndLayerFlags) {
  td::FillLayer hidden;
  hidden.visible = false;
  hidden.effects = {fx("threeD.revolve")};
  EXPECT_FALSE(te::has_revolve_effect(with_layer(hidden)));  // a hidden layer's revolve does not count
  hidden.effects = {fx("adjust.levels")};
  EXPECT_TRUE(te::has_color_adjustment(with_layer(hidden)));  // a hidden layer's adjustment does
  // The layer is hidden but its effect is visible, and this question still answers yes; the next
  // one looks at the effect's own flag.
  EXPECT_TRUE(te::any_layer_has_vector_effect(std::vector<td::AppearanceItem>{[] {
    td::FillLayer f;
    f.visible = false;
    f.effects = {fx("distort.zigZag")};
    return f;
  }()}));
  EXPECT_FALSE(te::any_visible_vector_effect(std::vector<td::Effect>{fx("distort.zigZag", false)}));

  td::StrokeLayer marked = stroke(1);
  marked.effects = {fx("cropMarks")};
  td::Node n = with_layer(marked);
  EXPECT_FALSE(te::has_crop_marks_effect(n));  // layer lists are not looked at
  n.appearance.make_mut().effects = {fx("cropMarks")};
  EXPECT_TRUE(te::has_crop_marks_effect(n));
}

TEST(Classification, ContextTakesTheTopStrokeOnly) {
  td::node::kind::Path path;
  path.rule = td::node::FillRule::EvenOdd;
  td::Node n = td::Node::make(9, std::move(path));
  // The last item is the top one. Its width of 0 leaves the context without a stroke.
  n.appearance.make_mut().items = {stroke(2), stroke(0)};
  const auto c = te::EffectContext::for_node(n);
  EXPECT_EQ(c.stroke, nullptr);  // the painted stroke of width 2 below is not considered
  EXPECT_EQ(c.node_id, 9u);
  EXPECT_EQ(c.fill_rule, td::node::FillRule::EvenOdd);
  td::StrokeLayer hidden = stroke(1);
  hidden.visible = false;
  n.appearance.make_mut().items = {hidden};
  EXPECT_NE(te::EffectContext::for_node(n).stroke, nullptr);  // its own visible flag is not looked at
}
