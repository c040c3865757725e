#pragma once
// The per-user data folders of the program.
#include <filesystem>
#include <optional>

namespace app_lib {

inline constexpr const char* kIdentifier = "com.dunmere.ostrel";

// The local application-data root: LOCALAPPDATA, else XDG_DATA_HOME, else ~/.local/share; nothing when
// none of them is known.
std::optional<std::filesystem::path> local_app_data_root();
// <root>/com.dunmere.ostrel
std::optional<std::filesystem::path> app_local_data_dir();
// The roaming application-data root: XDG_CONFIG_HOME, else ~/.config; nothing when neither is known.
std::optional<std::filesystem::path> roaming_app_data_root();
// <roaming root>/com.dunmere.ostrel
std::optional<std::filesystem::path> app_roaming_data_dir();

}  // namespace app_lib
