#pragma once
// Live nodes: the cached expansion of blends, envelopes, repeats and live pathfinder groups, meshes
// as grown colour quads, and placed documents drawn from the shared raster cache, in place, or from
// their preview picture.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/doc/mesh.hpp"
#include "engine/render/render.hpp"

namespace tindrel_render {

struct ExpansionEntry {
  std::shared_ptr<const tindrel_doc::Children> children;
  std::uint64_t hash = 0;
};
struct MeshEntry {
  std::vector<tindrel_doc::live::MeshQuad> quads;
};

// Bytes a node is taken to hold, for cache costs.
std::uint64_t node_size_estimate(const Node& n);
// Hash over the identities of the symbol and pattern definitions the subtree names.
std::uint64_t dependency_hash(const Document& doc, const Node& n);
// Whether the subtree names a symbol or pattern definition the document holds.
bool names_definitions(const Document& doc, const Node& n);

std::shared_ptr<const tindrel_doc::Children> expanded_children(RenderState& rs, const Document& doc,
                                                               const NodeRef& node, bool caching);
// Subdivisions of a mesh patch for a mesh of extent `extent` at `pixel_size` (2..32).
std::uint32_t mesh_subdivisions(double extent, double pixel_size, std::uint32_t rows, std::uint32_t cols);
// The quad grown by half a device pixel on every side.
std::array<Point, 4> grown_quad(const std::array<Point, 4>& q, double pixel_size);

void draw_live_node(RenderState& rs, RenderContext& ctx, const DrawState& ds, const NodeRef& node, bool caching);
// True when the placed document was dealt with through the raster cache (drawn, or without entry).
bool draw_placed_raster(RenderContext& ctx, const DrawState& ds, const tindrel_doc::node::PlacedDocument& placed);

}  // namespace tindrel_render
