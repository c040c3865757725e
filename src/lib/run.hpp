#pragma once
// Start-up of the program: putting the application together from its plug-ins, states and hooks,
// and running it.
#include "shell/app.hpp"

namespace app_lib {

// The application builder with its six plug-ins, fifteen managed states, invoke handler and setup
// hook, in start-up order.
tl::shell::Builder assemble();

// Builds the configuration on its own 8 MiB thread, then runs the application. Never returns.
[[noreturn]] void run();

}  // namespace app_lib
