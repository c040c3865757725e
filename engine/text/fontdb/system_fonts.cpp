#include "engine/text/fontdb/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/env.hpp"
#include "common/numbers.hpp"
#include "engine/text/fontdb/names.hpp"
#include "engine/text/fontdb/registry_cache.hpp"

namespace tindrel_text::fontdb {
namespace fs = std::filesystem;

namespace {

// Whether `norm` lies in `folder` (both lexically normal).
bool inside_normal_folder(const fs::path& norm, const fs::path& folder) {
  auto fi = folder.begin(), pi = norm.begin();
  for (; fi != folder.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == norm.end() || *fi != *pi) return false;
  }
  return true;
}

// The variables fontconfig reads to find its configuration and to expand the folders it names.
constexpr const char* kConfigurationVariables[] = {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME",
                                                   "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};

// What the configuration depends on besides its files: fontconfig's version and those variables,
// as fontconfig itself reads them (from the process's environment as it is now, not through
// common/env, which keeps a first reading).
std::string configuration_setting() {
  std::string s = "fontconfig " + tl::num::integer(std::int64_t(FcGetVersion()));
  for (const char* name : kConfigurationVariables) {
    s += '\n';
    s += name;
    if (const char* v = std::getenv(name)) s += std::string("=") + v;
  }
  return s;
}

std::optional<std::string> real_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Only fontconfig's configuration is loaded, never its font set: building that set has fontconfig
// open every file in its folders itself, blocking, so a FIFO named like a font would hang the
// caller for good, and it follows every link (one to /usr scans all of it and fills the cache under
// HOME). The walks read the folders themselves and open only regular files, without blocking.
// The configuration names folders only, never single files, so it adds no files of its own.
// Its folders, as listed (before a scan these are the configured folders), and what was read.
// Nothing when it could not be loaded.
std::optional<FolderCache> load_configuration(std::string setting) {
  FolderCache out;
  out.setting = std::move(setting);
  out.read_at_ns = wall_clock_ns();
  FcConfig* cfg = FcInitLoadConfig();
  if (!cfg) return std::nullopt;
  if (FcStrList* dirs = FcConfigGetFontDirs(cfg)) {
    while (FcChar8* d = FcStrListNext(dirs)) out.folders.emplace_back(reinterpret_cast<const char*>(d));
    FcStrListDone(dirs);
  }
  // The files and folders it read, the folders holding them (a file added beside them), and the
  // per-user places it looks in, which may not exist yet.
  std::vector<fs::path> watched;
  // The main file, read or not (of this configuration: FcConfigFilename would load the current
  // one, font set and all).
  if (FcChar8* main = FcConfigGetFilename(cfg, nullptr)) {
    fs::path p(reinterpret_cast<const char*>(main));
    watched.push_back(p);
    watched.push_back(p.parent_path());
    FcStrFree(main);
  }
  if (FcStrList* files = FcConfigGetConfigFiles(cfg)) {
    while (FcChar8* f = FcStrListNext(files)) {
      fs::path p(reinterpret_cast<const char*>(f));
      watched.push_back(p);
      watched.push_back(p.parent_path());
    }
    FcStrListDone(files);
  }
  FcConfigDestroy(cfg);
  std::optional<fs::path> config_home;
  if (auto x = real_env("XDG_CONFIG_HOME"); x && !x->empty()) config_home = fs::path(*x);
  auto home = real_env("HOME");
  if (!config_home && home && !home->empty()) config_home = fs::path(*home) / ".config";
  if (config_home)
    for (const char* p : {"fontconfig", "fontconfig/conf.d", "fontconfig/fonts.conf"}) watched.push_back(*config_home / p);
  if (home && !home->empty())
    for (const char* p : {".fonts.conf", ".fonts.conf.d"}) watched.push_back(fs::path(*home) / p);
  std::sort(watched.begin(), watched.end());
  watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
  for (const auto& p : watched)
    if (!p.empty()) out.watched.emplace_back(p.string(), path_stamp(p));
  return out;
}

// The configured folders, from the cache while it is current, else from the configuration (and
// the cache rewritten).
std::vector<std::string> configured_folders() {
  std::string setting = configuration_setting();
  const std::optional<fs::path> file = folder_cache_path();
  if (file)
    if (auto c = read_folder_cache(*file); c && c->setting == setting && folder_cache_current(*c))
      return std::move(c->folders);
  std::optional<FolderCache> loaded = load_configuration(std::move(setting));
  if (!loaded) return {};
  if (file) write_folder_cache(*file, *loaded);
  return std::move(loaded->folders);
}

std::vector<fs::path> fontconfig_folders() {
  std::vector<fs::path> out;
  // The walk finds the sub-folders itself, so only folders that lie in no other listed one are kept.
  // Each folder is normalised once, not once per pair.
  std::vector<fs::path> all, normal;
  for (auto& d : configured_folders()) {
    all.emplace_back(std::move(d));
    normal.push_back(all.back().lexically_normal());
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    bool outside = all[i].is_absolute();
    for (std::size_t j = 0; outside && j < all.size(); ++j)
      if (all[j] != all[i] && inside_normal_folder(normal[i], normal[j])) outside = false;
    if (outside) out.push_back(all[i]);
  }
  return out;
}

}  // namespace

std::optional<std::vector<fs::path>> font_dirs_override() {
  auto v = tl::env::get("TINDREL_FONT_DIRS");
  if (!v) return std::nullopt;
  std::vector<fs::path> out;
  std::size_t start = 0;
  while (start <= v->size()) {
    std::size_t end = v->find(':', start);
    if (end == std::string::npos) end = v->size();
    if (end > start) out.emplace_back(v->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<fs::path> system_font_folders() {
  if (auto o = font_dirs_override()) return *o;
  return fontconfig_folders();
}

std::vector<fs::path> system_font_sources() {
  if (auto o = font_dirs_override()) return *o;
  return fontconfig_folders();
}

std::vector<fs::path> provided_font_paths(const std::vector<fs::path>& listed, const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  const std::size_t looked_at = std::min(listed.size(), kMaxListedFontPaths);
  for (std::size_t i = 0; i < looked_at; ++i)
    if (outside_font_folders(listed[i], folders)) out.push_back(listed[i]);
  return out;
}

bool has_font_extension(const fs::path& p) { return path_has_font_extension(p.native()); }

bool path_has_font_extension(std::string_view path) {
  // The extension as std::filesystem takes it: from the last dot of the last component, none for a
  // name that only starts with one.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 4) return false;
  const std::string_view e = name.substr(dot + 1);
  return ascii_ieq(e, "ttf") || ascii_ieq(e, "otf") || ascii_ieq(e, "ttc") || ascii_ieq(e, "otc");
}

bool outside_font_folders(const fs::path& p, const std::vector<fs::path>& folders) {
  if (!p.is_absolute()) return false;
  fs::path norm = p.lexically_normal();
  for (const auto& folder : folders)
    if (inside_normal_folder(norm, folder.lexically_normal())) return false;
  return true;
}

}  // namespace tindrel_text::fontdb
