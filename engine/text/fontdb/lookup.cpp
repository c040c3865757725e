/*
 * Turns requested family and style names, PostScript names and ids into loaded faces, drawing on
 * two sources of names: the loaded faces and the system catalogue. A style request goes through
 * canonical_family_style, which maps an alias to a family and style, then to face_in_family, which
 * picks among loaded members. resolve_face joins the two and loads a family's files when the
 * loaded members don't give the style. face_data_for_style puts a cache, tied to the database's
 * generation, in front of that search. Code that reads the catalogue calls ensure_system_fonts
 * first.
 */
#include "engine/text/fontdb/lookup.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/text/fontdb/choice.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/text/fontdb/names.hpp"
#include "engine/text/fontdb/standard_fonts.hpp"

namespace tindrel_text::fontdb {
namespace {

// IEEE total order of 32-bit floats as a signed key.
std::int32_t total_order_key(float v) {
  // Negative floats grow in magnitude as their bits grow, so their 31 low bits are flipped to
  // reverse that order. -1.0 is 0xBF800000 and gives 0xC07FFFFF, -2.0 is 0xC0000000 and gives
  // 0xBFFFFFFF, so -2.0 sorts below -1.0 as a signed number. A NaN gets a fixed place too, which
  // keeps a sort comparator built on this key consistent.
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

}  // namespace

// Builds the sorted list of loaded and catalogued families once and hands out the same const list
// afterwards. A caller's pointer keeps its list alive even if the cache is replaced. Locks are
// taken in the order catalogue, family_names_mutex, faces; code that takes them in another order
// could deadlock with this.
std::shared_ptr<const std::vector<std::string>> cached_family_names(FontDatabase& db) {
  ensure_system_fonts(db);
  return db.catalogue.read([&](const SystemCatalogue& catalogue) {
    std::lock_guard l(db.family_names_mutex);
    if (db.family_names_cache) return db.family_names_cache;
    std::vector<std::string> names = db.faces.read([](const auto& faces) { return family_names_of(faces); });
    for (auto& name : catalogue.family_names()) names.push_back(std::move(name));
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    // The lower-cased copy is finished before emplace_back builds the pair, and std::move is only
    // a cast at this point, so the name isn't emptied before it is lowered.
    for (auto& n : names) keyed.emplace_back(unicode_lower(n), std::move(n));
    // Loaded names were put in before the catalogue's, and the stable sort keeps them first among
    // equal keys, so the spelling of a loaded face survives the step below.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [lower, name] : keyed)
      if (out.empty() || !ascii_ieq(out.back(), name)) out.push_back(std::move(name));
    db.family_names_cache = std::make_shared<const std::vector<std::string>>(std::move(out));
    return db.family_names_cache;
  });
}

std::vector<std::string> family_names(FontDatabase& db) { return *cached_family_names(db); }

// Compares name keys, so "source-sans-3" finds the family listed as "Source Sans 3" and returns
// the listed spelling. Aliases from a face's other names are not tried here.
std::optional<std::string> match_family(FontDatabase& db, std::string_view name) {
  auto list = cached_family_names(db);
  for (const auto& f : *list)
    if (names_equal(f, name)) return f;
  return std::nullopt;
}

// Asks the catalogue alone, under the normalized key; loaded faces are not searched.
std::optional<std::pair<std::string, std::string>> lookup_font_name(FontDatabase& db, std::string_view name) {
  ensure_system_fonts(db);
  std::string key = normalize_name(name);
  return db.catalogue.read([&](const SystemCatalogue& c) { return c.postscript(key); });
}

bool family_is_loaded(FontDatabase& db, std::string_view family) {
  return db.faces.read([&](const auto& faces) {
    return std::any_of(faces.begin(), faces.end(), [&](const FaceRef& f) { return ascii_ieq(f->family, family); });
  });
}

std::vector<NameTarget> face_name_targets(const Face& face, std::string_view key) {
  std::vector<NameTarget> out;
  for (auto& e : name_index_entries(face.family, face.style, face.names))
    if (auto kept = keep_if_key(std::move(e), key))
      out.push_back({std::move(kept->family), std::move(kept->style), std::move(kept->extra)});
  return out;
}

std::vector<NameTarget> matching_name_entries(std::span<const FaceRef> faces, std::string_view key) {
  std::vector<NameTarget> out;
  out.reserve(4);
  for (const auto& face : faces)
    for (auto& t : face_name_targets(*face, key)) out.push_back(std::move(t));
  return out;
}

// Maps a requested family and style to the names the faces go by. A name that is itself a family
// wins over the same name as an alias. The result is only a pair of names: its family need not be
// loaded, or exist at all, when nothing matched.
std::pair<std::string, std::string> canonical_family_style(FontDatabase& db, std::string_view family,
                                                           std::string_view style) {
  std::pair<std::string, std::string> unchanged{std::string(family), std::string(style)};
  // Tested before the system fonts are ensured, so a request for a loaded family doesn't need the
  // catalogue.
  if (family_is_loaded(db, family)) return unchanged;
  ensure_system_fonts(db);
  std::string lower = ascii_lower(family);
  if (db.catalogue.read([&](const SystemCatalogue& c) { return c.has_family(lower); })) return unchanged;
  std::string n = normalize_name(family);
  std::vector<NameTarget> targets = db.faces.read([&](const auto& faces) { return matching_name_entries(faces, n); });
  // Catalogue targets go after those of loaded faces, so that loaded faces win in the first-match
  // loops below.
  for (auto& t : db.catalogue.read([&](const SystemCatalogue& c) { return c.targets(n); })) targets.push_back(std::move(t));
  if (targets.empty()) {
    // A standard font that a file names and that isn't installed draws in its installed metric
    // clone, so that the text keeps the file's name and still draws as it was imported.
    if (auto clone = standard_family_clone(family, style)) {
      const std::string clone_lower = ascii_lower(clone->family);
      // The clone is used only if it is loaded or catalogued. Otherwise the requested names come
      // back unchanged and resolve_face applies its own fallbacks.
      if (family_is_loaded(db, clone->family) ||
          db.catalogue.read([&](const SystemCatalogue& c) { return c.has_family(clone_lower); }))
        return {std::string(clone->family), std::string(clone->style)};
    }
    return unchanged;
  }
  std::string s = normalize_name(style);
  // A target without a style is a plain family alias. It is preferred to targets that fix a style,
  // because the requested style can be kept as it is.
  for (const auto& t : targets)
    if (!t.style) return {t.family, std::string(style)};
  // The style holds a value here, since the loop above returned at a target without one. A target
  // of family "Foo", style "Light Bold" and subfamily key "bold" answers a request for style
  // "Bold" with ("Foo", "Light Bold"). A target without a subfamily key fits whatever style was
  // asked for.
  for (const auto& t : targets)
    if (!t.subfamily_key || *t.subfamily_key == s) return {t.family, *t.style};
  return {targets.front().family, std::string(style)};
}

// Picks among loaded faces only, in three tiers: the style's own name, then its other style keys,
// then the nearest weight and slope. The last tier takes some member in any case, so null means
// that the family has no loaded face.
FaceRef face_in_family(FontDatabase& db, std::string_view family, std::string_view style) {
  return db.faces.read([&](const auto& faces) -> FaceRef {
    auto members = faces_of_family(faces, family);
    if (members.empty()) return nullptr;
    std::string s = normalize_name(style);
    for (const auto& m : members)
      if (normalize_name(m->style) == s) return m;
    for (const auto& m : members)
      if (names_contain(m->names.style_keys, s)) return m;
    float w = style_weight(style);
    bool i = style_is_italic(style);
    FaceRef best;
    std::int32_t best_key = 0;
    for (const auto& m : members) {
      // A wrong slope costs more than any weight difference below 1000. For "Bold Italic" (700,
      // italic) an upright 400 scores 300 + 1000 = 1300 and an italic 300 scores 400, so the light
      // italic wins.
      float score = std::fabs(m->weight - w) + (m->italic == i ? 0.0f : 1000.0f);
      std::int32_t k = total_order_key(score);
      // The strict comparison leaves a tie with the earlier member: for weight 500, the first of a
      // 400 and a 600 stays. The test for an empty best accepts the first member whatever its
      // score.
      if (!best || k < best_key) {
        best = m;
        best_key = k;
      }
    }
    return best;
  });
}

// Finds a face for a style and loads files only when that can improve the answer. It may return a
// near style or another family; resolve_face_data tells these cases apart.
FaceRef resolve_face(FontDatabase& db, std::string_view family, std::string_view style) {
  auto [f, s] = canonical_family_style(db, family, style);
  std::string ns = normalize_name(s);
  FaceRef face = face_in_family(db, f, s);
  // Only a face whose own style name matches ends the search here. One found by a style key or by
  // weight may still give way to a better file of the catalogue.
  if (face && normalize_name(face->style) == ns) return face;
  bool load = !face;
  if (face) {
    ensure_system_fonts(db);
    std::string lower = ascii_lower(f);
    const auto entry = db.catalogue.read([&](const SystemCatalogue& c) { return c.family(lower); });
    // A near match is replaced only if the catalogue lists a file with the very style asked for.
    // Without this test, each request for a style the family lacks would load the family's files
    // for nothing.
    load = entry && std::any_of(entry->files.begin(), entry->files.end(),
                                [&](const FamilyFile& ff) { return normalize_name(ff.style) == ns; });
    if (!load) return face;
  }
  load_family_files(db, f);
  if (FaceRef again = face_in_family(db, f, s)) return again;
  if (face) return face;
  // These fallbacks search only what is already loaded and don't load the default family. After
  // them any first face will do, so null means there are no loaded faces.
  if (FaceRef d = face_in_family(db, kDefaultFamily, s)) return d;
  if (FaceRef d = face_in_family(db, kDefaultFamily, kDefaultStyle)) return d;
  return db.faces.read([](const auto& faces) -> FaceRef { return faces.empty() ? nullptr : faces.front(); });
}

// Takes the canonical names first and judges the face against those, so a face reached through an
// alias isn't reported as another family.
std::pair<FaceRef, MatchQuality> resolve_face_data(FontDatabase& db, std::string_view family, std::string_view style) {
  auto [f, s] = canonical_family_style(db, family, style);
  FaceRef face = resolve_face(db, f, s);
  if (!face) return {nullptr, MatchQuality::NoFace};
  // The family is tested before the style, so a fallback face counts as OtherFamily even if its
  // style name matches.
  if (!ascii_ieq(face->family, f)) return {face, MatchQuality::OtherFamily};
  std::string ns = normalize_name(s);
  if (normalize_name(face->style) == ns || names_contain(face->names.style_keys, ns)) return {face, MatchQuality::Exact};
  return {face, MatchQuality::OtherStyle};
}

// Family and style are compared without regard to ASCII case, the version byte for byte. The first
// match in the given order wins.
FaceRef find_face_version(const std::vector<FaceRef>& faces, const Face& model, std::string_view version) {
  for (const auto& f : faces)
    if (ascii_ieq(f->family, model.family) && ascii_ieq(f->style, model.style) && f->version == version) return f;
  return nullptr;
}

namespace {

FaceRef resolve_style_face(FontDatabase& db, std::string_view family, std::string_view style,
                           std::optional<std::string_view> version) {
  FaceRef face = resolve_face(db, family, style);
  if (!face) return nullptr;
  if (!version || face->version == *version) return face;
  // Kept as a function because it must read the face list afresh after the rest of the family has
  // been loaded.
  auto find = [&] { return db.faces.read([&](const auto& faces) { return find_face_version(faces, *face, *version); }); };
  if (FaceRef v = find()) return v;
  ensure_family_loaded(db, face->family);
  if (FaceRef v = find()) return v;
  // The right style in another version is preferred to no face.
  return face;
}

}  // namespace

FaceRef face_data_for_style(FontDatabase& db, std::string_view family, std::string_view style,
                            std::optional<std::string_view> version) {
  // Each part after its length, so no name can run into the next.
  std::string key;
  auto part = [&](std::string_view s) {
    const std::uint64_t n = s.size();
    key.append(reinterpret_cast<const char*>(&n), sizeof n).append(s);
  };
  part(family), part(style);
  // A missing version adds nothing, while an empty one adds its eight length bytes, so the two get
  // different keys.
  if (version) part(*version);
  // Read before the search: fonts added meanwhile leave the answer stale, not wrongly fresh.
  const std::uint64_t generation = db.generation();
  // The outer optional tells a miss from a stored null face, so a search that found nothing is
  // remembered as well.
  const auto known = db.style_faces.read([&](const auto& m) -> std::optional<FaceRef> {
    const auto it = m.find(key);
    if (it == m.end() || it->second.generation != generation) return std::nullopt;
    return it->second.face;
  });
  if (known) return *known;
  FaceRef face = resolve_style_face(db, family, style, version);
  // If the search itself loads fonts and that raises the generation, this entry is already stale
  // and the next call searches once more.
  db.style_faces.write([&](auto& m) { m.insert_or_assign(std::move(key), FontDatabase::StyleFace{generation, face}); });
  return face;
}

FaceRef face_by_name(FontDatabase& db, std::string_view name) {
  std::string n = normalize_name(name);
  // A name without letters or digits, such as "--", has an empty key and identifies no face.
  if (n.empty()) return nullptr;
  auto find = [&] {
    return db.faces.read([&](const auto& faces) -> FaceRef {
      for (const auto& f : faces)
        if (names_contain(f->names.postscript_keys, n)) return f;
      return nullptr;
    });
  };
  if (FaceRef f = find()) return f;
  ensure_system_fonts(db);
  // A target with a style but no subfamily key names one whole face rather than a family.
  auto target = db.catalogue.read([&](const SystemCatalogue& c) -> std::optional<NameTarget> {
    for (auto& x : c.targets(n))
      if (x.style && !x.subfamily_key) return std::move(x);
    return std::nullopt;
  });
  if (!target) return nullptr;
  // Called for the files it loads. Its result is dropped because it may be a fallback face; the
  // search after it accepts only a face that carries the PostScript key.
  resolve_face(db, target->family, *target->style);
  return find();
}

// Returns the style names of one family, not faces: upright before italic, then by weight, then by
// name. Regular 400, Bold 700 and Light Italic 300 come out in just that order.
std::vector<std::string> faces_matching(FontDatabase& db, std::string_view name) {
  std::string f = canonical_family_style(db, name, "").first;
  struct Entry {
    std::string style;
    float weight;
    bool italic;
  };
  std::vector<Entry> entries;
  // The first entry of a style stays, and loaded faces are added first, so their weight and slope
  // take precedence over the catalogue's.
  auto add = [&](const std::string& style, float weight, bool italic) {
    for (const auto& e : entries)
      if (ascii_ieq(e.style, style)) return;
    entries.push_back({style, weight, italic});
  };
  db.faces.read([&](const auto& faces) {
    for (const auto& face : faces)
      if (ascii_ieq(face->family, f)) add(face->style, face->weight, face->italic);
  });
  ensure_system_fonts(db);
  std::string lower = ascii_lower(f);
  if (auto entry = db.catalogue.read([&](const SystemCatalogue& c) { return c.family(lower); }))
    for (const auto& ff : entry->files) add(ff.style, ff.weight, ff.italic);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.italic != b.italic) return !a.italic;
    auto wa = total_order_key(a.weight), wb = total_order_key(b.weight);
    if (wa != wb) return wa < wb;
    return a.style < b.style;
  });
  std::vector<std::string> out;
  for (auto& e : entries)
    if (out.empty() || out.back() != e.style) out.push_back(std::move(e.style));
  return out;
}

// The given face, which must not be null, comes first, and the others follow in database order.
// The family is loaded beforehand so that versions in files not yet opened are included.
std::vector<FaceRef> same_style_faces(FontDatabase& db, const FaceRef& face) {
  ensure_family_loaded(db, face->family);
  std::vector<FaceRef> out{face};
  db.faces.read([&](const auto& faces) {
    for (const auto& f : faces)
      if (f->id != face->id && ascii_ieq(f->family, face->family) && ascii_ieq(f->style, face->style))
        out.push_back(f);
  });
  return out;
}

FaceRef face_by_id(FontDatabase& db, std::uint32_t id) {
  return db.faces.read([&](const auto& faces) -> FaceRef {
    for (const auto& f : faces)
      if (f->id == id) return f;
    return nullptr;
  });
}

}  // namespace tindrel_text::fontdb
