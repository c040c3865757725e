#pragma once
// Live expansion: Blend, Envelope, Mesh, Repeat and Placed Document nodes turned into plain nodes,
// by kind, wrapped in a group that stands in for the live node, or through a whole subtree.
//
// Expansion multiplies nodes (a repeat of blends of repeats...), so one expansion call may create
// at most `ExpandContext::node_budget` nodes; past it the call stops with `ExpandError` and
// returns nothing. The input is never changed either way.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/doc/envelope.hpp"
#include "engine/doc/mesh.hpp"
#include "engine/doc/node.hpp"

namespace tindrel_doc::live {

using node::Node;
using node::NodeRef;

inline constexpr std::uint64_t kExpandNodeBudget = 500'000;
// Mesh patches are split 8 × 8 when expanded.
inline constexpr std::uint32_t kExpandMeshSubdivisions = 8;

struct ExpandError {
  enum class Kind { TooManyNodes };
  Kind kind = Kind::TooManyNodes;
  std::uint64_t budget = kExpandNodeBudget;
  std::string text() const;
  friend bool operator==(const ExpandError&, const ExpandError&) = default;
};

using NodeConversion = std::function<std::optional<Node>(const Node&)>;
using AppearanceExpansion = std::function<std::optional<Node>(const Node&)>;
// The artwork of a pattern paint (its name and matrix) to show inside a box, in document space;
// none when the pattern cannot be expanded.
using PatternLookup =
    std::function<std::optional<std::vector<Node>>(const std::string& name, const Affine& matrix, const Rect& box)>;

struct ExpandContext {
  std::shared_ptr<const NodeConversion> convert;
  std::shared_ptr<const AppearanceExpansion> appearance;
  std::shared_ptr<const PatternLookup> pattern;
  std::uint64_t node_budget = kExpandNodeBudget;
};

template <class T>
using Expanded = std::expected<T, ExpandError>;

Expanded<std::vector<Node>> expand_node(const Node& n, const ExpandContext& ctx);
Expanded<Node> expand_to_group(const Node& n, const ExpandContext& ctx);
Expanded<Node> expand_recursive(const Node& n, const ExpandContext& ctx);
Expanded<Node> expand_with(const Node& n, NodeConversion convert);

// One plain filled path per quad, in quad order.
std::vector<Node> mesh_quad_nodes(const std::vector<MeshQuad>& quads);

// The running count of one expansion call; the distortion and the kinds' expansions charge it.
class ExpandBudget {
 public:
  explicit ExpandBudget(std::uint64_t limit) : limit_(limit) {}
  // Throws the module's internal overflow marker when `count` more nodes would pass the limit.
  void charge(std::uint64_t count);
  // `count` copies of `each` nodes, refused whole when the product would wrap.
  void charge(std::uint64_t count, std::uint64_t each);
  std::uint64_t used() const { return used_; }
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

namespace detail {
// The same operations inside one running expansion; they throw the overflow marker.
std::vector<Node> expand_node(const Node& n, const ExpandContext& ctx, ExpandBudget& budget);
Node expand_to_group(const Node& n, const ExpandContext& ctx, ExpandBudget& budget);
Node expand_recursive(const Node& n, const ExpandContext& ctx, ExpandBudget& budget);
struct BudgetExceeded {
  std::uint64_t limit;
};
// Runs `fn` with a fresh budget and turns the overflow marker into the error.
template <class T, class Fn>
Expanded<T> run_budgeted(std::uint64_t limit, Fn&& fn) {
  ExpandBudget budget(limit);
  try {
    return fn(budget);
  } catch (const BudgetExceeded& e) {
    return std::unexpected(ExpandError{ExpandError::Kind::TooManyNodes, e.limit});
  }
}
}  // namespace detail

}  // namespace tindrel_doc::live
