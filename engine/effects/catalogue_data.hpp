#pragma once
// The static parts of the written-out catalogue definitions (internal to the catalogue).
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "common/json.hpp"

namespace tindrel_effects::detail {

struct StaticDefinition {
  std::string_view id;
  std::string_view title;
  std::string_view category;
  std::string_view spec;
  std::array<std::string_view, 5> length_params{};  // empty texts end the list
  std::array<std::string_view, 2> relative_length_params{};
  bool raster = false;
};

// Positions 1 to 54, in catalogue order.
std::span<const StaticDefinition> written_definitions();
// A new defaults object for written definition i (0-based).
tl::json::Value written_defaults(std::size_t i);

}  // namespace tindrel_effects::detail
