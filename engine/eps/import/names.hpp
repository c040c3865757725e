#pragma once
// The built-in operators by number: their fixed names and the numbers other files dispatch on.
#include <array>
#include <cstdint>
#include <string_view>

namespace tindrel_eps::import {

inline constexpr std::uint16_t kOperatorCount = 328;

// The static name of operator `number` (0 to 327); empty beyond.
std::string_view builtin_name(std::uint16_t number);

}  // namespace tindrel_eps::import
