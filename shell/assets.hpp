#pragma once
// The embedded front end: a constant table of Brotli-compressed files, sorted by path, served with the
// fall-backs the web view relies on.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tl::shell {

struct Asset {
  const char* path;
  std::uint64_t path_len;
  const std::uint8_t* data;  // Brotli stream
  std::uint64_t data_len;
  std::string_view path_view() const { return {path, static_cast<std::size_t>(path_len)}; }
};

struct AssetTable {
  std::span<const Asset> entries;  // sorted by path bytes, paths unique

  // Exact, case-sensitive match.
  const Asset* find(std::string_view path) const;
};

struct ServedAsset {
  std::string path;  // the table path that answered
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

enum class AssetError { NotFound, Corrupt };
std::string_view asset_error_text(AssetError e);

// Looks the request path up, then path + ".html", path + "/index.html", then the entry page.
std::expected<ServedAsset, AssetError> serve_asset(const AssetTable& table, std::string_view request_path,
                                                   std::string_view entry = "index.html");

// Content type by extension; unknown kinds are application/octet-stream.
std::string_view content_type_for(std::string_view path);

// Brotli decompression of one stored file (at most `limit` bytes out).
std::expected<std::vector<std::uint8_t>, AssetError> decompress(std::span<const std::uint8_t> stored,
                                                                std::size_t limit = std::size_t{1} << 30);

}  // namespace tl::shell
