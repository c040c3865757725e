/*
 * Filters lists of loaded faces and picks one for a character. face_choice_key ranks a face,
 * best_face_for_char takes the lowest key within one family, and face_for_char_in_families tries
 * families in turn until one yields a face.
 */
#include "engine/text/fontdb/choice.hpp"

#include <cmath>

#include "engine/text/fontdb/glyphs.hpp"
#include "engine/text/fontdb/names.hpp"

namespace tindrel_text::fontdb {

std::vector<FaceRef> faces_except(const std::vector<FaceRef>& faces, std::uint32_t face_id) {
  std::vector<FaceRef> out;
  for (const auto& f : faces)
    if (f->id != face_id) out.push_back(f);
  return out;
}

std::vector<FaceRef> faces_of_family(const std::vector<FaceRef>& faces, std::string_view family) {
  std::vector<FaceRef> out;
  for (const auto& f : faces)
    if (ascii_ieq(f->family, family)) out.push_back(f);
  return out;
}

std::vector<std::string> family_names_of(const std::vector<FaceRef>& faces) {
  std::vector<std::string> out;
  out.reserve(faces.size());
  for (const auto& f : faces) out.push_back(f->family);
  return out;
}

std::pair<bool, std::int32_t> face_choice_key(const Face& face) {
  // Formed in f32, as the weight is held; 2147483520 is the largest f32 below 2^31.
  const float d = std::fabs(face.weight - 400.0f);
  // NaN and large values are caught first, as casting them to int32 is undefined. An upright 700
  // gives (false, 300) and still beats an italic 400, (true, 0).
  std::int32_t dist = std::isnan(d) ? 0 : d > 2147483520.0f ? 2147483647 : static_cast<std::int32_t>(d);
  return {face.italic, dist};
}

FaceRef best_face_for_char(const std::vector<FaceRef>& faces, std::string_view family, std::uint32_t code_point,
                           std::uint32_t excluded_id, FaceRef best) {
  for (const auto& f : faces) {
    if (f->id == excluded_id || !ascii_ieq(f->family, family) || glyph_for_char(*f, code_point) == 0) continue;
    if (!best || face_choice_key(*f) < face_choice_key(*best)) best = f;
  }
  return best;
}

FaceRef face_for_char_in_families(FontDatabase& db, std::uint32_t code_point, std::uint32_t excluded_id,
                                  const std::vector<std::string>& families) {
  // One read lock spans the whole search, so nothing called inside may take the write lock of
  // db.faces.
  return db.faces.read([&](const auto& faces) -> FaceRef {
    for (const auto& family : families)
      if (FaceRef f = best_face_for_char(faces, family, code_point, excluded_id, nullptr)) return f;
    return nullptr;
  });
}

std::vector<std::filesystem::path> indexed_font_files(FontDatabase& db) {
  // Does not start the scan: ensure_system_fonts has to run first for the system's files to be
  // listed.
  return db.catalogue.read([](const SystemCatalogue& c) { return c.files(); });
}

}  // namespace tindrel_text::fontdb
