/*
 * Turns detected soft shadows into blurred SVG shapes and folds their band faces into the ground
 * they lie on. draw_soft_shadows builds each usable shadow's outline from its casting faces, then
 * either adds it beneath the picture or collects it for the fill of its ground face. After that it
 * rebuilds the rings without the bands, using the table from shadow_relabel. The fills hold a
 * callback that writes its pattern and filters once an id is known.
 */
#include "tracer/scrivet-cli/shadow_paint.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/pipeline_helpers.hpp"
#include "tracer/scrivet-trace/color/science.hpp"

namespace scrivet_cli::pipeline {

namespace planar = scrivet_trace::planar;
using scrivet_trace::alpha::SoftShadow;

// Band numbers past the table are skipped, but the ground is not checked here; draw_soft_shadows
// passes shadows whose ground is in range. If two shadows list the same band, the later one wins.
std::vector<planar::FaceId> shadow_relabel(const std::vector<SoftShadow>& shadows, std::size_t faces) {
  std::vector<planar::FaceId> table(faces);
  for (std::size_t f = 0; f < faces; ++f) table[f] = static_cast<planar::FaceId>(f);
  for (const SoftShadow& s : shadows)
    for (std::uint64_t b : s.bands)
      if (b < faces) table[b] = static_cast<planar::FaceId>(s.ground);
  return table;
}

namespace {

// The blurred, moved outline of one shadow's caster, with its filter under the id `fid`.
std::pair<std::string, std::string> blurred_outline(const SoftShadow& s, const std::string& outline,
                                                    const std::string& fid, std::uint32_t width, std::uint32_t height) {
  using pathdata::coord;
  // The filter region: the canvas and a blur's reach around it.
  const double pad = std::ceil(3.0 * s.sigma) + 2.0;
  // With sigma 1.5 the pad is 5 + 2 = 7, so on a canvas 100 wide the region starts at -7.5 and is
  // 114 wide. The -0.5 is the canvas's own left and top edge.
  std::string defs = "<filter id=\"" + fid + "\" filterUnits=\"userSpaceOnUse\" x=\"" + coord(-0.5 - pad, 2) +
                     "\" y=\"" + coord(-0.5 - pad, 2) + "\" width=\"" + coord(width + 2 * pad, 2) + "\" height=\"" +
                     coord(height + 2 * pad, 2) + "\"><feGaussianBlur stdDeviation=\"" + coord(s.sigma, 2) +
                     "\"/><feOffset dx=\"" + coord(s.dx, 2) + "\" dy=\"" + coord(s.dy, 2) + "\"/></filter>";
  std::string shape = "<path d=\"" + outline + "\" fill=\"" + scrivet_trace::color::hex_string(s.shade) +
                      "\" fill-opacity=\"" + coord(s.opacity, 3) + "\" fill-rule=\"evenodd\" filter=\"url(#" + fid +
                      ")\"/>";
  return {std::move(defs), std::move(shape)};
}

}  // namespace

// `shadows` must not be empty, since its first entry gives the ground colour for all of them.
emit::FaceFill shadow_fill(const std::vector<SoftShadow>& shadows, const std::vector<std::string>& outlines,
                           std::uint32_t width, std::uint32_t height) {
  emit::FaceFill out;
  out.flat = false;
  const auto ground = shadows.front().ground_colour;
  out.colour = out.start = out.end = ground;
  const std::string w = tl::num::integer(std::uint64_t{width}), h = tl::num::integer(std::uint64_t{height});
  // Captured by value because the callback outlives the caller's lists. The filters are named
  // after the pattern's id plus "-s0", "-s1" and so on, so they stay distinct within one pattern.
  out.paint = [shadows, outlines, w, h, width, height](const std::string& id) {
    std::string defs, shapes;
    for (std::size_t k = 0; k < shadows.size() && k < outlines.size(); ++k) {
      auto [d, shape] = blurred_outline(shadows[k], outlines[k], id + "-s" + tl::num::integer(std::uint64_t{k}),
                                        width, height);
      defs += d;
      shapes += shape;
    }
    // The tile's content is placed from the tile's corner, so it is moved back onto the canvas.
    defs += "<pattern id=\"" + id + "\" patternUnits=\"userSpaceOnUse\" x=\"-0.5\" y=\"-0.5\" width=\"" + w +
            "\" height=\"" + h + "\"><g transform=\"translate(0.5 0.5)\"><rect x=\"-0.5\" y=\"-0.5\" width=\"" + w +
            "\" height=\"" + h + "\" fill=\"" + scrivet_trace::color::hex_string(shadows.front().ground_colour) +
            "\"/>" + shapes + "</g></pattern>";
    return std::pair<std::string, std::string>{std::move(defs), "url(#" + id + ")"};
  };
  return out;
}

std::vector<SoftShadow> draw_soft_shadows(const std::vector<SoftShadow>& shadows, const planar::PlanarMap& map,
                                          emit::EmitInput& in) {
  const std::size_t faces = static_cast<std::size_t>(map.face_count);
  const std::uint16_t decimals = pathdata::emit_decimals();
  std::vector<SoftShadow> drawn;
  std::map<std::uint64_t, std::pair<std::vector<SoftShadow>, std::vector<std::string>>> by_ground;
  for (const SoftShadow& s : shadows) {
    if (s.casters.empty() || s.ground >= faces || s.ground >= in.fills.size()) continue;
    // The casting shape is the union of its faces.
    const planar::FaceId c0 = static_cast<planar::FaceId>(s.casters.front());
    // The binary search needs the casters in ascending order. Relabelling them all to c0 removes
    // the edges between them, so the rings of c0 outline the union; edge numbers still index
    // in.edge_paths.
    const planar::PlanarMap shape = relabelled_edges(map, map.face_count, [&](planar::FaceId f) {
      return std::binary_search(s.casters.begin(), s.casters.end(), std::uint64_t{f}) ? c0 : f;
    });
    const auto rings = path_rings(planar::face_rings(shape));
    std::string d;
    if (c0 < rings.size())
      for (const Ring& ring : rings[c0])
        pathdata::write_ring(ring, in.edge_paths, pathdata::no_override(), decimals, d);
    if (d.empty()) continue;
    // A ground the output leaves clear (the picture was flattened onto the matte to be traced) holds
    // nothing for the shadow to darken: the shadow is then translucent over nothing, as on the matte.
    const bool clear = s.clear_ground || (s.ground < in.clear.size() && in.clear[s.ground]);
    // The shadow's colours are valid only if its ground really shows the matte. A channel may
    // differ by 2/255, about 0.0078; beyond that the shadow is not drawn and its bands stay
    // ordinary faces.
    if (clear && !s.clear_ground) {
      float off = 0;
      for (int c = 0; c < 3; ++c) off = std::max(off, std::abs(in.matte[c] - s.ground_colour[c]));
      if (off > 2.0f / 255.0f) continue;
    }
    // Recorded before the branch, so bands over a clear ground are merged away too and do not
    // cover the shape beneath. It also makes the ids below start at "shadow-1".
    drawn.push_back(s);
    if (clear) {
      // Over a transparent ground nothing lies beneath the shadow: it goes under the whole picture.
      auto [defs, shape] = blurred_outline(s, d, "shadow-" + tl::num::integer(std::uint64_t{drawn.size()}), in.width,
                                           in.height);
      in.beneath_defs += defs;
      in.beneath += shape;
      continue;
    }
    // Shadows on one ground are gathered into a single fill, because a second fill for that face
    // would replace the first.
    auto& slot = by_ground[s.ground];
    slot.first.push_back(s);
    slot.second.push_back(std::move(d));
  }
  // With nothing drawn, `in` is left untouched.
  if (drawn.empty()) return drawn;
  const auto table = shadow_relabel(drawn, faces);
  const planar::PlanarMap merged =
      relabelled_edges(map, map.face_count, [&](planar::FaceId f) { return f < table.size() ? table[f] : f; });
  // The rings are replaced as a whole from `map`, so changes made to them before this call are
  // lost.
  in.region_rings = path_rings(planar::face_rings(merged));
  for (const auto& [ground, pair] : by_ground)
    in.fills[ground] = shadow_fill(pair.first, pair.second, in.width, in.height);
  return drawn;
}

}  // namespace scrivet_cli::pipeline
