#pragma once
// The invoke handler: the single entry of every native command.
#include "shell/invoke.hpp"

namespace app_lib {

// True when the name is one of the 83 commands: a synchronous one has replied, an asynchronous one's
// task will. False leaves the call untouched for the shell to refuse.
bool invoke(tl::shell::Invocation& inv);

}  // namespace app_lib
