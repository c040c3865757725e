#pragma once
// The process-wide table of installed effect plug-ins, keyed by name (bytes, exact case).
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/plugins/record.hpp"

namespace tindrel_plugins {

// The name an effect id "plugin.<name>" refers to.
std::optional<std::string_view> plugin_effect_name(std::string_view effect_id);
std::shared_ptr<const PluginRecord> find_plugin(std::string_view name);
// Only a usable record.
std::shared_ptr<const PluginRecord> plugin_for_effect(std::string_view effect_id);

// The installing side: compiles the module, checks the parameter list and gives the record a fresh
// identity; a record of the same name is replaced.
struct PluginLimitsSpec {
  std::uint64_t memory_budget = 0;
  std::uint64_t output_limit = 0;
  std::uint64_t base_fuel = 0;
  std::uint64_t fuel_per_input_byte = 0;
};
std::expected<std::shared_ptr<const PluginRecord>, PluginError> install_plugin(
    std::string name, std::span<const std::uint8_t> module_bytes, std::vector<manifest::ParamSpec> params,
    PluginLimitsSpec limits, bool usable = true);

// Connects the effects to this runtime (defaults and runs); idempotent.
void install_effect_hooks();

}  // namespace tindrel_plugins
