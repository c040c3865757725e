#pragma once
// The public option record of one trace, its JSON form, the published JSON Schema and the check
// against it.
#include <cstdint>
#include <expected>
#include <string>

#include "common/json.hpp"
#include "tracer/scrivet-cli/args.hpp"
#include "tracer/scrivet/error.hpp"

namespace scrivet {

struct Options {
  double precision = 0.1;
  double min_area = 2.0;
  std::uint32_t colors = 64;
  double merge = 0.035;
  std::uint32_t max_dim = 2048;
  double time_budget = 0.0;
  double margin = 0.0;
  bool no_background = false;
  bool monochrome = false;
  bool minify = false;
  bool editability = false;
  bool native_alpha = true;
  bool cutout = false;
  bool content_units = false;
  bool harmonize = true;
  double harmonize_threshold = 0.92;
  std::string mode = "quality";
  std::string merge_colors;

  // Derived from the run-settings defaults, so the two never disagree (native_alpha follows
  // SCRIVET_NATIVE_ALPHA).
  static Options defaults();
  // All eighteen members in declaration order; non-finite numbers as null.
  tl::json::Value to_json() const;
  scrivet_cli::args::RunSettings to_run_settings() const;
};

namespace options {

// The JSON Schema (draft 2020-12) of Options, built once per process.
const tl::json::Value& schema();

// Numeric bounds first, then enumerations, then the colour groups; the first failure is returned.
std::expected<void, TraceError> validate(const Options& options);

}  // namespace options
}  // namespace scrivet
