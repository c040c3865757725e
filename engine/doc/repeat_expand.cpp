/*
 * Replaces a repeat by ordinary groups, in the order repeat_layout gives its transforms, after
 * charging the budget for the whole expansion.
 */
#include "engine/doc/repeat_expand.hpp"


#include "engine/doc/blend_steps.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/doc/envelope.hpp"
#include "engine/doc/repeat.hpp"
#include "engine/doc/walk.hpp"

namespace tindrel_doc::live {

std::vector<Node> expand_repeat(const node::Children& children, const node::RepeatKind& kind, ExpandBudget* budget) {
  // The bounds cover all children together, so they move as one block in each instance.
  const auto transforms = repeat_layout(kind, nodes_bounds(children));
  if (budget) {
    // Each instance is a group holding transformed copies of the whole content.
    ExpandCost per{1, sizeof(Node) + sizeof(Appearance) + children.size() * sizeof(NodeRef)};
    for (const auto& c : children) per += subtree_cost(*c);
    // One charge covers all instances: the cost of a single one, its subtrees included, times
    // their number.
    budget->charge(transforms.size(), per);
  }
  std::vector<Node> out;
  out.reserve(transforms.size());
  for (const Affine& t : transforms) {
    node::Children copies;
    copies.reserve(children.size());
    for (const auto& c : children) {
      Node copy = *c;
      copy.transform(t, node::TransformOptions{});
      // Otherwise all instances would repeat the ids of the source nodes.
      blend::clear_ids(copy);
      copies.push_back(NodeRef::make(std::move(copy)));
    }
    out.push_back(Node::group(0, std::move(copies)));
  }
  return out;
}

}  // namespace tindrel_doc::live
