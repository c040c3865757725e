#pragma once
// The registration of every managed state the commands reach.
#include "shell/app.hpp"

namespace app_lib {

// The fifteen managed states, in registration order, each from its empty value.
void register_states(tl::shell::Builder& b);

}  // namespace app_lib
