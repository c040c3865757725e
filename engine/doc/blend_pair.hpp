#pragma once
// Blend pairing: how two neighbouring blended nodes correspond (child by child, point by point, or
// contour by contour and anchor by anchor), built once per pair and reused for all its steps.
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "engine/doc/node.hpp"

namespace tindrel_doc::blend {

using node::FillRule;
using node::Node;
using tindrel_geom::path::SubPath;

inline constexpr std::size_t kMaxUpsampleSplits = 20'000;

struct StartOptions {
  std::optional<std::uint32_t> first, second;
};

struct NodeContours {
  PathData data;
  FillRule rule = FillRule::NonZero;
  std::optional<std::vector<std::size_t>> counts;  // compound paths: contours per path member
};
// A Path's contours, or the joined contours of a Compound Path's path members; none otherwise.
std::optional<NodeContours> node_contours(const Node& n);

struct BlendPair;
namespace pairing {
struct Groups {
  std::vector<BlendPair> children;
  bool clip = false;
};
struct Meshes {};
struct Contours {
  std::vector<SubPath> first, second;
  FillRule first_rule = FillRule::NonZero, second_rule = FillRule::NonZero;
  std::optional<std::vector<std::size_t>> first_counts, second_counts;  // both or neither
};
struct SameKind {};
struct Unpaired {};
}  // namespace pairing
using Pairing = std::variant<pairing::Groups, pairing::Meshes, pairing::Contours, pairing::SameKind, pairing::Unpaired>;

struct BlendPair {
  Node first, second;
  Pairing pairing;
};

// Midpoint of the geometric bounds, or the origin.
Point node_centre(const Node& n);
BlendPair pair_nodes(const Node& a, const Node& b, const StartOptions& starts = {});
BlendPair pair_children_at(std::size_t i, const node::Children& a, const node::Children& b, Point ca, Point cb);
Node shrunk_copy_at(const Node& n, Point p);
std::pair<std::vector<SubPath>, std::vector<SubPath>> pair_contours(const std::vector<SubPath>& a,
                                                                    const std::vector<SubPath>& b,
                                                                    const StartOptions& starts = {});
void upsample_contour(SubPath& s, std::size_t target);
// Whether a start offset of cost a beats one of cost b: strictly cheaper, in the total order of doubles.
bool compare_offsets(double cost_a, double cost_b);
// Offset o rotating q left so that its anchor points best match p's: every N-th offset (N = 1 up to
// 512 anchors), then the 2N + 1 around the best of them.
std::size_t best_start_offset(const SubPath& p, const SubPath& q);

}  // namespace tindrel_doc::blend
