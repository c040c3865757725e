#pragma once
// Functions of shadings (sampled, exponential and stitching), their breakpoints, the colour of a
// shading at given parameters, and the small number readers they share with shadings and patterns.
#include <optional>
#include <vector>

#include "engine/eps/import/interp.hpp"

namespace tindrel_eps::import {

namespace obj {
// A number entry (an integer converted); none when missing or of another kind.
std::optional<double> dict_get_number(const DictRef& d, std::string_view key);
// The numbers of an array in order, every other element skipped; empty for a non-array.
std::vector<double> array_numbers(const PsObject& a);
std::vector<double> number_list(const std::vector<PsObject>& items);
}  // namespace obj

// Outputs of a function (a dictionary, or an array of functions one per output). Callers pass
// depth 0 and a fresh counter.
Result<std::vector<double>> eval_function(PsInterp& in, const PsObject& fn, const std::vector<double>& inputs,
                                          std::uint32_t depth, std::uint64_t& calls);
inline Result<std::vector<double>> eval_function(PsInterp& in, const PsObject& fn, const std::vector<double>& inputs) {
  std::uint64_t calls = 0;
  return eval_function(in, fn, inputs, 0, calls);
}
Result<std::vector<double>> eval_sampled_function(PsInterp& in, const DictRef& fn, const std::vector<double>& inputs);

// The breakpoints of a function made of straight pieces (empty for one piece); none when it must be
// sampled.
std::optional<std::vector<double>> function_breakpoints(const PsObject& fn, std::uint32_t depth, std::uint64_t& visits);
inline std::optional<std::vector<double>> function_breakpoints(const PsObject& fn) {
  std::uint64_t visits = 0;
  return function_breakpoints(fn, 0, visits);
}

// ShadingType 1, 4, 5, 6 or 7.
bool shading_is_mesh(const DictRef& shading);
namespace graphics {
// ShadingType 2 or 3.
bool shading_is_axial_or_radial(const DictRef& shading);
// Components a colour space takes: DeviceN at least one, Indexed and Pattern one.
std::uint32_t component_count(const PsColorSpace* space);
}  // namespace graphics

// The colour at the inputs: through the function when there is one, else the inputs themselves.
Result<tindrel_color::Color> shading_colour(PsInterp& in, const PsColorSpace* space, const std::optional<PsObject>& fn,
                                            const std::vector<double>& inputs);

}  // namespace tindrel_eps::import
