#pragma once
// A stroke as filled geometry with its arrowheads and alignment, and the PDF writer's choice
// between a native stroke and filled outlines.
#include <cstdint>
#include <variant>
#include <vector>

#include "engine/doc/appearance.hpp"
#include "engine/doc/node.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_effects::stroke {

using tindrel_doc::node::FillRule;

using tindrel_geom::CurvePath;
using tindrel_geom::path::PathData;

// The painted area of the stroke (arrowheads united, alignment cut on closed paths); empty when
// there is nothing to paint.
PathData outline_with_arrowheads(const PathData& path, FillRule fill_rule, const tindrel_doc::StrokeLayer& stroke);

inline constexpr std::uint8_t kNoClip = 255;
struct Native {
  double width = 0.0;
  std::uint8_t clip = kNoClip;  // 1 keep inside the path, 2 keep outside
};
struct Outlined {
  std::vector<CurvePath> paths;
  std::uint8_t clip = kNoClip;
};
using StrokeExport = std::variant<Native, Outlined>;

StrokeExport expand_for_export(const CurvePath& path, const tindrel_doc::StrokeLayer& stroke);
// Needs no expansion at all: centred, no arrowheads, profiles, dots or corner-fitted dashes, and
// no gradient laid along or across the stroke.
bool stroke_is_plain(const tindrel_doc::StrokeLayer& stroke);

}  // namespace tindrel_effects::stroke
