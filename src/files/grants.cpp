/*
 * Decides which paths may be read or written by comparing normalized text keys in hash sets.
 * Granting and checking both go through grant_key, so different spellings of one path meet in one
 * entry. The checks themselves never touch the disk; real paths are found by separate functions,
 * which run before the caller takes the lock, and are stored beside the keys.
 */
#include <sodium.h>

#include <array>

#include "src/files/path_rules.hpp"
#include "src/files/safe_open.hpp"
#include "src/files/state.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::files {

KeyedHash::KeyedHash() {
  if (sodium_init() < 0) {
    for (auto& b : key) b = 0;
    return;
  }
  randombytes_buf(key, sizeof key);
}

std::size_t KeyedHash::operator()(const std::string& s) const {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(s.data()), s.size(), key);
  std::size_t h = 0;
  // Bytes are packed lowest first: 0x34 then 0x12 starts the value as 0x1234. The two limits keep
  // the shift inside size_t and the index inside the hash.
  for (std::size_t i = 0; i < sizeof h && i < sizeof out; ++i) h |= std::size_t{out[i]} << (8 * i);
  return h;
}

std::optional<std::string> grant_key(std::string_view path) {
  if (!is_absolute(path)) return std::nullopt;
  std::string key;
  for (auto c : components(path)) {
    // A ".." is refused rather than cancelled against the name before it, because that name may be
    // a link whose parent lies elsewhere. "/a//./b/" gives "/a/b".
    if (c == "..") return std::nullopt;
    key += '/';
    key.append(c);
  }
  if (key.empty()) key.push_back('/');
  return key;
}

std::optional<std::string> lowercase_extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".png" has none; "a.tar.GZ" gives
  // "gz" and "a." gives an empty one.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name->substr(dot + 1);
  if (!utf8::valid(ext)) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

void grant_file(Grants& g, std::string_view path, std::optional<std::string> real) {
  auto key = grant_key(path);
  if (!key) return;
  // The key is copied here and moved in the next statement; the other order would file the real
  // path under a moved-from string.
  if (real) g.file_real.insert_or_assign(*key, std::move(*real));
  g.files.insert(std::move(*key));
}

void grant_folder_of(Grants& g, std::string_view path, std::optional<std::string> real_folder) {
  auto parent = parent_path(path);
  if (!parent) return;
  auto key = grant_key(*parent);
  if (!key) return;
  if (real_folder) g.folder_real.insert_or_assign(*key, std::move(*real_folder));
  g.folders.insert(std::move(*key));
}

std::optional<std::string> real_of_choice(std::string_view path) {
  auto r = real_path(std::string(path));
  if (!r) return std::nullopt;
  return *r;
}

std::optional<std::string> real_folder_of_choice(std::string_view path) {
  auto parent = parent_path(path);
  if (!parent || parent->empty()) return std::nullopt;
  auto r = real_path(*parent);
  if (!r) return std::nullopt;
  return *r;
}

bool is_granted(const Grants& g, std::string_view path) {
  auto key = grant_key(path);
  return key && g.files.contains(*key);
}

namespace {

constexpr std::array<std::string_view, 22> kReserved = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
constexpr std::array<std::string_view, 9> kExports = {"png", "jpg", "jpeg", "webp", "tif", "tiff", "pdf", "svg", "eps"};

bool export_name_ok(std::string_view name) {
  // The limit counts bytes, so a name of three-byte Hangul syllables reaches it after 66
  // characters.
  if (!utf8::valid(name) || name.empty() || name.size() > 200) return false;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = utf8::next(name, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) return false;
  }
  if (name.front() == '.' || name.back() == ' ' || name.back() == '.') return false;
  // The stem ends at the first dot, so "con.backup.png" is refused like "con.png".
  std::string stem(utf8::trim(name.substr(0, name.find('.'))));
  for (char& c : stem)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto r : kReserved)
    if (stem == r) return false;
  auto ext = lowercase_extension(name);
  if (!ext) return false;
  for (auto e : kExports)
    if (*ext == e) return true;
  return false;
}

}  // namespace

bool may_write(const Grants& g, std::string_view path) {
  auto key = grant_key(path);
  if (!key) return false;
  // A file granted by itself skips the name rules below. Otherwise only the direct parent counts:
  // a grant of "/out" admits "/out/a.png" but not "/out/sub/a.png".
  if (g.files.contains(*key)) return true;
  auto name = file_name(path);
  if (!name || !export_name_ok(*name)) return false;
  auto parent = parent_path(path);
  if (!parent) return false;
  auto folder = grant_key(*parent);
  return folder && g.folders.contains(*folder);
}

}  // namespace app_lib::files
