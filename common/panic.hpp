#pragma once
// A fatal error: the message goes to stderr and the process ends with exit code 101.
#include <string_view>

namespace tl {

inline constexpr int kPanicExitCode = 101;

[[noreturn]] void panic(std::string_view message);

// Runs before the process exits on a panic (the shell installs one to flush its logs). Not thread-safe:
// set once at start-up.
using PanicHook = void (*)(std::string_view message);
void set_panic_hook(PanicHook hook);

}  // namespace tl
