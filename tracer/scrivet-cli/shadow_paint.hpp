#pragma once
// Soft drop shadows in the output: the bands of a shadow join the face they lie on, and that face is
// painted with its own colour under the blurred, moved outline of the shape that casts the shadow; on
// a ground the output leaves clear, the blurred outline goes beneath the whole picture instead.
#include <cstdint>
#include <string>
#include <vector>

#include "tracer/scrivet-cli/emit.hpp"
#include "tracer/scrivet-trace/alpha/soft_shadow.hpp"
#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_cli::pipeline {

// Every band of a shadow to its ground face; identity elsewhere. One entry per face.
std::vector<scrivet_trace::planar::FaceId> shadow_relabel(const std::vector<scrivet_trace::alpha::SoftShadow>& shadows,
                                                          std::size_t faces);

// The paint of one ground face with every shadow that lies on it; `outlines` holds each shadow's
// casting shape as SVG path data, in the order of `shadows`.
emit::FaceFill shadow_fill(const std::vector<scrivet_trace::alpha::SoftShadow>& shadows,
                           const std::vector<std::string>& outlines, std::uint32_t width, std::uint32_t height);

// Rings rebuilt with the bands merged away and each ground face's fill replaced; the shadows drawn
// (those whose casting shape has an outline).
std::vector<scrivet_trace::alpha::SoftShadow> draw_soft_shadows(
    const std::vector<scrivet_trace::alpha::SoftShadow>& shadows, const scrivet_trace::planar::PlanarMap& map,
    emit::EmitInput& in);

}  // namespace scrivet_cli::pipeline
