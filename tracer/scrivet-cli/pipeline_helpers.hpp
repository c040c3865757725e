#pragma once
// Small pieces of the trace driver's work around the output passes: fitting inputs, the fit timing line,
// per-face alpha paints, translucent-layer outlines with the layered-or-flat choice, and the stroke filter.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/alpha.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-core/sigma_points.hpp"
#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_cli::pipeline {

// Every edge's points and sigmas, sigmas times `scale` (plain copies when it is exactly 1).
std::vector<scrivet_core::SigmaPoints> edge_fit_inputs(const std::vector<scrivet_trace::planar::PlanarEdge>& edges,
                                                       double scale);

// The planar map's face rings in the form the output passes read.
std::vector<std::vector<Ring>> path_rings(const scrivet_trace::planar::FaceRings& rings);

// One boundary fit's duration and its measured point count.
struct FitTime {
  double ms = 0.0;
  std::uint64_t points = 0;
};

// Slowest first (total order of f64), equal entries in their recorded order.
void sort_fit_times(std::vector<FitTime>& records);
// "{ms:.0} ms/{points} pts" for the first min(limit, count) records.
std::vector<std::string> fit_time_entries(const std::vector<FitTime>& records, std::size_t limit);
// The whole timing line with its line break; sorts `records`.
std::string fit_timing_line(std::vector<FitTime> records);

// The gradient tracer's colour-and-opacity paint of a face: the opacity model first, the colour model second.
using AlphaPaintModels = std::pair<scrivet_trace::gradient::RegionFill, scrivet_trace::gradient::RegionFill>;

// One entry for each face first..end (end excluded); none past the list or where a face has no paint.
// The paint is the gradient tracer's record as it comes (the two models, or its fade pair).
template <class Paint>
std::vector<std::optional<Paint>> face_paints(const std::vector<std::optional<Paint>>& paints, std::size_t first,
                                              std::size_t end) {
  std::vector<std::optional<Paint>> out;
  for (std::size_t i = first; i < end; ++i) out.push_back(i < paints.size() ? paints[i] : std::nullopt);
  return out;
}

// The map's edges without their point lists (face rings need none), each side's face passed through
// `face`; an edge whose two sides then name one face lies inside it and gets the outside face on both.
template <class Face>
scrivet_trace::planar::PlanarMap relabelled_edges(const scrivet_trace::planar::PlanarMap& map,
                                                  std::uint64_t face_count, Face&& face) {
  namespace planar = scrivet_trace::planar;
  planar::PlanarMap out;
  out.width = map.width;
  out.height = map.height;
  out.face_count = face_count;
  out.edges.reserve(map.edges.size());
  for (const auto& e : map.edges) {
    planar::PlanarEdge c;
    c.start = e.start;
    c.end = e.end;
    c.closed = e.closed;
    c.weight = e.weight;
    c.left = face(e.left);
    c.right = face(e.right);
    if (c.left == c.right) c.left = c.right = planar::OUTSIDE_FACE;
    out.edges.push_back(std::move(c));
  }
  return out;
}

// Per layer, the rings of the union of its faces (edges inside the layer removed).
std::vector<std::vector<Ring>> layer_rings(const std::vector<alpha::TranslucentLayer>& layers,
                                           const scrivet_trace::planar::PlanarMap& map);

// The faces of the layered variant: every member face of a layer joins the first face (in face order,
// itself no member of that layer, within `colours`) whose colour is its ground colour (the layer taken
// away; black past the list) within CIEDE2000 1.0; identity elsewhere. One entry per face.
std::vector<scrivet_trace::planar::FaceId> layer_relabel(const alpha::TranslucentLayers& layers, std::span<const alpha::Rgb> colours,
                                          std::size_t faces);

// Number of "<path", "<rect", "<circle" and "<ellipse" occurrences, and the byte length.
std::pair<std::uint64_t, std::uint64_t> shape_count(std::string_view svg);

// The layered document is kept only with fewer shapes and no more bytes than the flat one. Unless
// `quiet`, the comparison line goes to standard error.
bool keep_layered(std::string_view layered, std::string_view flat, bool quiet);

// Drops, in place, every stroke whose residual is above `limit` or not a number; order kept.
template <class Stroke, class Residual>
void retain_fitting_strokes(std::vector<Stroke>& strokes, Residual&& residual, double limit) {
  std::erase_if(strokes, [&](const Stroke& s) {
    const double r = residual(s);
    return !(r <= limit);
  });
}

}  // namespace scrivet_cli::pipeline
