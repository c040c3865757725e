// The system font scan: the font files under the font folders and one record per readable face,
// unchanged files' records taken from the cache.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "engine/text/fontdb/face_info.hpp"
#include "engine/text/fontdb/sfnt.hpp"
#include "engine/text/fontdb/system_fonts.hpp"
#include "src/files/path_text.hpp"
#include "src/files/utf8.hpp"
#include "src/fonts/fonts.hpp"

namespace app_lib::fonts {

namespace fs = std::filesystem;
namespace sfnt = tindrel_text::fontdb::sfnt;
using sfnt::make_tag;

namespace {

// Folders below a font folder are few levels deep; links could make them endless.
constexpr int kMaxFolderDepth = 32;

// Compares whole path components, not characters: "/usr/share/fonts2" is not inside
// "/usr/share/fonts". A folder counts as inside itself.
bool inside(const fs::path& p, const fs::path& folder) {
  auto fi = folder.begin(), pi = p.begin();
  for (; fi != folder.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *fi != *pi) return false;
  }
  return true;
}

// Where a link inside a font folder may lead: into one of the font folders, never elsewhere on the
// disk (a link to "/" would walk all of it) nor into the kernel's own trees.
bool link_target_allowed(const fs::path& target, const std::vector<fs::path>& roots) {
  // Tested before the roots, so a root within these trees does not open them to links.
  for (const char* system : {"/proc", "/sys", "/dev"})
    if (inside(target, system)) return false;
  for (const auto& r : roots)
    if (inside(target, r)) return true;
  return false;
}

// Appends font files depth first. A folder that cannot be examined or opened is passed over
// without an error, so one unreadable folder does not end the scan.
void walk(const fs::path& folder, std::vector<fs::path>& out, std::set<std::pair<dev_t, ino_t>>& seen,
          const std::vector<fs::path>& roots, int depth) {
  struct stat st {};
  if (depth > kMaxFolderDepth || ::stat(folder.c_str(), &st) != 0) return;
  // Device and inode identify the folder whatever path led to it, which also ends a loop of links.
  if (!seen.insert({st.st_dev, st.st_ino}).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    // Links to files and to folders pass the same test; a broken link fails in canonical and is
    // skipped. The path recorded below is the link's own, not its target's.
    if (it->is_symlink(e2)) {
      auto target = fs::canonical(it->path(), e2);
      if (e2 || !link_target_allowed(target, roots)) continue;
    }
    if (fs::is_directory(it->path(), e2)) walk(it->path(), out, seen, roots, depth + 1);
    else if (is_font_file(it->path())) out.push_back(it->path());
  }
}

std::vector<fs::path> canonical_roots(const std::vector<fs::path>& folders) {
  std::vector<fs::path> roots;
  for (const auto& f : folders) {
    std::error_code ec;
    auto c = fs::canonical(f, ec);
    if (!ec) roots.push_back(c);
  }
  return roots;
}

bool blank(const std::string& s) { return files::utf8::trim(s).empty(); }

// Takes Unicode records (platform 0) and Windows ones with the symbol or Unicode encoding; other
// records count as undecodable.
std::optional<std::string> decoded(const sfnt::NameRecord& r) {
  if (!(r.platform == 0 || (r.platform == 3 && (r.encoding == 0 || r.encoding == 1)))) return std::nullopt;
  return sfnt::decode_name(r, true);
}

// Searches twice: first Windows records by id and then language, next records of whatever language
// or platform can be decoded. The id outranks the language, so with ids {16, 1} an English 16
// beats a Korean 1.
std::optional<std::string> face_name(const std::vector<sfnt::NameRecord>& records,
                                     std::initializer_list<std::uint16_t> ids,
                                     std::initializer_list<std::uint16_t> langs) {
  for (auto id : ids)
    for (auto lang : langs)
      for (const auto& r : records) {
        if (r.platform != 3 || r.name_id != id || r.language != lang) continue;
        if (auto t = decoded(r); t && !blank(*t)) return t;
        break;  // only the first record of the pair
      }
  for (auto id : ids)
    for (const auto& r : records) {
      if (r.name_id != id) continue;
      auto t = decoded(r);
      if (!t) continue;
      if (!blank(*t)) return t;
      // The first decodable record settles the id here: if it is blank, the next id is tried, not
      // another record.
      break;
    }
  return std::nullopt;
}

// Whole milliseconds, the cache's unit: 5 s and 250,000,000 ns give 5250. Times before 1970 become
// 0, as the result is unsigned.
std::uint64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The file is read into memory, not mapped: another process may shorten it at any moment (an
// installer, a copy over it), and a mapping would then fault. A file that changed while it was read
// gives none (it is read again by the next scan); one that cannot be opened gives no faces.
std::optional<std::vector<FontFace>> read_file_faces(const fs::path& path, const std::string& text,
                                                     struct stat& seen) {
  int fd = tindrel_text::fontdb::open_regular_file(path);
  if (fd < 0) return std::vector<FontFace>{};
  struct stat before {}, after {};
  std::vector<std::uint8_t> bytes;
  bool whole = ::fstat(fd, &before) == 0 && before.st_size >= 0 &&
               static_cast<std::uint64_t>(before.st_size) <= kFontReadLimit;
  if (whole) {
    bytes.resize(static_cast<std::size_t>(before.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      auto n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // An error or an early end leaves done short of the size, which makes the file count as
      // changed below.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    whole = done == bytes.size() && ::fstat(fd, &after) == 0 && same_file(before, after);
  }
  ::close(fd);
  if (!whole) {
    // Too large a file gives an empty list, which the scan remembers, so it is not opened again
    // until its time or size changes. Other failures give nothing and are not remembered.
    if (before.st_size >= 0 && static_cast<std::uint64_t>(before.st_size) > kFontReadLimit) return std::vector<FontFace>{};
    return std::nullopt;
  }
  // The caller's earlier stat went by path; this one belongs to the descriptor that was read, so
  // the cached time and size describe these very bytes.
  seen = before;
  return read_faces(bytes, text);
}

}  // namespace

std::vector<fs::path> font_folders() {
  std::vector<fs::path> out;
  for (auto& f : tindrel_text::fontdb::system_font_folders()) {
    std::error_code ec;
    if (fs::is_directory(f, ec)) out.push_back(f);
  }
  return out;
}

void collect_font_files(const fs::path& folder, std::vector<fs::path>& out) {
  auto roots = canonical_roots(font_folders());
  // The given folder becomes a root too, so links within it work even when it is not a system font
  // folder.
  if (auto own = canonical_roots({folder}); !own.empty()) roots.push_back(own.front());
  std::set<std::pair<dev_t, ino_t>> seen;
  walk(folder, out, seen, roots, 0);
}

bool is_font_file(const fs::path& p) { return tindrel_text::fontdb::has_font_extension(p); }

// Gives nothing without a table directory, a name table or a family name. The other names and the
// style fall back to defaults.
std::optional<FontFace> read_face(std::span<const std::uint8_t> data, const std::string& path, std::uint32_t index) {
  auto dir = sfnt::face_offset(data, index);
  if (!dir || sfnt::table_directory(data, *dir).empty()) return std::nullopt;
  auto name = sfnt::find_table(data, index, make_tag("name"));
  if (!name) return std::nullopt;
  auto records = sfnt::name_records(*name);
  FontFace f;
  // Id 16 is the typographic family and 1 the older one; 1042 is Korean and 1033 US English. The
  // shown family prefers Korean, while the key below prefers English.
  auto family = face_name(records, {16, 1}, {1042, 1033});
  if (!family) return std::nullopt;
  f.path = path;
  f.index = index;
  f.family = *family;
  f.key = face_name(records, {16, 1}, {1033}).value_or(f.family);
  f.style = face_name(records, {17, 2}, {1033, 1042}).value_or("Regular");
  f.full = face_name(records, {4}, {1033}).value_or("");
  f.postscript = face_name(records, {6}, {1033}).value_or("");
  if (auto os2 = sfnt::find_table(data, index, make_tag("OS/2"))) {
    auto t = sfnt::read_os2(*os2);
    f.weight = t.weight_class;
    // Bit 0 is italic; bit 9, oblique, has a meaning only from version 4 of the table.
    f.italic = (t.fs_selection & 1) || (t.version >= 4 && (t.fs_selection & (1u << 9)));
  }
  // Bytes 4 to 7 hold the italic angle. A nonzero one marks the face italic even where OS/2 does
  // not; a zero angle never clears the mark.
  if (auto post = sfnt::find_table(data, index, make_tag("post")))
    if (auto angle = sfnt::u32(*post, 4); angle && *angle != 0) f.italic = true;
  return f;
}

std::vector<FontFace> read_faces(std::span<const std::uint8_t> data, const std::string& path) {
  std::uint32_t count = 1;
  if (data.size() >= 12 && sfnt::u32(data, 0) == make_tag("ttcf"))
    count = std::min(sfnt::face_count(data), kMaxCollectionFaces);
  std::vector<FontFace> out;
  // A face that cannot be read is left out, but the others keep their number in the collection,
  // which a later read by index needs.
  for (std::uint32_t i = 0; i < count; ++i)
    if (auto f = read_face(data, path, i)) out.push_back(std::move(*f));
  return out;
}

std::vector<FontFace> scan_system_fonts(const std::optional<fs::path>& cache_path) {
  FontCache previous;
  if (cache_path) previous = load_font_cache(*cache_path);
  std::vector<fs::path> paths;
  const auto folders = font_folders();
  const auto roots = canonical_roots(folders);
  for (const auto& folder : folders) {
    // Starts afresh for each font folder, so what one walk has visited does not shorten the next
    // one.
    std::set<std::pair<dev_t, ino_t>> seen;
    walk(folder, paths, seen, roots, 0);
  }
  FontCache next;
  std::vector<FontFace> result;
  for (const auto& p : paths) {
    auto key = files::path_to_text(p.native());
    struct stat st {};
    // Only regular files are opened: a FIFO or device named like a font is passed over unopened.
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    CachedFile entry{mtime_ms(st), static_cast<std::uint64_t>(st.st_size), {}};
    auto old = previous.find(key);
    // Both time and size must match; otherwise the old entry is dropped and the file read again.
    if (old != previous.end() && old->second.mtime == entry.mtime && old->second.size == entry.size) {
      entry.faces = std::move(old->second.faces);
      previous.erase(old);
    } else {
      if (old != previous.end()) previous.erase(old);
      auto faces = read_file_faces(p, key, st);
      if (!faces) continue;  // changed while it was read: neither listed nor remembered this time
      // Uses st as read_file_faces left it, so the entry built before the read is replaced whole.
      entry = CachedFile{mtime_ms(st), static_cast<std::uint64_t>(st.st_size), std::move(*faces)};
    }
    // Copied into the result before the entry is moved into the new cache; the other way round
    // there would be nothing left to copy.
    result.insert(result.end(), entry.faces.begin(), entry.faces.end());
    next[key] = std::move(entry);
  }
  // The new cache holds only files met in this scan, so entries of deleted files disappear here.
  if (cache_path) save_font_cache(*cache_path, next);
  return result;
}

// Weight 700 gives "Bold", or "Bold Italic" when italic; a regular italic is plain "Italic".
std::string style_name_from_weight(std::int64_t weight, bool italic) {
  const char* base = weight < 151   ? "Thin"
                     : weight <= 250 ? "ExtraLight"
                     : weight <= 325 ? "Light"
                     : weight <= 450 ? "Regular"
                     : weight <= 550 ? "Medium"
                     : weight <= 650 ? "SemiBold"
                     : weight <= 750 ? "Bold"
                     : weight <= 850 ? "ExtraBold"
                                     : "Black";
  if (!italic) return base;
  if (std::string_view(base) == "Regular") return "Italic";
  return std::string(base) + " Italic";
}

}  // namespace app_lib::fonts
