#pragma once
// The shared records of the plug-in runtime: its error, the limits of one module run, and the
// record of an installed plug-in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/plugins/manifest.hpp"
#include "engine/wasm/wasm.hpp"

namespace tindrel_plugins {

struct PluginError {
  enum class Kind : std::uint8_t {
    InvalidModule = 0,
    Abi = 1,
    Manifest = 2,
    Trapped = 3,
    Exceeded = 4,
    Params = 5,
    Output = 6,
    Failed = 7,
    NotInstalled = 8,
    Other = 9,
  };
  Kind kind = Kind::Other;
  std::string message;

  // The kind's template with the message in its place.
  std::string display() const;
  friend bool operator==(const PluginError&, const PluginError&) = default;
};

// The limits of one module run: the record's four, and the wall-clock budget the run sets.
struct RunLimits {
  std::uint64_t memory_budget = 0;
  std::uint64_t output_limit = 0;
  std::uint64_t base_fuel = 0;
  std::uint64_t fuel_per_input_byte = 0;
  std::uint64_t time_budget_ms = 5000;
};

// An installed plug-in: immutable once installed, shared by the table and every run.
struct PluginRecord {
  std::string name;
  std::vector<manifest::ParamSpec> params;
  bool usable = true;
  std::shared_ptr<const tindrel_wasm::Module> module;  // compiled once
  std::uint64_t memory_budget = 0;
  std::uint64_t output_limit = 0;
  std::uint64_t base_fuel = 0;
  std::uint64_t fuel_per_input_byte = 0;
  std::uint64_t identity = 0;  // unique among installed plug-ins; tells cached results apart
};

}  // namespace tindrel_plugins
