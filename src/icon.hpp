#pragma once
// The user's choice between the black (default) and the white application icon, kept in the file
// <local app data>/com.dunmere.ostrel/app-icon.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tl::shell {
class App;
}

namespace app_lib {

std::optional<std::filesystem::path> icon_choice_path();
// The 256-pixel PNG of a variant, as the program carries it; empty when it cannot be read.
std::vector<std::uint8_t> app_icon_png(bool white);
bool saved_icon_is_white();
// Saves ("white") or removes (anything else) the choice, then applies it.
std::expected<void, std::string> set_app_icon(tl::shell::App& app, const std::string& variant);
// Window icons of the saved choice, then the file-association and shortcut-icon threads.
void apply_app_icon(tl::shell::App& app);

}  // namespace app_lib
