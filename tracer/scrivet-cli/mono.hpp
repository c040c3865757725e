#pragma once
// The one-colour documents: the monochrome trace (black faces joined into one even-odd path over an
// optional white rectangle) and the coverage-contour trace (closed polylines).
#include <cstdint>
#include <string>
#include <vector>

#include "tracer/scrivet-cli/emit_primitives.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_cli::mono {

// `classes`: one byte a face, 1 for black.
std::string write_mono_document(const scrivet_trace::planar::PlanarMap& map, const std::vector<std::uint8_t>& classes,
                                const std::vector<TracedPath>& edge_paths, const emit::Primitives& primitives,
                                bool no_background, std::uint64_t width, std::uint64_t height);

std::string write_coverage_document(const std::vector<std::vector<Point>>& polylines, std::uint64_t width,
                                    std::uint64_t height, bool white_background);

}  // namespace scrivet_cli::mono
