#pragma once
// Subtree rewrites for content brought in from a placed document (name prefixes, pattern paints
// carried along with a transform) and the collection of placed documents, each found once.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_doc::node {

struct PlacedWorkItem {
  PlacedDocument record;
  std::uint64_t depth = 0;
};
using SeenKeys = std::set<std::string>;

void prefix_names(Node& n, const std::string& pattern_prefix, const std::string& resource_prefix);
void transform_paints(Node& n, const Affine& t);
void collect_placed_documents(const Node& n, SeenKeys& seen, std::vector<PlacedWorkItem>& work);
void collect_nested_placed_documents(const Node& n, const std::string& key_prefix, SeenKeys& seen,
                                     std::vector<PlacedWorkItem>& work, std::uint64_t parent_depth);

}  // namespace tindrel_doc::node
