#include "engine/text/fontdb/fallback.hpp"

#include <sys/mman.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/text/fontdb/face_info.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/text/fontdb/sfnt.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "engine/text/fontdb/registry_cache.hpp"

namespace tindrel_text::fontdb {
namespace {

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

bool maps(const Face& f, char32_t c) { return glyph_for_char(f, c) != 0; }

constexpr std::string_view kKhmer[] = {"Khmer UI", "Khmer Sangam MN", "Noto Sans Khmer", "Noto Sans Khmer UI",
                                       "Khmer OS"};
constexpr std::string_view kLao[] = {"Lao UI", "Leelawadee UI", "Lao Sangam MN", "Noto Sans Lao", "Noto Sans Lao UI",
                                     "Phetsarath OT"};
constexpr std::string_view kMyanmar[] = {"Myanmar Text", "Myanmar Sangam MN", "Noto Sans Myanmar",
                                         "Noto Sans Myanmar UI", "Padauk"};
constexpr std::string_view kThai[] = {"Leelawadee UI", "Leelawadee", "Tahoma", "Thonburi", "Sukhumvit Set",
                                      "Noto Sans Thai", "Noto Sans Thai UI", "Noto Sans Thai Looped", "Waree",
                                      "Loma", "Garuda"};
constexpr std::string_view kGeneral[] = {
    "Helvetica Neue", "Arial", "Segoe UI", "Noto Sans", "DejaVu Sans", "PingFang SC", "Hiragino Sans",
    "Hiragino Kaku Gothic ProN", "Apple SD Gothic Neo", "Heiti SC", "STHeiti", "Microsoft YaHei", "Yu Gothic",
    "Malgun Gothic", "Noto Sans CJK SC", "Noto Sans CJK JP", "Arial Unicode MS", "Apple Symbols", "Segoe UI Symbol",
    "Noto Sans Symbols", "Noto Sans Symbols2", "Noto Emoji", "Segoe UI Emoji", "Apple Color Emoji",
    "Noto Color Emoji"};

std::span<const std::string_view> script_list(char32_t c) {
  UErrorCode e = U_ZERO_ERROR;
  switch (uscript_getScript(UChar32(c), &e)) {
    case USCRIPT_KHMER: return kKhmer;
    case USCRIPT_LAO: return kLao;
    case USCRIPT_MYANMAR: return kMyanmar;
    case USCRIPT_THAI: return kThai;
    default: return {};
  }
}

bool never_searched(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}

bool enabled_and_unknown(FontDatabase& db, char32_t c) {
  std::lock_guard l(db.fallback_mutex);
  return db.fallback_enabled && !db.fallback_cache.count(c);
}


// The whole file when it may be searched (within the size limit), else nothing.
std::optional<FontData> read_font_file(FontDatabase& db, const std::filesystem::path& p) {
  auto bytes = read_whole_file(p, kFallbackFileLimit);
  if (bytes) ++db.coverage.files_read;
  return bytes;
}

// Glyph outlines and images: what the catalogue never reads, and nearly all of a font file.
bool glyph_data_table(std::uint32_t tag) {
  constexpr std::uint32_t kTags[] = {sfnt::make_tag("glyf"), sfnt::make_tag("CFF "), sfnt::make_tag("CFF2"),
                                     sfnt::make_tag("gvar"), sfnt::make_tag("CBDT"), sfnt::make_tag("EBDT"),
                                     sfnt::make_tag("sbix"), sfnt::make_tag("SVG ")};
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

// A font file laid out at its size with every table but the glyph data read into place; the pages
// of the glyph data are never touched, so they take no memory and no reading.
class CatalogueFile {
 public:
  static std::optional<CatalogueFile> read(const std::filesystem::path& p, std::uint64_t max_bytes) {
    const int fd = open_regular_file(p);
    if (fd < 0) return std::nullopt;
    std::optional<CatalogueFile> out;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size >= 0 && std::uint64_t(size) <= max_bytes) {
      out.emplace(CatalogueFile());
      if (!out->map(std::size_t(size)) || !out->fill(fd)) out.reset();
    }
    ::close(fd);
    return out;
  }
  CatalogueFile(CatalogueFile&& o) noexcept : at_(std::exchange(o.at_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  CatalogueFile& operator=(CatalogueFile&&) = delete;
  ~CatalogueFile() {
    if (at_) ::munmap(at_, size_);
  }
  std::span<const std::uint8_t> bytes() const { return {at_ ? at_ : nullptr, size_}; }

 private:
  CatalogueFile() = default;
  bool map(std::size_t size) {
    if (size == 0) return true;
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    at_ = static_cast<std::uint8_t*>(m), size_ = size;
    return true;
  }
  // The part of [offset, offset + length) inside the file.
  bool read_range(int fd, std::uint64_t offset, std::uint64_t length) {
    if (offset >= size_) return true;
    length = std::min<std::uint64_t>(length, size_ - offset);
    return read_into(fd, offset, at_ + offset, std::size_t(length));
  }
  bool fill(int fd) {
    if (size_ == 0) return true;
    if (!read_range(fd, 0, 12)) return false;
    const auto b = bytes();
    if (sfnt::u32(b, 0) == sfnt::make_tag("ttcf") && !read_range(fd, 12, 4ull * sfnt::u32(b, 8).value_or(0)))
      return false;
    for (std::uint32_t i = 0, n = sfnt::face_count(b); i < n; ++i) {
      const auto off = sfnt::face_offset(b, i);
      if (!off || !read_range(fd, *off, 12)) continue;
      if (!read_range(fd, std::uint64_t(*off) + 12, 16ull * sfnt::u16(b, std::uint64_t(*off) + 4).value_or(0)))
        return false;
      for (const auto& r : sfnt::table_directory(b, *off))
        if (!glyph_data_table(r.tag) && !read_range(fd, r.offset, r.length)) return false;
    }
    return true;
  }
  std::uint8_t* at_ = nullptr;
  std::size_t size_ = 0;
};

std::vector<FaceRef> open_faces(const FontData& data, const std::filesystem::path& p) {
  std::vector<FaceRef> out;
  auto records = read_face_records(data.bytes());
  for (const auto& r : records)
    if (auto face = Face::make(data, r.index, r, p)) out.push_back(std::move(*face));
  return out;
}

bool file_maps(const FontData& bytes, const std::filesystem::path& p, char32_t c) {
  for (const auto& f : open_faces(bytes, p))
    if (maps(*f, c)) return true;
  return false;
}

// Whether the face's character map has a Unicode subtable. Without one (symbol or Macintosh maps
// only) the shaper reaches characters through its own remapping, which no list of the map shows.
bool has_unicode_cmap(std::span<const std::uint8_t> bytes, std::uint32_t index) {
  auto cmap = sfnt::find_table(bytes, index, sfnt::make_tag("cmap"));
  if (!cmap) return false;
  const auto n = sfnt::u16(*cmap, 2).value_or(0);
  for (std::uint16_t i = 0; i < n; ++i) {
    auto platform = sfnt::u16(*cmap, 4 + 8ull * i), encoding = sfnt::u16(*cmap, 6 + 8ull * i);
    if (!platform || !encoding) break;
    if (*platform == 0 || (*platform == 3 && (*encoding == 1 || *encoding == 10))) return true;
  }
  return false;
}

// Appends the code points of `cps` that the font maps to a glyph other than 0, as closed runs.
// The shaper is asked for the whole batch at once: it stops at the first code point it lacks.
void append_mapped(hb_font_t* font, const hb_codepoint_t* cps, unsigned n, hb_codepoint_t* glyphs,
                   std::vector<std::pair<char32_t, char32_t>>& runs) {
  unsigned i = 0;
  while (i < n) {
    const unsigned done = hb_font_get_nominal_glyphs(font, n - i, cps + i, sizeof(hb_codepoint_t), glyphs + i,
                                                     sizeof(hb_codepoint_t));
    for (unsigned k = i; k < i + done; ++k) {
      if (glyphs[k] == 0) continue;
      const char32_t c = char32_t(cps[k]);
      if (!runs.empty() && runs.back().second + 1 == c) runs.back().second = c;
      else runs.emplace_back(c, c);
    }
    i += done + 1;  // the one it lacks, when it stopped early
  }
}

using Runs = std::vector<std::pair<char32_t, char32_t>>;

// The code points a face maps to a glyph other than 0, as sorted closed runs.
Runs face_runs(hb_face_t* face) {
  constexpr unsigned kBatch = 4096;
  std::vector<hb_codepoint_t> cps(kBatch), glyphs(kBatch);
  Runs runs;
  hb_font_t* font = hb_font_create(face);
  hb_set_t* listed = hb_set_create();
  hb_face_collect_unicodes(face, listed);
  hb_codepoint_t from = HB_SET_VALUE_INVALID;
  while (unsigned n = hb_set_next_many(listed, from, cps.data(), kBatch)) {
    append_mapped(font, cps.data(), n, glyphs.data(), runs);
    from = cps[n - 1];
  }
  hb_set_destroy(listed);
  hb_font_destroy(font);
  return runs;
}

// A face's runs depend only on its character map and its glyph count, except that a symbol map
// also consults the OS/2 table: faces with the same map and count share them, and the styles of a
// family mostly do. Keyed by the count and the bytes of the map as the shaper finds it; faces whose
// map has a symbol subtable are not shared.
using RunsByMap = std::unordered_map<std::string, Runs>;

std::optional<std::string> map_key(hb_face_t* face, unsigned glyphs) {
  hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('c', 'm', 'a', 'p'));
  unsigned size = 0;
  const char* data = hb_blob_get_data(blob, &size);
  const std::span<const std::uint8_t> cmap(reinterpret_cast<const std::uint8_t*>(data), data ? size : 0);
  bool symbol = false;
  const auto n = sfnt::u16(cmap, 2).value_or(0);
  for (std::uint16_t i = 0; i < n && !symbol; ++i) {
    auto platform = sfnt::u16(cmap, 4 + 8ull * i), encoding = sfnt::u16(cmap, 6 + 8ull * i);
    if (!platform || !encoding) break;
    symbol = *platform == 3 && *encoding == 0;
  }
  std::optional<std::string> key;
  if (!symbol) {
    key.emplace(sizeof glyphs, '\0');
    std::memcpy(key->data(), &glyphs, sizeof glyphs);
    key->append(reinterpret_cast<const char*>(cmap.data()), cmap.size());
  }
  hb_blob_destroy(blob);
  return key;
}

// The union of the character maps of the file's faces (those the face list reads, as they would
// be loaded); code points mapped to glyph 0 do not count. Empty with `always` set when a face's
// map cannot be listed, so the file is tested for every character. The map is the same in every
// named instance of a face, so each face is listed once; the faces are not loaded.
Runs coverage_of(std::span<const std::uint8_t> bytes, bool& always, RunsByMap& shared_runs) {
  always = false;
  if (bytes.size() > 0xFFFFFFFFu) return {};
  std::vector<std::uint32_t> indexes;
  for (const auto& r : read_face_records(bytes)) indexes.push_back(r.index);
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  Runs runs;
  bool several = false;
  for (std::uint32_t index : indexes) {
    hb_face_t* face = hb_face_create(blob, index);
    const unsigned glyphs = hb_face_get_glyph_count(face);
    if (glyphs == 0) {
      hb_face_destroy(face);
      continue;
    }
    if (!runs.empty()) several = true;
    if (!has_unicode_cmap(bytes, index)) always = true;
    const Runs* own;
    Runs unshared;
    if (auto key = map_key(face, glyphs)) {
      auto it = shared_runs.find(*key);
      if (it == shared_runs.end()) it = shared_runs.emplace(std::move(*key), face_runs(face)).first;
      own = &it->second;
    } else {
      unshared = face_runs(face);
      own = &unshared;
    }
    for (const auto& r : *own) {
      if (!runs.empty() && runs.back().second + 1 == r.first) runs.back().second = r.second;
      else runs.push_back(r);
    }
    hb_face_destroy(face);
  }
  hb_blob_destroy(blob);
  if (several) {
    std::sort(runs.begin(), runs.end());
    Runs merged;
    for (const auto& r : runs) {
      if (!merged.empty() && r.first <= merged.back().second + 1)
        merged.back().second = std::max(merged.back().second, r.second);
      else
        merged.push_back(r);
    }
    runs = std::move(merged);
  }
  return runs;
}

}  // namespace

namespace {

// A path whose parts are just its text cut at each '/': absolute, no empty part, no final '/'.
bool plain_parts(std::string_view p) {
  return p.size() > 1 && p.front() == '/' && p.back() != '/' && p.find("//") == std::string_view::npos;
}

// Path order (part by part), as std::filesystem::path's operator< gives it, for two plain paths:
// their bytes compared with '/' below every other byte, without walking their parts.
bool plain_path_before(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string_view x = a.native(), y = b.native();
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] == y[i]) continue;
    if (x[i] == '/') return true;
    if (y[i] == '/') return false;
    return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
  }
  return x.size() < y.size();
}

}  // namespace

std::vector<std::filesystem::path> catalogue_files(FontDatabase& db) {
  std::vector<std::filesystem::path> paths = db.catalogue.read([](const SystemCatalogue& c) { return c.files(); });
  if (std::all_of(paths.begin(), paths.end(), [](const auto& p) { return plain_parts(p.native()); })) {
    std::sort(paths.begin(), paths.end(), plain_path_before);
    paths.erase(std::unique(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.native() == b.native(); }),
                paths.end());
  } else {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  }
  return paths;
}

namespace {

// The catalogued files, in path order, whose faces map c. The first call reads every file once.
std::vector<std::filesystem::path> files_covering(FontDatabase& db, char32_t c) {
  const std::vector<std::filesystem::path> paths = catalogue_files(db);
  // Searches that arrive while the catalogue is built wait for it rather than read files of their own.
  std::lock_guard l(db.coverage_mutex);
  if (!db.coverage.built) {
    // A scan that took a kept catalogue read no registry: its entries of the walked font files, as
    // a scan would have kept them.
    if (!db.registry_loaded) {
      if (db.registry_file) {
        RegistryCache kept = read_registry_faces(*db.registry_file);
        for (const auto& item : db.catalogue.read([](const SystemCatalogue& c) { return c.walk(); }).items) {
          auto it = item.font && item.stamp ? kept.files.find(item.path) : kept.files.end();
          if (it != kept.files.end() && it->second.stamp == *item.stamp) db.registry.files.insert(kept.files.extract(it));
        }
      }
      db.registry_loaded = true;
    }
    // The scan read the faces only.
    if (db.registry_file) merge_cached_coverage(*db.registry_file, db.registry);
    RunsByMap shared_runs;
    for (const auto& p : paths) {
      // A file unchanged since a former process catalogued it is not read again.
      const std::optional<FileStamp> stamp = regular_file_stamp(p);
      auto cached = stamp ? db.registry.files.find(p.string()) : db.registry.files.end();
      if (cached != db.registry.files.end() && cached->second.stamp != *stamp) cached = db.registry.files.end();
      CachedCoverage c;
      if (cached != db.registry.files.end() && cached->second.coverage) {
        c = *cached->second.coverage;
      } else if (auto file = CatalogueFile::read(p, kFallbackFileLimit)) {
        ++db.coverage.files_read;
        c.read = true;
        c.ranges = coverage_of(file->bytes(), c.always, shared_runs);
      }
      if (cached != db.registry.files.end() && !cached->second.coverage) {
        cached->second.coverage = c;
        db.registry.changed = true;
      }
      if (c.read && (!c.ranges.empty() || c.always)) db.coverage.files.push_back({p, std::move(c.ranges), c.always});
    }
    db.coverage.built = true;
    if (db.registry_file && db.registry.changed && write_registry_cache(*db.registry_file, db.registry))
      db.registry.changed = false;
  }
  std::vector<std::filesystem::path> out;
  for (const auto& f : db.coverage.files) {
    auto it = std::upper_bound(f.ranges.begin(), f.ranges.end(), c,
                               [](char32_t v, const auto& r) { return v < r.first; });
    if (f.always || (it != f.ranges.begin() && c <= std::prev(it)->second)) out.push_back(f.path);
  }
  return out;
}

}  // namespace

int weight_distance(float weight) {
  const float d = std::fabs(weight - 400.0f);  // in f32: a weight of 1e-10 is 400 away, not 399
  if (std::isnan(d)) return 0;
  return d >= 2147483648.0f ? 2147483647 : int(d);
}

FaceRef fallback_in_families(FontDatabase& db, char32_t c, std::uint32_t avoid_id,
                             std::span<const std::string_view> families) {
  return db.faces.read([&](const std::vector<FaceRef>& faces) -> FaceRef {
    for (auto fam : families) {
      FaceRef best;
      for (const auto& f : faces) {
        if (f->id == avoid_id || !ascii_ieq(f->family, fam) || !maps(*f, c)) continue;
        if (!best || (best->italic && !f->italic) ||
            (best->italic == f->italic && weight_distance(f->weight) < weight_distance(best->weight)))
          best = f;
      }
      if (best) return best;
    }
    return nullptr;
  });
}

FaceRef fallback_in_loaded_faces(FontDatabase& db, char32_t c, std::uint32_t avoid_id) {
  return db.faces.read([&](const std::vector<FaceRef>& faces) -> FaceRef {
    std::vector<FaceRef> order;
    for (const auto& f : faces)
      if (f->id != avoid_id) order.push_back(f);
    std::stable_sort(order.begin(), order.end(), [](const FaceRef& a, const FaceRef& b) {
      bool sa = ascii_ieq(a->family, "Source Sans 3"), sb = ascii_ieq(b->family, "Source Sans 3");
      if (sa != sb) return sa;
      if (a->italic != b->italic) return !a->italic;
      return weight_distance(a->weight) < weight_distance(b->weight);
    });
    for (const auto& f : order)
      if (maps(*f, c)) return f;
    return nullptr;
  });
}

bool any_face_maps_char(FontDatabase& db, char32_t c) {
  return db.faces.read([&](const std::vector<FaceRef>& faces) {
    return std::any_of(faces.begin(), faces.end(), [&](const FaceRef& f) { return maps(*f, c); });
  });
}

FaceRef fallback_face_for_char(FontDatabase& db, char32_t c, std::uint32_t x) {
  if (auto list = script_list(c); !list.empty()) {
    if (FaceRef f = fallback_in_families(db, c, x, list)) return f;
    bool enabled;
    {
      std::lock_guard l(db.fallback_mutex);
      enabled = db.fallback_enabled;
    }
    if (enabled) {
      for (auto fam : list) {
        if (family_is_loaded(db, fam) || !load_family_files(db, fam)) continue;
        const std::string_view one[] = {fam};
        if (!fallback_in_families(db, c, 0, one)) continue;
        if (FaceRef f = fallback_in_families(db, c, x, list)) return f;
        break;
      }
    }
  }
  if (FaceRef f = fallback_in_loaded_faces(db, c, x)) return f;
  if (never_searched(c) || !enabled_and_unknown(db, c)) return nullptr;
  for (auto fam : kGeneral) {
    if (family_is_loaded(db, fam)) continue;
    if (load_family_files(db, fam) && any_face_maps_char(db, c)) return fallback_in_loaded_faces(db, c, x);
  }
  ensure_system_fonts(db);
  for (const auto& p : files_covering(db, c)) {
    auto bytes = read_font_file(db, p);
    if (!bytes || !file_maps(*bytes, p, c)) continue;
    if (add_font_data(db, std::move(*bytes), p) > 0 && any_face_maps_char(db, c)) return fallback_in_loaded_faces(db, c, x);
  }
  std::lock_guard l(db.fallback_mutex);
  db.fallback_cache.insert(c);
  return nullptr;
}

}  // namespace tindrel_text::fontdb
