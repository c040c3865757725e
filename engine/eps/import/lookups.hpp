#pragma once
// Typed reads of dictionaries and arrays for the graphics readers, the operand checks they share,
// and the callbacks through which pattern cells, user paths and function shadings run.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/color/color.hpp"
#include "engine/eps/import/interp.hpp"

namespace tindrel_eps::import {

std::vector<double> dict_numbers(const DictRef& d, std::string_view key);
std::vector<double> array_numbers(const std::optional<PsObject>& o);
std::optional<double> object_number(const PsObject& o);
std::optional<std::vector<std::uint32_t>> mask_color_values(const PsObject& o);
Result<PsObject> colorspace_element(const std::vector<PsObject>& elements, std::size_t index);
Result<std::int64_t> image_dimension(std::int64_t v);
std::unexpected<PsError> undefined_resource(const PsObject& key);

struct PatternCell {
  std::optional<tindrel_color::Paint> paint;
  PsObject paint_proc;
  DictRef pattern;
};
// Runs a pattern cell's PaintProc; the caller saves and restores the graphics state around it.
Status run_paint_proc(PsInterp& in, const PatternCell& cell);

// The fill and stroke of the graphics layer that a user path is painted with.
struct PathPainters {
  Status (*fill)(PsInterp&, std::vector<CurveElement>, bool even_odd) = nullptr;
  Status (*stroke)(PsInterp&, std::vector<CurveElement>) = nullptr;
};
Status paint_user_path(PsInterp& in, std::optional<Matrix6> matrix, std::uint16_t op, const PathPainters& painters);

// Function shadings as a mesh: the point and the sampled colour at (u, v) in 0..1.
Point function_shading_point(const std::array<double, 4>& domain, const Affine& m, double u, double v);
tindrel_color::Color function_shading_color(std::uint64_t n, const std::vector<tindrel_color::Color>& samples, double u,
                                            double v);

}  // namespace tindrel_eps::import
