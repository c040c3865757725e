#pragma once
// Envelope distortion: the content of an envelope bent through its map, node by node (paths
// anchor by anchor and segment by segment, images cut into mapped triangles, meshes moved, nested
// live nodes, type and symbols first turned into plain nodes).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/doc/envelope.hpp"
#include "engine/doc/expand.hpp"
#include "engine/doc/mesh_patch.hpp"

namespace tindrel_doc::live {

// Nested conversions and expansions below an envelope stop here.
inline constexpr std::uint32_t kMaxDistortDepth = 16;

struct DistortSettings {
  std::shared_ptr<const PointMap> map;
  double tolerance = 1.0;
  double gradient_step = 0.5;
  std::uint64_t image_cells = 10;
  ExpandContext context;
  std::uint32_t depth = 0;
  node::EnvelopeOptions options;
  ExpandBudget* budget = nullptr;  // the running expansion's count, when there is one
};

// The settings of one envelope expansion over a content box, with the envelope's fidelity.
DistortSettings distort_settings(std::shared_ptr<const PointMap> map, const Rect& box, double fidelity,
                                 const node::EnvelopeOptions& options, const ExpandContext& ctx);
Affine envelope_local_affine(const DistortSettings& s, Point p);

Expanded<std::vector<Node>> expand_envelope(const node::Children& content, const node::EnvelopeKind& kind,
                                            double fidelity, const node::EnvelopeOptions& options,
                                            const Affine& frame, const ExpandContext& ctx);
Expanded<Node> distort_node(const Node& n, const DistortSettings& s);
Node warp_image(const Node& n, const node::ImageRecord& image, const DistortSettings& s);
PathData distort_path_data(const PathData& p, const DistortSettings& s);

namespace detail {
std::vector<Node> expand_envelope(const node::Children& content, const node::EnvelopeKind& kind, double fidelity,
                                  const node::EnvelopeOptions& options, const Affine& frame, const ExpandContext& ctx,
                                  ExpandBudget& budget);
Node distort(const Node& n, const DistortSettings& s);
}  // namespace detail

}  // namespace tindrel_doc::live
