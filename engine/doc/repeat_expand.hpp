#pragma once
// A Repeat node's instances: one group of transformed, id-less copies of its content each.
#include <vector>

#include "engine/doc/expand.hpp"

namespace tindrel_doc::live {

// `budget`, when given, is charged before the copies are made.
std::vector<Node> expand_repeat(const node::Children& children, const node::RepeatKind& kind,
                                ExpandBudget* budget = nullptr);

}  // namespace tindrel_doc::live
