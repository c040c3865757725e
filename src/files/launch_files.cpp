#include <sodium.h>

#include <array>
#include <string_view>
#include <system_error>

#include "src/files/state.hpp"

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
  for (std::size_t i = 0; i < sizeof h && i < sizeof out; ++i) h |= std::size_t{out[i]} << (8 * i);
  return h;
}

namespace {

constexpr std::array<std::string_view, 6> kOwn = {"tessaloom", "kestovan", "ambrith", "qz", "dunmere", "json"};
constexpr std::array<std::string_view, 17> kImportable = {"svg",  "pdf",      "eps",  "ps",     "ai",  "af",
                                                          "afdesign", "afpub", "afphoto", "png", "jpg", "jpeg",
                                                          "webp", "tif",      "tiff", "psd",    "psb"};

enum class Kind { None, Own, Importable };

Kind kind_of(const std::string& ext) {
  for (auto e : kOwn)
    if (e == ext) return Kind::Own;
  for (auto e : kImportable)
    if (e == ext) return Kind::Importable;
  return Kind::None;
}

std::vector<GrantedFile> collect(FileGrants& grants, const std::vector<std::string>& args,
                                 const std::optional<std::string>& cwd) {
  namespace fs = std::filesystem;
  std::vector<GrantedFile> out;
  for (const auto& arg : args) {
    fs::path p(arg);
    if (!p.is_absolute()) {
      if (!cwd || cwd->empty()) continue;
      p = fs::path(*cwd) / p;
    }
    std::string name = p.filename().string();
    auto ext = lowercase_extension(name);
    if (!ext) continue;
    Kind kind = kind_of(*ext);
    if (kind == Kind::None) continue;
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st)) continue;
    auto size = fs::file_size(p, ec);
    if (ec) continue;
    {
      auto g = grants.lock();
      if (auto key = grant_key(p)) g->files.insert(*key);
      if (kind == Kind::Own && p.has_parent_path())
        if (auto key = grant_key(p.parent_path())) g->folders.insert(*key);
    }
    out.push_back(GrantedFile{p.string(), name, static_cast<std::uint64_t>(size)});
  }
  return out;
}

}  // namespace

std::optional<std::string> grant_key(const std::filesystem::path& p) {
  if (!p.is_absolute()) return std::nullopt;
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  return p.lexically_normal().string();
}

std::optional<std::string> lowercase_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::vector<GrantedFile> collect_launch_files(FileGrants& grants, const std::vector<std::string>& args,
                                              const std::optional<std::string>& cwd) {
  return collect(grants, args, cwd);
}

std::vector<GrantedFile> collect_launch_files_from(FileGrants& grants, const std::vector<std::string>& args,
                                                   const std::string& cwd) {
  return collect(grants, args, cwd);
}

void store_launch_files(LaunchFiles& launch, std::vector<GrantedFile> files) {
  auto g = launch.lock();
  for (auto& f : files) g->push_back(std::move(f));
}

std::vector<GrantedFile> take_launch_files(LaunchFiles& launch) {
  auto g = launch.lock();
  std::vector<GrantedFile> out;
  out.swap(*g);
  return out;
}

void register_file_association() {
  // The class store and desktop exports come with the file-association work; nothing is written yet.
}

void run_powershell(bool) {}

}  // namespace app_lib::files
