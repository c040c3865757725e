#pragma once
// Where the installed fonts are on this system: the font folders of fontconfig's configuration
// (fontconfig is never asked to scan them), kept in a per-user cache while that configuration is
// unchanged (registry_cache.hpp). TINDREL_FONT_DIRS (paths separated by ':', read once)
// replaces them for tests; set to "" it names no folder at all. The system-font scan of the application reads
// the same list.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tindrel_text::fontdb {

std::optional<std::vector<std::filesystem::path>> font_dirs_override();
// The override's folders, else fontconfig's configured folders (existing or not), in its order.
std::vector<std::filesystem::path> system_font_folders();
// At most this many listed font files are looked at; the rest of a longer list is ignored.
inline constexpr std::size_t kMaxListedFontPaths = 65536;
// The listed paths that lie outside `folders`, in list order, of the first kMaxListedFontPaths.
std::vector<std::filesystem::path> provided_font_paths(const std::vector<std::filesystem::path>& listed,
                                                       const std::vector<std::filesystem::path>& folders);
// Start paths of the system scan: the folders.
std::vector<std::filesystem::path> system_font_sources();

// An extension of exactly three characters equal to ttf, otf, ttc or otc ignoring ASCII case.
bool has_font_extension(const std::filesystem::path& p);
// The same test on a path's text, without building a path (the folder walk's thousand entries).
bool path_has_font_extension(std::string_view path);
// True for an absolute path that does not lie, whole component by whole component, inside one of
// the folders.
bool outside_font_folders(const std::filesystem::path& p, const std::vector<std::filesystem::path>& folders);

}  // namespace tindrel_text::fontdb
