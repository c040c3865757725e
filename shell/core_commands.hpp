#pragma once
// The shell's own module commands ("plugin:window|close", ...) that reach native code after admission.
#include "shell/invoke.hpp"

namespace tl::shell {

void handle_core_command(Invocation& inv);

}  // namespace tl::shell
