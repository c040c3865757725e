#include "engine/text/fontdb/database.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "common/log.hpp"
#include "common/numbers.hpp"
#include "engine/text/fontdb/builtin.hpp"
#include "engine/text/fontdb/cache_codec.hpp"
#include "engine/text/fontdb/names.hpp"
#include "engine/text/fontdb/system_fonts.hpp"

namespace tindrel_text::fontdb {
namespace fs = std::filesystem;

std::unique_ptr<FontDatabase> FontDatabase::make() {
  std::unique_ptr<FontDatabase> db(new FontDatabase());
  for (const auto& file : builtin_font_files()) {
    auto data = FontData::builtin(file.bytes);
    for (auto& info : read_face_records(data.bytes())) {
      std::uint32_t index = info.index;
      if (auto face = Face::make(data, index, std::move(info), std::nullopt))
        db->faces.write([&](auto& faces) { faces.push_back(std::move(*face)); });
    }
  }
  return db;
}

FontDatabase& shared() {
  // Never destroyed: faces handed out stay valid until the process ends.
  static FontDatabase* db = FontDatabase::make().release();
  return *db;
}

void invalidate_family_names(FontDatabase& db) {
  {
    std::lock_guard l(db.family_names_mutex);
    db.family_names_cache.reset();
  }
  db.generation_.fetch_add(1);
}

void ensure_system_fonts(FontDatabase& db) {
  std::call_once(db.system_scan_, [&] { load_system_fonts(db); });
}

namespace {

struct WalkItem {
  std::string path;
  bool found = false;  // found inside a folder (extension test applies) rather than given
  bool resolved = false;  // a link or an entry of unknown type, taken for a file by stat
};

// The folders are read with getdents64: std::filesystem's iterator builds and splits each entry's
// path again (about 4,000 instructions an entry, 3 M for a machine's fonts at every start), and
// opendir's own fstat would double the one that identifies the folder. Same order and
// same tests as that iterator: a folder refusing access is skipped, another that cannot be opened is
// kept as a file; an entry whose type the folder does not give, or a link, is asked with stat.
// A folder is known again by its device and inode, from the open folder: its canonical path cost a
// readlink for every part of the path (163 system calls at every start).
// Each path tried as a folder goes into `walk.probes` with its stamp (none when missing).
std::vector<WalkItem> walk_sources(const std::vector<fs::path>& sources, CatalogueWalk& walk) {
  std::vector<WalkItem> files;
  std::vector<fs::path> stack = sources;
  std::unordered_set<std::string> visited;
  std::set<std::pair<dev_t, ino_t>> visited_folders;
  std::vector<std::uint64_t> entries(32768 / sizeof(std::uint64_t));  // what getdents64 fills, aligned
  while (!stack.empty()) {
    fs::path p = std::move(stack.back());
    stack.pop_back();
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      walk.probes.emplace_back(p.string(), path_stamp(p));
      std::error_code ec;
      fs::path key = fs::canonical(p, ec);
      if (ec) key = p;
      if (visited.insert(key.string()).second && err != EACCES) files.push_back({p.string(), false});
      continue;
    }
    struct stat self {};
    const bool known = ::fstat(fd, &self) == 0;
    if (known) walk.probes.emplace_back(p.string(), cache_codec::stat_stamp(self));
    else walk.usable = false;
    if (known ? !visited_folders.emplace(self.st_dev, self.st_ino).second : !visited.insert(p.string()).second) {
      ::close(fd);
      continue;
    }
    std::string prefix = p.string();
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    for (;;) {
      const ssize_t got = ::getdents64(fd, entries.data(), entries.size() * sizeof entries[0]);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(reinterpret_cast<const char*>(entries.data()) + at);
        at += e->d_reclen;
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = prefix;
        path += name;
        bool folder = e->d_type == DT_DIR;
        const bool resolved = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
        if (resolved) {
          struct stat st {};
          folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder)
          stack.emplace_back(std::move(path));
        else
          files.push_back({std::move(path), true, resolved});
      }
    }
    ::close(fd);
  }
  return files;
}

}  // namespace

void load_system_fonts(FontDatabase& db) {
  db.loaded_families.write([](auto& s) { s.clear(); });
  const std::vector<fs::path> sources = system_font_sources();
  CatalogueWalk walk;
  for (const auto& p : sources) walk.sources.push_back(p.string());
  const std::optional<fs::path> cache_file = registry_cache_path();
  const std::optional<fs::path> catalogue_file = catalogue_cache_path();
  // What a former process built, while the folders and files it walked are as they were.
  if (catalogue_file)
    if (auto kept = read_catalogue_file(*catalogue_file); kept && kept->current(walk.sources)) {
      tl::log::debug("tindrel_text::fontdb", "cataloged " + tl::num::integer(kept->cataloged()) + " system font faces");
      {
        std::lock_guard l(db.coverage_mutex);
        db.registry = {};
        db.registry_file = cache_file;
        db.registry_loaded = false;
      }
      db.catalogue.write([&](auto& t) { t = std::move(*kept); });
      invalidate_family_names(db);
      return;
    }
  std::map<std::string, FamilyEntry> families;
  std::unordered_map<std::string, std::pair<std::string, std::string>> index;
  std::unordered_map<std::string, std::vector<NameTarget>> targets;
  std::uint64_t cataloged = 0;
  // A machine's faces share a few style names; each read costs two normalisations.
  std::unordered_map<std::string, std::pair<float, bool>> style_reads;
  // Files whose stamp is unchanged since a former process read them are not read again.
  RegistryCache old = cache_file ? read_registry_faces(*cache_file) : RegistryCache{};
  const std::size_t old_count = old.files.size();
  RegistryCache now;

  walk.read_at_ns = wall_clock_ns();
  for (const auto& item : walk_sources(sources, walk)) {
    const bool font = !item.found || path_has_font_extension(item.path);
    if (font || item.resolved) walk.items.push_back({item.path, font, item.resolved, std::nullopt});
    if (!font) continue;
    fs::path path(item.path);
    std::vector<FaceInfo> read;
    const std::vector<FaceInfo>* faces = &read;
    const std::string& key = item.path;
    auto stamp = regular_file_stamp(path);
    walk.items.back().stamp = stamp;
    if (stamp) {
      auto it = now.files.find(key);  // a path the walk reaches twice gives the same records
      if (it == now.files.end()) {
        if (usable_entry(old, key, *stamp)) {
          // Moved over whole, not copied: every face's names (1 M of the catalogue's 6.8 M instructions a start).
          it = now.files.insert(old.files.extract(key)).position;
        } else {
          now.changed = true;
          const std::int64_t read_at = wall_clock_ns();
          it = now.files.emplace(key, CachedFontFile{*stamp, read_at, read_font_file_faces(path, kMaxFacesPerFile), {}})
                   .first;
        }
      }
      faces = &it->second.faces;
    } else {
      read = read_font_file_faces(path, kMaxFacesPerFile);
      // Faces read from a path with no stamp cannot be known again.
      if (!read.empty()) walk.usable = false;
    }
    for (std::size_t i = 0; i < faces->size(); ++i) {
      const FaceInfo& info = (*faces)[i];
      each_name_entry(info.style, info.names, [&](const std::string& key, const std::string* style, const std::string* extra) {
        targets[key].push_back({info.family, style ? std::optional<std::string>(*style) : std::nullopt,
                                extra ? std::optional<std::string>(*extra) : std::nullopt});
      });
      for (const auto& k : info.names.postscript_keys) index[k] = {info.family, info.style};
      auto [entry, fresh] = families.try_emplace(ascii_lower(info.family));
      if (fresh) entry->second.name = info.family;
      auto [read_style, unread] = style_reads.try_emplace(info.style);
      if (unread) read_style->second = {style_weight(info.style), style_is_italic(info.style)};
      const auto [style_w, style_i] = read_style->second;
      // The last face takes the path itself: a copy rebuilds its list of parts.
      entry->second.files.push_back({info.style, i + 1 == faces->size() ? std::move(path) : path,
                                     info.weight ? *info.weight : style_w, info.italic || style_i});
      ++cataloged;
    }
  }
  tl::log::debug("tindrel_text::fontdb", "cataloged " + tl::num::integer(cataloged) + " system font faces");
  walk.cataloged = cataloged;
  if (now.files.size() != old_count) now.changed = true;  // files gone since
  if (cache_file && now.changed && write_registry_cache(*cache_file, now)) now.changed = false;
  SystemCatalogue built = SystemCatalogue::build(families, targets, index, walk);
  // Kept only when a later process can know it again: every stamp settled before the walk.
  if (catalogue_file && walk.usable && built.current(walk.sources)) write_catalogue_file(*catalogue_file, built);
  {
    std::lock_guard l(db.coverage_mutex);
    db.registry = std::move(now);
    db.registry_file = cache_file;
    db.registry_loaded = true;
  }
  db.catalogue.write([&](auto& t) { t = std::move(built); });
  invalidate_family_names(db);
}

}  // namespace tindrel_text::fontdb
