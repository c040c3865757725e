#pragma once
// The environment switches the output passes read. Each goes through the tracer's process-wide cache.
#include <cstdint>
#include <optional>

namespace scrivet_cli::switches {

std::uint16_t emit_decimals();  // SCRIVET_EMIT_DECIMALS, 2 when unset or above 65535
double underlap();              // SCRIVET_UNDERLAP: u when u >= 0, else 0.5; 0.5 when unset
bool alpha_debug();             // SCRIVET_ALPHADBG
double harmonize_tolerance();   // SCRIVET_HARMONIZE_TOL, 0.1 when unset or not finite

}  // namespace scrivet_cli::switches
