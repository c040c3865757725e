/*
 * Wraps computed pieces of geometry in path nodes, keeping the order in which the pieces arrive.
 * Each revolve face becomes a node made from the shared paint and the revolved node's id. Each
 * pathfinder piece is built from the source node its index names, and empty pieces are dropped.
 */
#include "engine/effects/computed_geometry.hpp"

#include "engine/effects/pathfinder_effect.hpp"
#include "engine/effects/revolve.hpp"

namespace tindrel_effects {

using tindrel_doc::NodeRef;

tindrel_doc::node::Children revolve_face_nodes(std::vector<tindrel_geom::revolve::VisibleFace> faces,
                                               const tindrel_color::Paint& paint, const tindrel_doc::Node& revolved) {
  tindrel_doc::node::Children out;
  out.reserve(faces.size());
  for (const auto& f : faces) out.push_back(NodeRef::make(revolve_face_node(f, paint, revolved.id)));
  return out;
}

tindrel_doc::node::Children pathfinder_piece_nodes(std::vector<PathfinderPiece> pieces,
                                                   const std::vector<tindrel_doc::Node>& sources, std::uint8_t kind) {
  tindrel_doc::node::Children out;
  for (auto& p : pieces) {
    // A position outside the sources cannot be styled; such a piece is left out.
    if (tindrel_geom::path::path_data_is_empty(p.path) || p.source >= sources.size()) continue;
    out.push_back(NodeRef::make(pathfinder_piece_node(sources[p.source], std::move(p.path), kind == 8)));
  }
  return out;
}

}  // namespace tindrel_effects
