#pragma once
// Outlines of curve, shape and compound objects under a budget that bounds nesting, operand visits
// and geometry built, and the short English names of object classes that the importer's warnings use.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/affinity/context.hpp"

namespace tindrel_affinity {

struct OutlineBudget {
  std::vector<std::size_t> visiting;  // compounds under expansion, outermost first
  std::uint64_t operand_visits_left = 100'000;
  std::uint64_t work_left = 4'000'000;
  bool warned = false;
};

struct Outline {
  std::vector<Subpath> subpaths;  // in the object's own coordinates
  FillRule fill_rule = FillRule::NonZero;
};

std::optional<Outline> convert_outline(ConvertContext& ctx, std::size_t obj, std::uint32_t klass,
                                       const Affine& transform, OutlineBudget& budget);
std::optional<std::vector<Subpath>> convert_curve_data(ConvertContext& ctx, std::size_t curve, OutlineBudget& budget);
bool charge_geometry_work(OutlineBudget& budget, ConvertContext& ctx, const std::vector<Subpath>& subpaths);

// "curve", "shape", "slice", … ; "unknown" for a class without a name of its own.
const char* kind_name(std::uint32_t klass);

}  // namespace tindrel_affinity
