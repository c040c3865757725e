#pragma once
// Node bounds (geometric and painted) and the in-place affine transform of a node and its subtree.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/doc/node.hpp"
#include "engine/geom/curve.hpp"

namespace tindrel_doc::node {

struct TransformOptions {
  // Called with the area scale for every node-level effect and every layer effect when strokes scale.
  std::function<void(Effect&, double)> effect_scaler;
  bool scale_strokes = false;
  bool keep_text_strokes = false;
  bool keep_corners = false;
  bool transform_patterns = false;
};

// Union where a NaN coordinate never replaces a number, either way round.
void union_into(std::optional<Rect>& acc, const std::optional<Rect>& r);
Rect grown(const Rect& r, double by);
// Bounding rectangle of the four mapped corners.
Rect map_rect(const Rect& r, const Affine& t);

Rect painted_rect(std::span<const AppearanceItem> layers, const Rect& geometric, const Node& n);
std::optional<tindrel_geom::CurvePath> outline_for_reach(const Node& n);
void max_stroke_reach(const Node& n, double& running);
void init_gradient_geometry(Node& n);
// 0 radial, 1 grid, 2 mirror.
std::uint8_t transform_repeat(kind::Repeat& r, const Affine& t, const TransformOptions& o);
void transform_patterns(Node& n, const Affine& t);

}  // namespace tindrel_doc::node

namespace tindrel_doc::live {

// Defined with the envelopes (engine/doc/envelope.cpp) and the mesh patches.
std::optional<Rect> envelope_bounds(const node::Children& children, const node::EnvelopeKind& kind, const Affine& frame);
std::optional<Rect> mesh_bounds(const std::vector<node::MeshPoint>& points);

}  // namespace tindrel_doc::live
