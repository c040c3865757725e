/*
 * Writes the two black-only SVG documents, one from a face map with a black-or-white class per
 * face, the other from bare polylines. Both share one header and gather their shapes into a single
 * even-odd path, so a ring inside another cuts a hole. The optional white rectangle is written
 * before the path, since later SVG elements paint over earlier ones.
 */
#include <string>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/mono.hpp"
#include "tracer/scrivet-cli/pipeline_helpers.hpp"
#include "tracer/scrivet-cli/rings.hpp"

namespace scrivet_cli::mono {

namespace planar = scrivet_trace::planar;

namespace {

// The view starts half a unit before zero, so a 10 by 4 document spans x from -0.5 to 9.5 and y
// from -0.5 to 3.5. The background rectangles use the same offset to cover it exactly.
std::string svg_open(std::uint64_t w, std::uint64_t h) {
  const std::string ws = tl::num::integer(w), hs = tl::num::integer(h);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 " + ws + " " + hs + "\" width=\"" + ws +
         "\" height=\"" + hs + "\">";
}

}  // namespace

std::string write_mono_document(const planar::PlanarMap& map, const std::vector<std::uint8_t>& classes,
                                const std::vector<TracedPath>& edge_paths, const emit::Primitives& primitives,
                                bool no_background, std::uint64_t width, std::uint64_t height) {
  const std::uint16_t decimals = pathdata::emit_decimals();
  // The class becomes the new face id, which is why rings[1] below stands for all black faces
  // together. Ids past the end of classes pass through unchanged.
  const planar::PlanarMap two = pipeline::relabelled_edges(map, 2, [&](planar::FaceId f) {
    return f < classes.size() ? static_cast<planar::FaceId>(classes[f]) : f;
  });
  const auto rings = pipeline::path_rings(planar::face_rings(two));
  std::string path;
  if (rings.size() > 1) {
    for (const Ring& ring : rings[1]) {
      const auto polygon = pathdata::flatten_ring(ring, edge_paths);
      // The area limit is exclusive: a square of 0.5 by 0.5 measures exactly 0.25 and is left out.
      if (polygon.size() < 3 || rings::polygon_area(polygon) <= 0.25) continue;
      // A primitive can replace a ring only when its one edge is the whole ring; rings of several
      // edges are written from their edge paths.
      if (ring.size() == 1 && ring[0].edge < primitives.size() && primitives[ring[0].edge]) {
        path += emit::primitive_path_data(*primitives[ring[0].edge], decimals);
      } else {
        pathdata::write_ring(ring, edge_paths, pathdata::no_override(), decimals, path);
      }
    }
  }
  std::string out = svg_open(width, height);
  if (!no_background)
    out += "<rect id=\"white-1\" x=\"-0.5\" y=\"-0.5\" width=\"" + tl::num::integer(width) + "\" height=\"" +
           tl::num::integer(height) + "\" fill=\"#ffffff\"/>";
  if (!path.empty()) out += "<path id=\"black-1\" d=\"" + path + "\" fill=\"#000000\" fill-rule=\"evenodd\"/>";
  out += "</svg>";
  return out;
}

std::string write_coverage_document(const std::vector<std::vector<Point>>& polylines, std::uint64_t width,
                                    std::uint64_t height, bool white_background) {
  const std::uint16_t decimals = pathdata::emit_decimals();
  std::string path;
  for (const auto& line : polylines)
    if (line.size() >= 3) pathdata::write_polyline(line, decimals, path);
  std::string out = svg_open(width, height);
  if (white_background)
    out += "<rect x=\"-0.5\" y=\"-0.5\" width=\"" + tl::num::integer(width) + "\" height=\"" +
           tl::num::integer(height) + "\" fill=\"#ffffff\"/>";
  out += "<path d=\"" + path + "\" fill=\"#000000\" fill-rule=\"evenodd\"/></svg>";
  return out;
}

}  // namespace scrivet_cli::mono
