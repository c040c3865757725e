#pragma once
// A plug-in's declared parameters: their defaults, and the check that keeps only declared
// parameters, in manifest order, with kinds validated and numbers brought into range.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"

namespace tindrel_plugins {
struct PluginError;
}

namespace tindrel_plugins::manifest {

struct NumberParam {
  double min = 0.0, max = 0.0, default_value = 0.0;  // min <= max, neither NaN
};
struct IntegerParam {
  std::int64_t min = 0, max = 0, default_value = 0;  // min <= max
};
struct BoolParam {
  bool default_value = false;
};
struct ChoiceParam {
  std::vector<std::string> options;
  std::optional<std::string> default_value;
};
using ParamKind = std::variant<NumberParam, IntegerParam, BoolParam, ChoiceParam>;

struct ParamSpec {
  std::string name;
  ParamKind kind;
};

tl::json::Value param_default(const ParamKind& kind);
tl::json::Value default_params(const std::vector<ParamSpec>& params);
// The normalised object, or a parameters error.
std::expected<tl::json::Value, PluginError> check_params(const std::vector<ParamSpec>& params,
                                                         const tl::json::Value& given);
// Whether a list keeps the invariants an installed plug-in's list must keep.
bool valid_params(const std::vector<ParamSpec>& params);

}  // namespace tindrel_plugins::manifest
