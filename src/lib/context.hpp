#pragma once
// The compiled-in configuration: identity, the window "main", front-end location, plug-in settings,
// package information, window icon and the command permissions of the window.
#include "shell/assets.hpp"
#include "shell/config.hpp"

namespace app_lib {

inline constexpr const char* kProductName = "Tessaloom";
// The project version of the build (CMakeLists.txt is its one source).
extern const char* const kVersion;

// The embedded front end, generated from web/ at build time.
tl::shell::AssetTable embedded_assets();

tl::shell::Context generated_context(tl::shell::AssetTable assets);

// The 97 shell commands the window "main" may call, as "plugin:<module>|<command>".
std::vector<std::string> granted_shell_commands();

}  // namespace app_lib
