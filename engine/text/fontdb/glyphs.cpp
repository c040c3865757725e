/*
 * Takes fonts from bytes in memory to drawable, measurable glyphs. Family files and imported bytes
 * meet in add_font_data, which appends to the database's face list only the faces it lacks. Glyph
 * queries then run against a Face's HarfBuzz font: characters become glyph ids, ids become
 * outlines, and outlines are turned into point boxes and linearly transformed shapes. Outlines and
 * transformed shapes sit in two caches in the database, each with its own mutex, which is released
 * while a missing entry is built, so two threads may build the same entry.
 */
#include "engine/text/fontdb/glyphs.hpp"

#include <hb-ot.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>

#include "engine/text/fontdb/names.hpp"

namespace tindrel_text::fontdb {
namespace fs = std::filesystem;

namespace {

using tindrel_geom::CurveElement;
using tindrel_geom::Point;

// HarfBuzz gives y pointing up, and the paths here have y pointing down, so each pen callback
// negates y: a font point (100, 700) is stored as (100, -700). `p` is the GlyphPath that
// font_glyph_shape hands over as draw data.
void move_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float x, float y, void*) {
  static_cast<GlyphPath*>(p)->push_back(CurveElement::move_to(Point{x, -double(y)}));
}
void line_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float x, float y, void*) {
  static_cast<GlyphPath*>(p)->push_back(CurveElement::line_to(Point{x, -double(y)}));
}
void quad_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
  static_cast<GlyphPath*>(p)->push_back(CurveElement::quad_to(Point{cx, -double(cy)}, Point{x, -double(y)}));
}
void cubic_to(hb_draw_funcs_t*, void* p, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
              float y, void*) {
  static_cast<GlyphPath*>(p)->push_back(
      CurveElement::cubic_to(Point{c1x, -double(c1y)}, Point{c2x, -double(c2y)}, Point{x, -double(y)}));
}
void close_path(hb_draw_funcs_t*, void* p, hb_draw_state_t*, void*) {
  static_cast<GlyphPath*>(p)->push_back(CurveElement::close_path());
}

hb_draw_funcs_t* pen() {
  // Made once and immutable afterwards, so every thread may draw with it.
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, move_to, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, line_to, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, quad_to, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, cubic_to, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, close_path, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}


}  // namespace

GlyphPath font_glyph_shape(hb_font_t* font, std::uint32_t glyph) {
  GlyphPath path;
  hb_font_get_glyph_shape(font, glyph, pen(), &path);
  return path;
}

std::size_t add_font_data(FontDatabase& db, std::vector<std::uint8_t> bytes, std::optional<fs::path> path) {
  return add_font_data(db, FontData::shared(std::move(bytes)), std::move(path));
}

std::size_t add_font_data(FontDatabase& db, FontData data, std::optional<fs::path> path) {
  std::size_t added = 0;
  for (auto& info : read_face_records(data.bytes())) {
    // Read before `info` is moved into Face::make. It is part of a face's identity: the same
    // family and style with a different version string counts as another face.
    std::string version = face_version(data.bytes(), info.index);
    auto present = [&](const std::vector<FaceRef>& faces, const std::string& family, const std::string& style) {
      return std::any_of(faces.begin(), faces.end(), [&](const FaceRef& f) {
        return ascii_ieq(f->family, family) && ascii_ieq(f->style, style) && f->version == version;
      });
    };
    // A cheap check under the read lock, which spares building a face that is already listed. It
    // also drops a second face in the same file whose family, style and version repeat an earlier
    // one.
    if (db.faces.read([&](const auto& faces) { return present(faces, info.family, info.style); })) continue;
    std::uint32_t index = info.index;
    auto face = Face::make(data, index, std::move(info), path);
    if (!face) continue;
    // Another thread may have added the same face while this one was building it.
    bool appended = db.faces.write([&](auto& faces) {
      if (present(faces, (*face)->family, (*face)->style)) return false;
      faces.push_back(std::move(*face));
      return true;
    });
    if (appended) ++added;
  }
  // The family names change only when a face was appended, so a call that found nothing new leaves
  // them alone.
  if (added > 0) invalidate_family_names(db);
  return added;
}

bool load_family_files(FontDatabase& db, std::string_view family) {
  std::string key = ascii_lower(family);
  ensure_system_fonts(db);
  auto paths = db.catalogue.read([&](const SystemCatalogue& c) {
    std::vector<fs::path> out;
    if (auto entry = c.family(key))
      for (auto& f : entry->files) out.push_back(std::move(f.path));
    return out;
  });
  if (paths.empty()) return false;
  // Sorting makes the load order independent of the catalogue's order, which decides the face that
  // stays when two files hold equal ones. It also puts repeated paths side by side for unique, so
  // a file listed for several faces is read once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  bool any = false;
  for (const auto& p : paths) {
    auto bytes = read_whole_file(p, std::uint64_t{1} << 31);
    if (!bytes) continue;
    // A file whose faces are all listed already adds 0, so the result can be false although every
    // file was read.
    if (add_font_data(db, std::move(*bytes), p) > 0) any = true;
  }
  return any;
}

void ensure_family_loaded(FontDatabase& db, std::string_view family) {
  std::string key = ascii_lower(family);
  // The key is recorded before loading, and insert reports true to one caller only. A family
  // without files is therefore looked up once and not retried on later calls.
  bool fresh = db.loaded_families.write([&](auto& s) { return s.insert(key).second; });
  if (fresh) load_family_files(db, family);
}

namespace {

CachedOutline cached_outline(FontDatabase& db, const Face& face, std::uint32_t glyph) {
  OutlineKey key{face.id, glyph};
  {
    std::lock_guard l(db.outline_cache_mutex);
    if (auto it = db.outline_cache.find(key); it != db.outline_cache.end()) return it->second;
  }
  GlyphPath path;
  // An id at or past the glyph count is never drawn. It keeps an empty path, which is cached like
  // any other, so asking again costs one lookup.
  if (glyph < hb_face_get_glyph_count(face.shaper_data())) path = font_glyph_shape(face.shaper_instance(), glyph);
  CachedOutline entry;
  if (!path.empty()) {
    // Starting from inverted infinities lets the first point set all four sides. An empty path
    // skips this block, so infinities never reach the box.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto grow = [&](Point p) { x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y); };
    if (path.front().kind != tindrel_geom::ElemKind::MoveTo) grow({0.0, 0.0});
    for (const auto& e : path)
      for (const auto& p : e.points()) grow(p);
    entry.point_box = tindrel_geom::Rect{x0, y0, x1, y1};
  }
  entry.path = std::make_shared<const GlyphPath>(std::move(path));
  std::lock_guard l(db.outline_cache_mutex);
  // At the limit the whole cache is dropped rather than single entries. Callers still holding an
  // outline keep it alive through their shared pointer.
  if (db.outline_cache.size() >= kOutlineCacheLimit) db.outline_cache.clear();
  db.outline_cache[key] = entry;
  return entry;
}

}  // namespace

GlyphPathRef glyph_outline(FontDatabase& db, const Face& face, std::uint32_t glyph) {
  return cached_outline(db, face, glyph).path;
}

// The inner scope frees the mutex before cached_outline locks it again on a miss.
std::optional<tindrel_geom::Rect> glyph_point_box(FontDatabase& db, const Face& face, std::uint32_t glyph) {
  {
    std::lock_guard l(db.outline_cache_mutex);
    if (auto it = db.outline_cache.find(OutlineKey{face.id, glyph}); it != db.outline_cache.end()) return it->second.point_box;
  }
  return cached_outline(db, face, glyph).point_box;
}

std::shared_ptr<const tindrel_geom::path::LinearOutline> glyph_linear_outline(FontDatabase& db, const Face& face,
                                                                            std::uint32_t glyph,
                                                                            const tindrel_geom::Affine& placement) {
  // The key holds the bit patterns of a to d and leaves out the translation, so placements
  // differing only in position share an entry. 0.0 and -0.0 give separate entries.
  const LinearOutlineKey key{face.id, glyph,
                             {std::bit_cast<std::uint64_t>(placement.a), std::bit_cast<std::uint64_t>(placement.b),
                              std::bit_cast<std::uint64_t>(placement.c), std::bit_cast<std::uint64_t>(placement.d)}};
  {
    std::lock_guard l(db.linear_outline_mutex);
    if (auto it = db.linear_outlines.entries.find(key); it != db.linear_outlines.entries.end()) return it->second;
  }
  auto made = std::make_shared<const tindrel_geom::path::LinearOutline>(
      tindrel_geom::path::linear_outline(*glyph_outline(db, face, glyph), placement));
  // The extra 1 makes an outline without segments count too, so the limit also bounds the number
  // of entries.
  const std::size_t size = made->segments.size() + 1;
  std::lock_guard l(db.linear_outline_mutex);
  auto& cache = db.linear_outlines;
  if (cache.size + size > kLinearOutlineCacheLimit) cache.entries.clear(), cache.size = 0;
  // The size grows only if the entry was inserted. When another thread stored the same key first,
  // counting it again would make the total drift from the contents.
  if (cache.entries.emplace(key, made).second) cache.size += size;
  return made;
}

namespace {
std::uint32_t nominal_glyph(const Face& face, std::uint32_t code_point) {
  hb_codepoint_t g = 0;
  if (!hb_font_get_nominal_glyph(face.shaper_instance(), code_point, &g)) return 0;
  return g;
}
}  // namespace

// Relaxed order is enough: the slot holds a plain number that depends on nothing else, and threads
// racing here compute the same one. An unmapped character stores 0, distinct from kGlyphUnknown,
// so it is not looked up again. The mask keeps the index in range but folds larger values, U+00C1
// onto 'A' for example, so callers must pass only code points below 128, as glyph_for_char does.
std::uint32_t Face::ascii_glyph(char32_t c) const {
  auto& slot = ascii_glyphs_[c & 0x7F];
  std::uint32_t g = slot.load(std::memory_order_relaxed);
  if (g == kGlyphUnknown) {
    g = nominal_glyph(*this, std::uint32_t(c & 0x7F));
    slot.store(g, std::memory_order_relaxed);
  }
  return g;
}

std::uint32_t glyph_for_char(const Face& face, std::uint32_t code_point) {
  return code_point < 128 ? face.ascii_glyph(char32_t(code_point)) : nominal_glyph(face, code_point);
}

double glyph_advance_or_half_em(const Face& face, std::uint32_t glyph) {
  if (glyph >= hb_face_get_glyph_count(face.shaper_data())) return face.upem / 2;
  return static_cast<double>(hb_font_get_glyph_h_advance(face.shaper_instance(), glyph));
}

// The strictest answer is tested first: 0x0300 gives 2, not 1. Bits 1 to 3 are compared as a
// group, so 0x0002 alone gives 2 while 0x0006 gives 0. A missing or too short table also gives 0.
std::uint8_t embedding_permission(const Face& face) {
  auto os2 = sfnt::find_table(face.data.bytes(), face.index, sfnt::make_tag("OS/2"));
  if (!os2 || os2->size() <= 77) return 0;
  std::uint16_t fs_type = sfnt::read_os2(*os2).fs_type;
  if ((fs_type & 0x000E) == 0x0002 || (fs_type & 0x0200)) return 2;
  if (fs_type & 0x0100) return 1;
  return 0;
}

// Skipped code points leave no gap, so the result can be shorter than `code_points` and its
// indices do not match.
std::vector<GlyphBox> sample_glyph_boxes(const Face& face, double scale, const std::vector<std::uint32_t>& code_points) {
  std::vector<GlyphBox> out;
  out.reserve(4);
  for (std::uint32_t cp : code_points) {
    std::uint32_t g = glyph_for_char(face, cp);
    if (g == 0) continue;
    hb_glyph_extents_t e{};
    if (!hb_font_get_glyph_extents(face.shaper_instance(), g, &e)) continue;
    if (e.width == 0 && e.height == 0) continue;  // an empty glyph has no box
    auto s = [&](double v) { return static_cast<float>(v * scale); };
    // HarfBuzz measures height downwards from the top bearing, so it is normally negative: bearing
    // 700 and height -710 give y_min -10 and y_max 700 before scaling.
    out.push_back({s(e.x_bearing), s(e.y_bearing + e.height), s(e.x_bearing + e.width), s(e.y_bearing)});
  }
  return out;
}

}  // namespace tindrel_text::fontdb
