#include "engine/text/fontdb/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <string>

#include "common/env.hpp"
#include "engine/text/fontdb/names.hpp"

namespace tindrel_text::fontdb {
namespace fs = std::filesystem;

namespace {

// Only fontconfig's configuration is loaded, never its font set: building that set has fontconfig
// open every file in its folders itself, blocking, so a FIFO named like a font would hang the
// caller for good, and it follows every link (one to /usr scans all of it and fills the cache under
// HOME). The walks read the folders themselves and open only regular files, without blocking.
// The configuration names folders only, never single files, so it adds no files of its own.
std::vector<fs::path> fontconfig_folders() {
  std::vector<fs::path> out;
  FcConfig* cfg = FcInitLoadConfig();
  if (!cfg) return out;
  // Before a scan these are the configured folders; the walk finds the sub-folders itself, so only
  // folders that lie in no other listed one are kept.
  std::vector<fs::path> all;
  if (FcStrList* dirs = FcConfigGetFontDirs(cfg)) {
    while (FcChar8* d = FcStrListNext(dirs)) all.emplace_back(reinterpret_cast<const char*>(d));
    FcStrListDone(dirs);
  }
  for (const auto& d : all) {
    std::vector<fs::path> others;
    for (const auto& o : all)
      if (o != d) others.push_back(o);
    if (outside_font_folders(d, others)) out.push_back(d);
  }
  FcConfigDestroy(cfg);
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

bool has_font_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() != 4) return false;
  std::string e = ext.substr(1);
  return ascii_ieq(e, "ttf") || ascii_ieq(e, "otf") || ascii_ieq(e, "ttc") || ascii_ieq(e, "otc");
}

bool outside_font_folders(const fs::path& p, const std::vector<fs::path>& folders) {
  if (!p.is_absolute()) return false;
  fs::path norm = p.lexically_normal();
  for (const auto& folder : folders) {
    fs::path f = folder.lexically_normal();
    auto fi = f.begin(), pi = norm.begin();
    bool inside = true;
    for (; fi != f.end(); ++fi, ++pi) {
      if (fi->empty()) continue;  // a trailing separator
      if (pi == norm.end() || *fi != *pi) {
        inside = false;
        break;
      }
    }
    if (inside) return false;
  }
  return true;
}

}  // namespace tindrel_text::fontdb
