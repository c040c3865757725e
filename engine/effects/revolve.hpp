#pragma once
// The 3-D revolve effect as artwork: the profile swept into shaded faces, each a filled Path node
// with a seam stroke, grouped back to front; and which effects stay on the result.
#include <optional>
#include <span>
#include <vector>

#include "common/json.hpp"
#include "engine/doc/node.hpp"
#include "engine/geom/revolve.hpp"

namespace tindrel_effects {

// Lenient reading of the resolved parameters; the surface builder clamps them.
tindrel_geom::revolve::RevolveParams read_revolve_params(const tl::json::Value& params);
// Each face's polygon as a closed path, order, depth and shade kept.
std::vector<tindrel_geom::revolve::VisibleFace> revolve_face_paths(const std::vector<tindrel_geom::revolve::RevolveFace>& faces);
// One face: a solid paint shaded into its RGB, any other paint under a black veil of 1 - shade;
// each fill followed by its seam stroke.
tindrel_doc::Node revolve_face_node(const tindrel_geom::revolve::VisibleFace& face, const tindrel_color::Paint& paint,
                                    std::uint64_t id);

std::optional<tindrel_doc::Node> apply_revolve(const tindrel_doc::Node& source, const tindrel_geom::path::PathData& profile,
                                               const tindrel_doc::Effect& effect, tindrel_color::Paint paint,
                                               float opacity, tindrel_doc::BlendMode blend);

std::vector<tindrel_doc::Effect> effects_kept_after_revolve(std::span<const tindrel_doc::Effect> effects, std::size_t at);
std::vector<tindrel_doc::Effect> layer_effects_after_revolve(std::span<const tindrel_doc::Effect> effects, std::size_t at);
// The same two filters under the names the revolve expansion of a node uses: what stays on the
// group after a node-level revolve at `at`, and what the revolved surface of a layer keeps.
inline std::vector<tindrel_doc::Effect> remaining_node_effects(std::span<const tindrel_doc::Effect> effects,
                                                               std::size_t at) {
  return effects_kept_after_revolve(effects, at);
}
inline std::vector<tindrel_doc::Effect> effects_after(std::span<const tindrel_doc::Effect> effects, std::size_t at) {
  return layer_effects_after_revolve(effects, at);
}

}  // namespace tindrel_effects
