#pragma once
// Running one plug-in module once: no imports, its own store, the inputs handed over through the
// module's allocator, the entry point metered in fuel slices under a wall-clock deadline, the answer
// copied out. Every failure is a PluginError; nothing escapes.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/plugins/record.hpp"

namespace tindrel_plugins::runtime {

// Fuel is handed out in slices of at most this many units, so the deadline is seen between them.
inline constexpr std::uint64_t kFuelSlice = 20'000'000;

std::expected<std::vector<std::uint8_t>, PluginError> run_module(const PluginRecord& plugin,
                                                                 std::span<const std::uint8_t> input,
                                                                 std::span<const std::uint8_t> params,
                                                                 const RunLimits& limits);

}  // namespace tindrel_plugins::runtime
