#include "engine/text/fontdb/fallback.hpp"

#include <gtest/gtest.h>

#include <hb.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/env.hpp"
#include "engine/text/fontdb/face_info.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "engine/text/fontdb/sfnt.hpp"
#include "engine/text/fontdb/system_fonts.hpp"
#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {

std::unique_ptr<FontDatabase> builtin_only() {
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", "");
  auto db = FontDatabase::make();
  ensure_system_fonts(*db);
  return db;
}

TEST(Fallback, LoadedFacesPreferSourceSansUprightNearRegular) {
  auto db = builtin_only();
  FaceRef f = fallback_face_for_char(*db, U'a', 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->family, "Source Sans 3");
  EXPECT_FALSE(f->italic);
  EXPECT_EQ(f->weight, 400);
  FaceRef other = fallback_face_for_char(*db, U'a', f->id);  // the avoided face is skipped
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, f->id);
}

TEST(Fallback, SpacesAndUncoveredCodePointsGiveNone) {
  auto db = builtin_only();
  // White space and controls come from loaded faces or not at all: never a search.
  for (char32_t c : {U'\u00a0', U'\u3000', U'\u0007', U'\u2028'}) {
    FaceRef f = fallback_face_for_char(*db, c, 0);
    EXPECT_EQ(bool(f), any_face_maps_char(*db, c));
    std::lock_guard l(db->fallback_mutex);
    EXPECT_FALSE(db->fallback_cache.count(c));
  }
  // No built-in face has a Hangul syllable and no system fonts are catalogued: searched once,
  // then remembered.
  EXPECT_FALSE(fallback_face_for_char(*db, U'\uD55C', 0));
  std::lock_guard l(db->fallback_mutex);
  EXPECT_TRUE(db->fallback_cache.count(U'\uD55C'));
}

TEST(Fallback, FamilyListPrefersItsFirstFamilyThatMapsTheCharacter) {
  auto db = builtin_only();
  const std::string_view list[] = {"No Such Family", "Inter", "Source Sans 3"};
  FaceRef f = fallback_in_families(*db, U'a', 0, list);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->family, "Inter");
  EXPECT_EQ(f->weight, 400);
  EXPECT_TRUE(any_face_maps_char(*db, U'a'));
  EXPECT_FALSE(any_face_maps_char(*db, U'\uD55C'));
}

TEST(Fallback, WeightDistanceIsTakenInSinglePrecision) {
  struct Row { float weight; int distance; };
  const Row rows[] = {{400, 0},     {1e-10f, 400}, {0, 400},   {399.5f, 0},   {800, 400},
                      {-1e-10f, 400}, {NAN, 0},    {3e9f, 2147483647}, {-3e9f, 2147483647}};
  for (const auto& r : rows) EXPECT_EQ(weight_distance(r.weight), r.distance) << r.weight;
}

TEST(Fallback, FullSearchReadsEachFileOncePerProcess) {
  namespace fs = std::filesystem;
  const fs::path src = "/usr/share/fonts/truetype/dejavu";
  const fs::path dir = fs::temp_directory_path() / ("tl-fallback-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"DejaVuSansMono.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"})
    fs::copy_file(src / name, dir / name, fs::copy_options::overwrite_existing);
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", dir.string());
  auto db = FontDatabase::make();
  ensure_system_fonts(*db);
  // Thirty characters no font has: the catalogue is read once, not once per character.
  for (char32_t c = U'\uAC00'; c < U'\uAC00' + 30; ++c) EXPECT_FALSE(fallback_face_for_char(*db, c, 0));
  EXPECT_EQ(db->coverage.files_read.load(), 3u);
  // A character only a catalogued file has: that file alone is read again, to load it.
  FaceRef f = fallback_face_for_char(*db, U'\u10D0', 0);
  ASSERT_TRUE(f);
  EXPECT_TRUE(any_face_maps_char(*db, U'\u10D0'));
  EXPECT_EQ(f->family.substr(0, 6), "DejaVu");
  EXPECT_EQ(db->coverage.files_read.load(), 4u);
  fs::remove_all(dir);
}

// Files come in path order, part by part: "a/z.ttf" before "a-b/x.ttf", though '-' sorts before '/'.
TEST(Fallback, CatalogueFilesComeInPathOrder) {
  namespace fs = std::filesystem;
  const fs::path src = "/usr/share/fonts/truetype/dejavu";
  const fs::path dir = fs::temp_directory_path() / ("tl-order-" + std::to_string(::getpid()));
  for (const char* sub : {"a", "a-b", "a.b", "ab"}) {
    fs::create_directories(dir / sub);
    fs::copy_file(src / "DejaVuSerif.ttf", dir / sub / "x.ttf", fs::copy_options::overwrite_existing);
  }
  fs::copy_file(src / "DejaVuSerif.ttf", dir / "a" / "z.ttf", fs::copy_options::overwrite_existing);
  // Plain paths, and paths with a doubled separator (ordered through std::filesystem itself).
  for (const std::string& folder : {dir.string(), dir.string() + "//"}) {
    tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", folder);
    auto db = FontDatabase::make();
    ensure_system_fonts(*db);
    const std::vector<fs::path> got = catalogue_files(*db);
    ASSERT_EQ(got.size(), 5u) << folder;
    std::vector<fs::path> want = got;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << folder;
    EXPECT_EQ(got[1].filename(), "z.ttf") << folder;
  }
  fs::remove_all(dir);
}

// The catalogue as it was first built: every face of the file loaded, every code point of its list
// asked of the face one at a time.
std::vector<FileCoverage> catalogue_one_code_point_at_a_time(FontDatabase& db) {
  const std::vector<std::filesystem::path> paths = catalogue_files(db);
  std::vector<FileCoverage> out;
  for (const auto& p : paths) {
    auto data = read_whole_file(p, kFallbackFileLimit);
    if (!data) continue;
    bool always = false;
    hb_set_t* all = hb_set_create();
    hb_set_t* one = hb_set_create();
    for (const auto& r : read_face_records(data->bytes())) {
      auto face = Face::make(*data, r.index, r, p);
      if (!face) continue;
      bool unicode = false;
      if (auto cmap = sfnt::find_table(data->bytes(), r.index, sfnt::make_tag("cmap")))
        for (std::uint16_t i = 0; i < sfnt::u16(*cmap, 2).value_or(0); ++i) {
          auto pl = sfnt::u16(*cmap, 4 + 8ull * i), en = sfnt::u16(*cmap, 6 + 8ull * i);
          if (!pl || !en) break;
          unicode |= *pl == 0 || (*pl == 3 && (*en == 1 || *en == 10));
        }
      always |= !unicode;
      hb_set_clear(one);
      hb_face_collect_unicodes((*face)->shaper_data(), one);
      for (hb_codepoint_t cp = HB_SET_VALUE_INVALID; hb_set_next(one, &cp);)
        if (glyph_for_char(**face, cp) != 0) hb_set_add(all, cp);
    }
    FileCoverage f{p, {}, always};
    hb_codepoint_t first = HB_SET_VALUE_INVALID, last = HB_SET_VALUE_INVALID;
    while (hb_set_next_range(all, &first, &last)) f.ranges.emplace_back(char32_t(first), char32_t(last));
    hb_set_destroy(one);
    hb_set_destroy(all);
    if (!f.ranges.empty() || f.always) out.push_back(std::move(f));
  }
  return out;
}

std::unique_ptr<FontDatabase> installed_fonts(const std::string& dirs_list) {
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", dirs_list);
  auto db = FontDatabase::make();
  ensure_system_fonts(*db);
  return db;
}

// The catalogue is built from each face's own list of code points in ranges; on every installed
// font it must equal the one built a code point at a time, and so must the faces it leads to.
TEST(Fallback, CatalogueAndChoicesMatchTheCodePointAtATimeCatalogue) {
  std::string dirs;
  for (const auto& d : system_font_folders())
    if (std::filesystem::is_directory(d)) dirs += (dirs.empty() ? "" : ":") + d.string();
  if (dirs.empty()) GTEST_SKIP() << "no font folders installed";
  auto db = installed_fonts(dirs), reference = installed_fonts(dirs);
  reference->coverage.files = catalogue_one_code_point_at_a_time(*reference);
  reference->coverage.built = true;
  // Latin, Georgian, Thai, a symbol, Hangul, CJK, emoji, private use, a noncharacter, unassigned
  // code points and one past the planes of the private use.
  const char32_t table[] = {U'A',      U'\u00E9',   U'\u10D0', U'\u0E01',  U'\u2603', U'\uAC00',
                            U'\u4E00', U'\U0001F600', U'\uE000', U'\uF8FF',  U'\uFFFE', U'\u0378',
                            U'\U000E0001', U'\U0010FFFD', U'\U00030000', U'\u3042', U'\u0915', U'\U0001D11E'};
  for (char32_t c : table) {
    FaceRef got = fallback_face_for_char(*db, c, 0), want = fallback_face_for_char(*reference, c, 0);
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uint32_t(c));
    ASSERT_EQ(bool(got), bool(want));
    if (!got) continue;
    EXPECT_EQ(got->path, want->path);
    EXPECT_EQ(got->index, want->index);
    EXPECT_EQ(got->family, want->family);
    EXPECT_EQ(got->style, want->style);
  }
  ASSERT_TRUE(db->coverage.built);
  ASSERT_EQ(db->coverage.files.size(), reference->coverage.files.size());
  for (std::size_t i = 0; i < db->coverage.files.size(); ++i) {
    const auto &a = db->coverage.files[i], &b = reference->coverage.files[i];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.always, b.always) << a.path;
    EXPECT_TRUE(a.ranges == b.ranges) << a.path << ": " << a.ranges.size() << " ranges, " << b.ranges.size()
                                      << " a code point at a time";
  }
}

}  // namespace
}  // namespace tindrel_text::fontdb
