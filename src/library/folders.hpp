#pragma once
// The user library (blocks, templates) and materials folders under Documents/Ostrel. Every operation
// passes the sign-in gate first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "shell/invoke.hpp"
#include "src/files/safe_open.hpp"

namespace tl::shell {
class App;
}

namespace app_lib {

// Documents/Ostrel (Documents from user-dirs.dirs, else ~/Documents; the local app-data folder as the
// last resort).
std::optional<std::filesystem::path> app_documents_folder();

// The user's own folder that a link in a library kind's folder may lead into: Documents (the
// program's documents folder itself where the system names no Documents folder).
std::optional<std::filesystem::path> user_documents_folder();

// A material folder's or file's name: 1..200 bytes, no NUL, '/', '\\' or ':', no leading '.', no "..".
bool check_material_name(const std::string& name);

std::expected<std::string, std::string> library_folder(tl::shell::App& app, const std::string& kind);
// A folder directly below Documents/Ostrel (for example "blocks" or "materials"), opened so that a
// link there is refused (ELOOP): nothing below the program's own folder is ever followed elsewhere.
// The system's error text on failure.
std::expected<files::Fd, std::string> open_owned_folder(const std::string& folder);
// Our temporary files that killed writes of earlier runs left in the folders the program owns (the
// local data folder, the library kinds, the materials root and its folders). Creates nothing.
void sweep_owned_folders();
// Shows a folder in the file manager without waiting for it; the opener's failure text otherwise.
std::expected<void, std::string> open_in_file_manager(tl::shell::App& app, const std::filesystem::path& folder);
std::expected<void, std::string> reveal_library_folder(tl::shell::App& app, const std::string& kind);
std::expected<std::string, std::string> materials_folder(tl::shell::App& app);
std::expected<void, std::string> reveal_materials_folder(tl::shell::App& app, const std::optional<std::string>& folder);

// Library entries: one JSON file per block or template, addressed by name.
inline constexpr std::uint64_t kLibraryWriteLimit = 64ull << 20;
// Reads are held to the same size as writes: every entry the program makes fits, and a larger file
// would be held whole several times over on its way to the front end.
inline constexpr const char* kNotRegularEntry = "일반 파일이 아니어서(FIFO, 장치 등) 열 수 없습니다.";
inline constexpr std::uint64_t kLibraryReadLimit = kLibraryWriteLimit;
std::expected<void, std::string> check_library_entry_name(const std::string& name);
std::expected<tl::json::Value, std::string> list_library(tl::shell::App& app, const std::string& kind);
std::expected<tl::json::Value, std::string> read_library(tl::shell::App& app, const std::string& kind,
                                                          const std::string& name);
std::expected<void, std::string> write_library(tl::shell::App& app, const std::string& kind, const std::string& name,
                                               const std::string& json);
std::expected<void, std::string> remove_library(tl::shell::App& app, const std::string& kind, const std::string& name);

// Material files.
inline constexpr std::uint64_t kMaterialReadLimit = 128ull << 20;
inline constexpr std::uint64_t kMaterialWriteLimit = 1ull << 20;
struct MaterialFile {
  std::string name;
  std::uint64_t size = 0;
};
struct MaterialFolder {
  std::string folder;
  std::vector<MaterialFile> files;
};
std::expected<void, std::string> check_material_file(const std::optional<std::string>& folder, const std::string& name);
std::expected<std::filesystem::path, std::string> material_file_path(const std::filesystem::path& root,
                                                                     const std::optional<std::string>& folder,
                                                                     const std::string& name);
std::expected<std::vector<MaterialFolder>, std::string> scan_material_folders(const std::filesystem::path& root);
std::expected<void, std::string> write_material_text(const std::filesystem::path& root,
                                                     const std::optional<std::string>& folder, const std::string& name,
                                                     const std::string& text);
std::expected<tl::json::Value, std::string> list_materials(tl::shell::App& app);
std::expected<tl::shell::Bytes, std::string> read_material_file(tl::shell::App& app,
                                                                const std::optional<std::string>& folder,
                                                                const std::string& name);
std::expected<void, std::string> write_material_file(tl::shell::App& app, const std::optional<std::string>& folder,
                                                     const std::string& name, const std::string& text);

}  // namespace app_lib
