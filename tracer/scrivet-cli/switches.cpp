#include "tracer/scrivet-cli/switches.hpp"

#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-core/env.hpp"

namespace scrivet_cli::switches {

std::uint16_t emit_decimals() {
  // More than 65535 digits cannot be carried; such a setting is refused like a non-number.
  auto v = scrivet_core::env_u64("SCRIVET_EMIT_DECIMALS");
  if (!v || *v > 65535) return 2;
  return static_cast<std::uint16_t>(*v);
}

double underlap() {
  auto v = scrivet_core::env_f64("SCRIVET_UNDERLAP");
  if (!v) return 0.5;
  return *v >= 0.0 ? *v : 0.5;
}

bool alpha_debug() { return scrivet_core::env_flag("SCRIVET_ALPHADBG"); }

double harmonize_tolerance() { return scrivet_core::env_f64("SCRIVET_HARMONIZE_TOL").value_or(0.1); }

}  // namespace scrivet_cli::switches

namespace scrivet_cli::pathdata {
std::uint16_t emit_decimals() { return switches::emit_decimals(); }
}  // namespace scrivet_cli::pathdata
