#pragma once
// The font database: every loaded face, the catalogue of installed system fonts (scanned once, on
// first need), the glyph outline, placed outline and shaping caches, the family-name cache and the
// generation counter. One instance serves the process (shared()); each member sits behind its own lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/geom/curve.hpp"
#include "engine/geom/path.hpp"
#include "engine/geom/point.hpp"
#include "engine/text/fontdb/face.hpp"
#include "engine/text/fontdb/catalogue.hpp"
#include "engine/text/fontdb/registry_cache.hpp"

namespace tindrel_text::fontdb {

// A value behind a reader-writer lock.
template <class T>
class RwLocked {
 public:
  template <class Fn>
  decltype(auto) read(Fn&& fn) const {
    std::shared_lock l(m_);
    return fn(static_cast<const T&>(v_));
  }
  template <class Fn>
  decltype(auto) write(Fn&& fn) {
    std::unique_lock l(m_);
    return fn(v_);
  }

 private:
  mutable std::shared_mutex m_;
  T v_{};
};

using GlyphPath = tindrel_geom::CurvePath;
using GlyphPathRef = std::shared_ptr<const GlyphPath>;

struct OutlineKey {
  std::uint32_t face_id = 0, glyph = 0;
  friend bool operator==(const OutlineKey&, const OutlineKey&) = default;
};
struct OutlineKeyHash {
  std::size_t operator()(const OutlineKey& k) const {
    return std::hash<std::uint64_t>{}((std::uint64_t(k.face_id) << 32) | k.glyph);
  }
};

// A glyph's outline with the box of its points (control points included, and the origin where the
// outline does not start with a move), in font units; no box for an empty outline. A layout tests
// every glyph against its lines by that box, which is the glyph's and not the placement's.
struct CachedOutline {
  GlyphPathRef path;
  std::optional<tindrel_geom::Rect> point_box;
};

// What the shaper gave for one shaping: glyphs and positions in font units.
struct ShapedGlyphs {
  std::vector<hb_glyph_info_t> info;
  std::vector<hb_glyph_position_t> pos;
};
// Shapings by everything the shaper is handed (the face, the code points with their context, the
// range shaped, the direction and the features), as code units. The same line is laid out more
// than once (fitting it to the file's widths, merging it into a paragraph, drawing it) and its
// shaping, most of a layout's cost, is the same each time. Emptied when it would hold more than
// kShapeCacheLimit code points and glyphs.
struct ShapeCache {
  std::unordered_map<std::u32string, std::shared_ptr<const ShapedGlyphs>> entries;
  std::size_t size = 0;  // code points of the keys and glyphs of the results
};
inline constexpr std::size_t kShapeCacheLimit = std::size_t{1} << 16;

// A glyph's outline moved by one linear part, by the bits of that part: a run's glyphs share it,
// so each placement's bounds take only the segments near the edge of the moved anchors' box.
// Emptied when it would hold more than kLinearOutlineCacheLimit segments.
struct LinearOutlineKey {
  std::uint32_t face_id = 0, glyph = 0;
  std::array<std::uint64_t, 4> linear{};
  friend bool operator==(const LinearOutlineKey&, const LinearOutlineKey&) = default;
};
struct LinearOutlineKeyHash {
  std::size_t operator()(const LinearOutlineKey& k) const {
    std::uint64_t h = (std::uint64_t(k.face_id) << 32) | k.glyph;
    for (std::uint64_t v : k.linear) h = (h ^ v) * 0x100000001B3ull;
    return std::hash<std::uint64_t>{}(h);
  }
};
struct LinearOutlineCache {
  std::unordered_map<LinearOutlineKey, std::shared_ptr<const tindrel_geom::path::LinearOutline>, LinearOutlineKeyHash> entries;
  std::size_t size = 0;  // segments held
};
inline constexpr std::size_t kLinearOutlineCacheLimit = std::size_t{1} << 16;

// The code points that some face of one catalogued font file maps, as sorted closed ranges.
struct FileCoverage {
  std::filesystem::path path;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool always = false;  // a map that cannot be listed: tested for every character
};

// What the full fallback search knows of the catalogued files: built by reading each file once per
// process, so that a search for a character no font has reads no file at all.
struct CoverageCatalogue {
  bool built = false;
  std::vector<FileCoverage> files;  // in path order
  std::atomic<std::size_t> files_read{0};  // font files read by the search so far (for the catalogue or to load them)
};

class FontDatabase {
 public:
  // Every table empty, the built-in faces loaded, the system scan not yet run.
  static std::unique_ptr<FontDatabase> make();

  // Read by the renderer to notice that fonts were added.
  std::uint64_t generation() const { return generation_.load(); }

  RwLocked<std::vector<FaceRef>> faces;
  std::mutex outline_cache_mutex;
  std::unordered_map<OutlineKey, CachedOutline, OutlineKeyHash> outline_cache;
  std::mutex shape_cache_mutex;
  ShapeCache shape_cache;
  std::mutex linear_outline_mutex;
  LinearOutlineCache linear_outlines;
  // The system families (key: the family, A-Z lowered), the name targets and the PostScript index.
  RwLocked<SystemCatalogue> catalogue;
  RwLocked<std::unordered_set<std::string>> loaded_families;
  std::mutex family_names_mutex;
  std::shared_ptr<const std::vector<std::string>> family_names_cache;
  std::mutex fallback_mutex;  // the lock of fallback_cache, also for fallback_enabled
  std::set<char32_t> fallback_cache;  // code points the full fallback search found no font for
  bool fallback_enabled = true;
  std::mutex coverage_mutex;  // held while the catalogue is built or read (not for files_read)
  CoverageCatalogue coverage;
  // What the scan and the catalogue learnt of each file, as kept between processes (the file:
  // registry_cache_path(), read by the scan); under coverage_mutex once the scan is done.
  RegistryCache registry;
  std::optional<std::filesystem::path> registry_file;
  // False when the scan took a kept catalogue and left the registry unread: the first full
  // fallback search reads it.
  bool registry_loaded = true;
  // The face of each (family, style, version) asked for, as of a generation: every layout asks
  // again for each of its runs, and a family that isn't installed is searched for anew each time.
  struct StyleFace {
    std::uint64_t generation = 0;
    FaceRef face;
  };
  RwLocked<std::unordered_map<std::string, StyleFace>> style_faces;

 private:
  FontDatabase() = default;
  friend void invalidate_family_names(FontDatabase& db);
  friend void ensure_system_fonts(FontDatabase& db);
  std::atomic<std::uint64_t> generation_{0};
  std::once_flag system_scan_;
};

// The process-wide database, made on first use.
FontDatabase& shared();

// Drops the cached family-name list and adds 1 to the generation.
void invalidate_family_names(FontDatabase& db);
// Runs the system scan once; threads that need the catalogue meanwhile wait for it. Call before
// taking any lock of the database.
void ensure_system_fonts(FontDatabase& db);
// The cataloguing scan: walks the system font sources, reads the name tables of the font files
// and publishes the catalogue. Never fails.
void load_system_fonts(FontDatabase& db);

// Faces read from a catalogued file are capped per collection.
inline constexpr std::uint32_t kMaxFacesPerFile = 256;

}  // namespace tindrel_text::fontdb
