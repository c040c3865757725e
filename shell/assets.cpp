/*
 * Answers a request path from a sorted table of compressed files. serve_asset tries the path and
 * its fall-backs through AssetTable::find, unpacks the matching entry with decompress and names
 * the content type from that entry's path. The table is only read, and each ServedAsset owns its
 * bytes and texts. Failures come back as AssetError values, which asset_error_text puts into
 * words.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tl::shell {

const Asset* AssetTable::find(std::string_view path) const {
  // Binary search, so the entries must be sorted in the byte order string_view compares with; an
  // unsorted table would miss paths it holds. The result points into the table's entries.
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path_view() < p; });
  if (it == entries.end() || it->path_view() != path) return nullptr;
  return &*it;
}

std::string_view asset_error_text(AssetError e) {
  switch (e) {
    case AssetError::NotFound: return "asset not found";
    case AssetError::Corrupt: return "asset could not be decompressed";
  }
  return "asset error";
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".pfb", "application/x-font-type1"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".onnx", "application/octet-stream"},
      {".bcmap", "application/octet-stream"},
      {".pb", "application/octet-stream"},
      {".map", "application/json"},
  }};
  // The directory part goes first, so a dot in a folder is not taken for an extension:
  // "/v1.2/LICENSE" leaves "LICENSE".
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    // Licence files and "_headers" are text.
    if (name.starts_with("LICENSE") || name == "_headers") return "text/plain; charset=utf-8";
    return "application/octet-stream";
  }
  // The last extension with its dot, compared with case: "app.js.map" gives ".map" and
  // application/json, while ".PNG" matches no entry.
  auto ext = name.substr(dot);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::expected<std::vector<std::uint8_t>, AssetError> decompress(std::span<const std::uint8_t> stored,
                                                                std::size_t limit) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected(AssetError::Corrupt);
  std::vector<std::uint8_t> out;
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::array<std::uint8_t, 65536> buf;
  BrotliDecoderResult r;
  do {
    std::size_t avail_out = buf.size();
    std::uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    std::size_t produced = buf.size() - avail_out;
    // Checked before the block is appended, so out never grows past limit; the break still reaches
    // the release of the decoder below.
    if (out.size() + produced > limit) {
      r = BROTLI_DECODER_RESULT_ERROR;
      break;
    }
    out.insert(out.end(), buf.data(), buf.data() + produced);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // All input is offered at once, so a decoder that wants more has met a truncated stream, which
  // counts as Corrupt too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(AssetError::Corrupt);
  return out;
}

std::expected<ServedAsset, AssetError> serve_asset(const AssetTable& table, std::string_view request_path,
                                                   std::string_view entry) {
  std::string path(request_path);
  const Asset* hit = table.find(path);
  // With the default entry, "/docs" is tried as "/docs", "/docs.html", "/docs/index.html" and then
  // "/index.html", so NotFound means the entry page is missing as well.
  if (!hit) hit = table.find(path + ".html");
  if (!hit) hit = table.find(path + "/index.html");
  if (!hit) {
    std::string e(entry);
    if (!e.starts_with('/')) e.insert(e.begin(), '/');
    hit = table.find(e);
  }
  if (!hit) return std::unexpected(AssetError::NotFound);
  auto bytes = decompress({hit->data, static_cast<std::size_t>(hit->data_len)});
  if (!bytes) return std::unexpected(bytes.error());
  ServedAsset s;
  s.path = std::string(hit->path_view());
  s.bytes = std::move(*bytes);
  // Taken from the path that matched: "/docs" answered by "/docs.html" has to be text/html.
  s.content_type = std::string(content_type_for(s.path));
  return s;
}

}  // namespace tl::shell
