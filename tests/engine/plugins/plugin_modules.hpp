/*
 * Reads a compiled module from the directory in TL_PLUGIN_MODULES and registers it as a plug-in
 * that tests can run.
 */
#pragma once
// The test plug-ins, compiled from wat/ by the build, installed under their file names.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/plugins/registry.hpp"

namespace plugin_test {

// A file that cannot be opened yields an empty vector, not an error.
inline std::vector<std::uint8_t> module_bytes(const std::string& stem) {
  std::ifstream in(std::string(TL_PLUGIN_MODULES) + "/" + stem + ".wasm", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline tindrel_plugins::PluginLimitsSpec roomy() { return {1u << 22, 1u << 20, 10'000'000, 100}; }

// An empty name means the stem; a separate name lets one module be installed several times. Null
// means installation was refused.
inline std::shared_ptr<const tindrel_plugins::PluginRecord> install(
    const std::string& stem, tindrel_plugins::PluginLimitsSpec limits = roomy(),
    std::vector<tindrel_plugins::manifest::ParamSpec> params = {}, bool usable = true, std::string name = "") {
  auto r = tindrel_plugins::install_plugin(name.empty() ? stem : name, module_bytes(stem), std::move(params), limits,
                                           usable);
  return r ? *r : nullptr;
}

}  // namespace plugin_test
