#pragma once
// Path nodes for geometry computed in pieces: revolve faces shaded from a base paint, pathfinder
// pieces styled like the paths they came from.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/doc/node.hpp"
#include "engine/geom/revolve.hpp"

namespace tindrel_effects {

tindrel_doc::node::Children revolve_face_nodes(std::vector<tindrel_geom::revolve::VisibleFace> faces,
                                               const tindrel_color::Paint& paint, const tindrel_doc::Node& revolved);
struct PathfinderPiece {
  tindrel_geom::path::PathData path;
  std::size_t source = 0;  // index into the source nodes
};
// One node per non-empty piece, in order; kind 8 draws outlines.
tindrel_doc::node::Children pathfinder_piece_nodes(std::vector<PathfinderPiece> pieces,
                                                   const std::vector<tindrel_doc::Node>& sources, std::uint8_t kind);

}  // namespace tindrel_effects
