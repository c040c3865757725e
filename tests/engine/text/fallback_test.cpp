#include "engine/text/fontdb/fallback.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "common/env.hpp"
#include "engine/text/fontdb/glyphs.hpp"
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
    EXPECT_FALSE(db->fallback.code_points.count(c));
  }
  // No built-in face has a Hangul syllable and no system fonts are catalogued: searched once,
  // then remembered.
  EXPECT_FALSE(fallback_face_for_char(*db, U'\uD55C', 0));
  std::lock_guard l(db->fallback_mutex);
  EXPECT_TRUE(db->fallback.code_points.count(U'\uD55C'));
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

}  // namespace
}  // namespace tindrel_text::fontdb
