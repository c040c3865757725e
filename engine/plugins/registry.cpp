/*
 * Keeps the installed plug-ins in one process-wide table and connects them to the effects.
 * install_plugin builds a complete record and publishes it under the write lock; lookups take the
 * read lock and hand out shared pointers, so a caller keeps its record and module alive even after
 * a replacement.
 */
#include "engine/plugins/registry.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "engine/effects/plugin_seam.hpp"
#include "engine/plugins/effect.hpp"

namespace tindrel_plugins {

namespace {

// The managed state of this module: the installed plug-ins behind one read-write lock.
struct PluginTable {
  std::shared_mutex lock;
  // The transparent std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::shared_ptr<const PluginRecord>, std::less<>> records;
  // Starts at 1, as 0 is the identity of a record that was not installed.
  std::atomic<std::uint64_t> next_identity{1};
};

// Built on first use, which C++ makes thread-safe, so static initialisation order does not matter.
PluginTable& table() {
  static PluginTable t;
  return t;
}

// No value means no usable plug-in; a plug-in without parameters gives an empty object instead.
std::optional<tl::json::Value> defaults_for(std::string_view id) {
  auto record = plugin_for_effect(id);
  if (!record) return std::nullopt;
  return manifest::default_params(record->params);
}

// Any fill rule other than "evenodd" runs as non-zero.
std::optional<tindrel_geom::path::PathData> run_for_effects(std::string_view name, const tl::json::Value& params,
                                                           const tindrel_geom::path::PathData& path,
                                                           const tindrel_geom::Rect& rect,
                                                           std::string_view fill_rule) {
  return effect::run_plugin_effect(name, params, path, {rect.x0, rect.y0, rect.x1, rect.y1},
                                   fill_rule == "evenodd" ? effect::FillRule::EvenOdd : effect::FillRule::NonZero);
}

}  // namespace

std::optional<std::string_view> plugin_effect_name(std::string_view effect_id) {
  return tindrel_effects::plugin_seam::plugin_effect_name(effect_id);
}

std::shared_ptr<const PluginRecord> find_plugin(std::string_view name) {
  auto& t = table();
  // The pointer is copied while the lock is held, so a concurrent replacement cannot free the
  // record in between.
  std::shared_lock l(t.lock);
  auto it = t.records.find(name);
  return it == t.records.end() ? nullptr : it->second;
}

std::shared_ptr<const PluginRecord> plugin_for_effect(std::string_view effect_id) {
  auto name = plugin_effect_name(effect_id);
  if (!name) return nullptr;
  auto record = find_plugin(*name);
  return record && record->usable ? record : nullptr;
}

// Validation and compilation come before the table is touched, so a failed install leaves an
// earlier record of that name in place, and lookups do not wait for the compiler.
std::expected<std::shared_ptr<const PluginRecord>, PluginError> install_plugin(
    std::string name, std::span<const std::uint8_t> module_bytes, std::vector<manifest::ParamSpec> params,
    PluginLimitsSpec limits, bool usable) {
  if (!manifest::valid_params(params))
    return std::unexpected(PluginError{PluginError::Kind::Manifest, "a number parameter needs min <= max"});
  auto module = tindrel_wasm::compile(module_bytes);
  if (!module) return std::unexpected(PluginError{PluginError::Kind::InvalidModule, module.error().text});
  auto record = std::make_shared<PluginRecord>();
  record->name = name;
  record->params = std::move(params);
  record->usable = usable;
  record->module = std::move(*module);
  record->memory_budget = limits.memory_budget;
  record->output_limit = limits.output_limit;
  record->base_fuel = limits.base_fuel;
  record->fuel_per_input_byte = limits.fuel_per_input_byte;
  auto& t = table();
  // A reinstall under the same name gets a new identity too, so results cached for the old record
  // do not match the new one.
  record->identity = t.next_identity.fetch_add(1);
  std::shared_ptr<const PluginRecord> shared = std::move(record);
  std::unique_lock l(t.lock);
  t.records[std::move(name)] = shared;
  return shared;
}

void install_effect_hooks() {
  tindrel_effects::plugin_seam::install_default_params(&defaults_for);
  tindrel_effects::plugin_seam::install_run_plugin_effect(&run_for_effects);
}

}  // namespace tindrel_plugins
