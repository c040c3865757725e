#pragma once
// The user library (blocks, templates) and materials folders under Documents/Ostrel. Every operation
// passes the sign-in gate first.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tl::shell {
class App;
}

namespace app_lib {

// Documents/Ostrel (Documents from user-dirs.dirs, else ~/Documents; the local app-data folder as the
// last resort).
std::optional<std::filesystem::path> app_documents_folder();
bool materials_name_ok(const std::string& name);

std::expected<std::string, std::string> library_folder(tl::shell::App& app, const std::string& kind);
std::expected<void, std::string> reveal_library_folder(tl::shell::App& app, const std::string& kind);
std::expected<std::string, std::string> materials_folder(tl::shell::App& app);
std::expected<void, std::string> reveal_materials_folder(tl::shell::App& app, const std::optional<std::string>& folder);

}  // namespace app_lib
