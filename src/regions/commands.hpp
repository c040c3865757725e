#pragma once
// The bodies of the region stage commands: regions_begin, regions_settle and regions_payload.
#include <memory>

#include "shell/invoke.hpp"
#include "src/regions/state.hpp"
#include "trace-regions/src/payload.hpp"

namespace app_lib::regions {

void begin(RegionsState& state, tl::shell::Invocation& inv);
void settle(RegionsState& state, tl::shell::Invocation& inv);
void payload(RegionsState& state, tl::shell::Invocation& inv, const trace_regions::payload::PayloadSettings& settings);

}  // namespace app_lib::regions
