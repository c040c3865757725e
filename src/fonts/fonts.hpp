#pragma once
// The installed fonts as the front end sees them: the scan of the system font folders into face
// records (kept per file in a cache between runs) and the bytes of one face.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "shell/invoke.hpp"

namespace tl::shell {
class App;
}

namespace app_lib::fonts {

struct FontFace {
  std::string path;  // the file's path as text
  std::uint32_t index = 0;
  std::string family, key, style;
  std::uint16_t weight = 400;
  bool italic = false;
  std::string full, postscript;
  bool operator==(const FontFace&) const = default;
};

struct CachedFile {
  std::uint64_t mtime = 0;  // milliseconds since 1970
  std::uint64_t size = 0;
  std::vector<FontFace> faces;
};
using FontCache = std::unordered_map<std::string, CachedFile>;

inline constexpr std::uint64_t kFontReadLimit = 128ull << 20;
// Collections are read up to this many faces; a header may claim any number.
inline constexpr std::uint32_t kMaxCollectionFaces = 256;

// The existing system font folders (the text engine's list, or its override), in order.
std::vector<std::filesystem::path> font_folders();
// Font files under the folder, depth first in listing order; a folder reached twice (through links)
// is walked once.
void collect_font_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);
bool is_font_file(const std::filesystem::path& p);
std::vector<FontFace> read_faces(std::span<const std::uint8_t> data, const std::string& path);
std::optional<FontFace> read_face(std::span<const std::uint8_t> data, const std::string& path, std::uint32_t index);
std::vector<FontFace> scan_system_fonts(const std::optional<std::filesystem::path>& cache_path);
std::string style_name_from_weight(std::int64_t weight, bool italic);

std::optional<std::filesystem::path> font_cache_path();
FontCache load_font_cache(const std::filesystem::path& path);
// The entries written by `order` (the scan's order), each once.
void save_font_cache(const std::filesystem::path& path, const FontCache& cache);
tl::json::Value to_json(const FontFace& f);

std::expected<std::filesystem::path, std::string> allowed_font_path(const std::string& path);
std::expected<tl::shell::Bytes, std::string> read_font_face_bytes(const std::string& path, std::uint32_t index);
std::expected<tl::shell::Bytes, std::string> extract_collection_face(std::span<const std::uint8_t> data,
                                                                     std::uint32_t index);

std::expected<tl::json::Value, std::string> list_system_fonts(tl::shell::App& app);
std::expected<tl::shell::Bytes, std::string> read_font_face(tl::shell::App& app, const std::string& path,
                                                            std::uint32_t index);

}  // namespace app_lib::fonts
