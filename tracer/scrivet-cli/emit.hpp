#pragma once
// The full-colour SVG document of a colour trace: visibility rules, paints and ids, the paint tree,
// harmonised marks, seam underlap and translucent layer paths.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/alpha.hpp"
#include "tracer/scrivet-cli/emit_primitives.hpp"
#include "tracer/scrivet-cli/emit_regions.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-cli/rings.hpp"

namespace scrivet_cli::emit {

using Rgb = std::array<float, 3>;

// (definitions text, paint text) of a fill for the given definition id.
using PaintWriter = std::function<std::pair<std::string, std::string>(const std::string& id)>;

// What the writers read of a region fill: its kind, its colours and its paint.
struct FaceFill {
  bool flat = true;
  Rgb colour{};          // the flat colour
  Rgb start{}, end{};    // a gradient's start and end colours
  PaintWriter paint;     // the gradient tracer's fill paint; unset for a flat fill
  static FaceFill flat_colour(Rgb c) { return FaceFill{true, c, {}, {}, {}}; }
};

// A colour-and-opacity paint (opacity model first, colour model second).
struct AlphaPaint {
  std::optional<float> flat_opacity;  // the opacity model's value when it is of the flat kind
  PaintWriter paint;                  // the gradient tracer's opacity paint of the two models
};

struct LayerSet {
  alpha::TranslucentLayers layers;
  std::vector<std::vector<Ring>> outlines;  // one list of rings per layer, in layer order
};

struct EmitInput {
  std::vector<std::vector<Ring>> region_rings;  // its length is the face count
  std::vector<TracedPath> edge_paths;
  Primitives primitives;
  std::vector<FaceFill> fills;
  std::vector<Rgb> palette;
  std::vector<std::uint64_t> labels;
  std::vector<bool> clear;
  bool cutout = false;
  bool native_alpha = false;
  bool no_background = false;
  std::vector<float> opacities;
  std::vector<std::optional<alpha::AlphaRamp>> alpha_ramps;
  std::vector<std::optional<AlphaPaint>> alpha_paints;
  std::optional<LayerSet> layer_set;
  Rgb matte{1.0f, 1.0f, 1.0f};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool harmonize = false;
  double harmonize_threshold = 0.0;
  bool use_symbols = false;
  // Drawn before every face, with its definitions: what lies under the whole picture.
  std::string beneath;
  std::string beneath_defs;
};

std::string emit_svg(const EmitInput& in);

// Visibility rules.
struct Visibility {
  std::vector<bool> dropped;
  std::vector<std::vector<std::size_t>> extra_holes;
  std::vector<float> opacity;
};
Visibility region_visibility(const EmitInput& in, const rings::FaceNesting& nesting);
// True when face f (no parent) reaches all four canvas corners.
bool covers_canvas(const EmitInput& in, const rings::FaceNesting& nesting, std::size_t f);
bool lies_inside(std::size_t i, std::size_t p, const rings::FaceNesting& nesting);
void prune_holes(std::size_t q, std::vector<std::size_t>& holes, const std::vector<std::optional<std::size_t>>& parent);

// Paints and ids.
std::vector<std::optional<Rgb>> layer_colours(const std::optional<LayerSet>& layer_set, std::size_t faces);
std::pair<std::string, std::string> face_paint(std::size_t i, const EmitInput& in, const std::vector<float>& opacity,
                                               const std::vector<std::optional<Rgb>>& layer_colour);
std::vector<std::string> opacity_attributes(const std::vector<std::optional<AlphaPaint>>& alpha_paints,
                                            const std::vector<float>& opacity, std::size_t faces);
std::string colour_name(const Rgb& c);

// The seam pass's flags, one per face of 0..faces. A face may extend under a neighbour when it was
// written and is held by neither harmonising map nor the stroke elements; it may cover an extension
// when it was written with no opacity attribute, no alpha paint and no alpha ramp.
std::vector<bool> may_extend(const std::vector<std::optional<std::size_t>>& serial, const SettledPaths& settled,
                             const ReuseEntries& reuse, const StrokeElements& strokes, std::size_t faces);
std::vector<bool> may_cover(const std::vector<std::optional<std::size_t>>& serial,
                            const std::vector<std::string>& opacity_attrs,
                            const std::vector<std::optional<AlphaPaint>>& alpha_paints,
                            const std::vector<std::optional<alpha::AlphaRamp>>& alpha_ramps, std::size_t faces);
std::vector<std::string> element_ids(const std::vector<FaceFill>& fills, const std::vector<std::uint64_t>& labels,
                                     const std::vector<Rgb>& palette, std::size_t faces);

}  // namespace scrivet_cli::emit
