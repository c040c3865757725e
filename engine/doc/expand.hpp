#pragma once
// Live expansion: Blend, Envelope, Mesh, Repeat and Placed Document nodes turned into plain nodes,
// by kind, wrapped in a group that stands in for the live node, or through a whole subtree.
//
// Expansion multiplies content (a repeat of blends of repeats...), so one expansion call may
// create at most `ExpandContext::node_budget` nodes holding at most `ExpandContext::byte_budget`
// bytes (records, anchors, mesh points, text, glyph outlines). Each kind charges what it is about
// to make before making it; past either limit the call stops with `ExpandError` and returns
// nothing. The input is never changed either way.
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
inline constexpr std::uint64_t kExpandByteBudget = 256ull << 20;
// Mesh patches are split 8 × 8 when expanded.
inline constexpr std::uint32_t kExpandMeshSubdivisions = 8;

struct ExpandError {
  enum class Kind { TooManyNodes, TooManyBytes };
  Kind kind = Kind::TooManyNodes;
  std::uint64_t budget = kExpandNodeBudget;  // the limit passed: nodes, or bytes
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
  std::uint64_t byte_budget = kExpandByteBudget;
};

template <class T>
using Expanded = std::expected<T, ExpandError>;

Expanded<std::vector<Node>> expand_node(const Node& n, const ExpandContext& ctx);
Expanded<Node> expand_to_group(const Node& n, const ExpandContext& ctx);
Expanded<Node> expand_recursive(const Node& n, const ExpandContext& ctx);
Expanded<Node> expand_with(const Node& n, NodeConversion convert);

// One plain filled path per quad, in quad order.
std::vector<Node> mesh_quad_nodes(const std::vector<MeshQuad>& quads);

// What nodes cost a running expansion: how many, and the bytes they hold.
struct ExpandCost {
  std::uint64_t nodes = 0;
  std::uint64_t bytes = 0;
  ExpandCost& operator+=(const ExpandCost& o);  // saturating
};
// One node: its record and what it owns (anchors, mesh points, text, spine...), not its children.
ExpandCost node_cost(const Node& n);
// A node with its whole subtree, opacity-mask art included.
ExpandCost subtree_cost(const Node& n);

// The running count of one expansion call; the distortion and the kinds' expansions charge it.
class ExpandBudget {
 public:
  explicit ExpandBudget(const ExpandContext& ctx) : node_limit_(ctx.node_budget), byte_limit_(ctx.byte_budget) {}
  ExpandBudget(std::uint64_t node_limit, std::uint64_t byte_limit) : node_limit_(node_limit), byte_limit_(byte_limit) {}
  // Throws the module's internal overflow marker when `cost` more would pass either limit.
  void charge(const ExpandCost& cost);
  // `count` copies of `each`, refused whole when a product would wrap.
  void charge(std::uint64_t count, const ExpandCost& each);
  const ExpandCost& used() const { return used_; }

 private:
  std::uint64_t node_limit_;
  std::uint64_t byte_limit_;
  ExpandCost used_;
};

namespace detail {
// The same operations inside one running expansion; they throw the overflow marker.
std::vector<Node> expand_node(const Node& n, const ExpandContext& ctx, ExpandBudget& budget);
Node expand_to_group(const Node& n, const ExpandContext& ctx, ExpandBudget& budget);
Node expand_recursive(const Node& n, const ExpandContext& ctx, ExpandBudget& budget);
struct BudgetExceeded {
  ExpandError error;
};
// Runs `fn` with a fresh budget and turns the overflow marker into the error.
template <class T, class Fn>
Expanded<T> run_budgeted(const ExpandContext& ctx, Fn&& fn) {
  ExpandBudget budget(ctx);
  try {
    return fn(budget);
  } catch (const BudgetExceeded& e) {
    return std::unexpected(e.error);
  }
}
}  // namespace detail

}  // namespace tindrel_doc::live
