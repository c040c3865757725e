/*
 * Paints the input's faces once and builds both the document and its summary line from that one
 * result, an absent map counting as empty.
 */
#include "tracer/scrivet-cli/mono.hpp"

namespace scrivet_cli::mono {

MonoTrace monochrome_svg(const MonoInput& input, const emit::Primitives& primitives, bool no_background) {
  const MonoPaint paint = paint_faces(input);
  const scrivet_trace::planar::PlanarMap none;
  const auto& map = input.map ? *input.map : none;
  return MonoTrace{
      write_mono_document(map, paint.black, input.edge_paths, primitives, no_background, map.width, map.height),
      summary_line(paint)};
}

}  // namespace scrivet_cli::mono
