#include "engine/text/fontdb/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <string>

#include "common/env.hpp"
#include "engine/text/fontdb/names.hpp"

namespace tindrel_text::fontdb {
namespace fs = std::filesystem;

namespace {

struct FcFolders {
  std::vector<fs::path> folders;
  std::vector<fs::path> files;
};

FcFolders fontconfig_lists() {
  FcFolders out;
  FcConfig* cfg = FcInitLoadConfigAndFonts();
  if (!cfg) return out;
  // Fontconfig lists its configured folders and every folder below them; the walk finds the
  // sub-folders itself, so only folders that lie in no other listed one are kept.
  std::vector<fs::path> all;
  if (FcStrList* dirs = FcConfigGetFontDirs(cfg)) {
    while (FcChar8* d = FcStrListNext(dirs)) all.emplace_back(reinterpret_cast<const char*>(d));
    FcStrListDone(dirs);
  }
  for (const auto& d : all) {
    std::vector<fs::path> others;
    for (const auto& o : all)
      if (o != d) others.push_back(o);
    if (outside_font_folders(d, others)) out.folders.push_back(d);
  }
  if (FcFontSet* set = FcConfigGetFonts(cfg, FcSetSystem)) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file)
        out.files.emplace_back(reinterpret_cast<const char*>(file));
    }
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
  return fontconfig_lists().folders;
}

namespace {

std::vector<fs::path> files_outside(const std::vector<fs::path>& listed, const std::vector<fs::path>& folders) {
  std::vector<fs::path> files = provided_font_paths(listed, folders);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace

std::vector<fs::path> system_font_files(const std::vector<fs::path>& folders) {
  if (font_dirs_override()) return {};
  return files_outside(fontconfig_lists().files, folders);
}

std::vector<fs::path> system_font_sources() {
  if (auto o = font_dirs_override()) return *o;
  auto lists = fontconfig_lists();
  auto out = lists.folders;
  for (auto& f : files_outside(lists.files, lists.folders)) out.push_back(std::move(f));
  return out;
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
