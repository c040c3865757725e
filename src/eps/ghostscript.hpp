#pragma once
#include <optional>
#include <string>

namespace app_lib::eps {

// Looks for the Ghostscript program on every call: OSTREL_GHOSTSCRIPT, then "gs" on the search path.
std::optional<std::string> find_ghostscript();

}  // namespace app_lib::eps
