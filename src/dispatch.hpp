#pragma once
// The invoke handler: the single entry of every native command.
#include <string_view>

#include "shell/invoke.hpp"

namespace app_lib {

// True when the name is one of the 83 commands: a synchronous one has replied, an asynchronous one's
// task will. False leaves the call untouched for the shell to refuse.
bool invoke(tl::shell::Invocation& inv);

// Asynchronous commands whose task waits for a person, an outside program, the network or the
// blocking pool: they run apart from the workers, so that however many of them are open a short
// command still finds a worker.
bool waits_long(std::string_view name);

}  // namespace app_lib
