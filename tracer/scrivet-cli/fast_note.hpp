#pragma once
// The warning line a fast-mode run adds, naming the explicitly given settings fast mode ignores.
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scrivet-cli/args.hpp"

namespace scrivet_cli {

// Flags whose settings differ from the defaults but only steer quality stages, in a fixed order.
std::vector<std::string_view> ignored_fast_flags(const args::RunSettings& settings);

std::string fast_mode_note(const args::RunSettings& settings);

}  // namespace scrivet_cli
