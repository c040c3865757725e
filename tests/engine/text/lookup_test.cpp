/*
 * Checks which loaded face answers a requested family, style, PostScript name or version, and how
 * good the match is rated. The fixture's tests begin with a database of the built-in faces, so
 * names and order can be expected exactly. Two of them then add a generated font, which raises the
 * database's generation, and repeat a question to see that its answer follows. The clone test
 * stands apart and makes its own databases, one over an installed font folder and one without it.
 */
#include "engine/text/fontdb/lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/env.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {

using Strs = std::vector<std::string>;

class Lookup : public ::testing::Test {
 protected:
  // Members are constructed before SetUp runs, so the font folder override is already in force
  // when the database is made.
  void SetUp() override { db = FontDatabase::make(); }
  tl::env::ScopedOverride dirs{"TINDREL_FONT_DIRS", ""};
  std::unique_ptr<FontDatabase> db;
};

TEST_F(Lookup, MatchFamily) {
  EXPECT_EQ(match_family(*db, "source-sans 3"), "Source Sans 3");
  EXPECT_EQ(match_family(*db, "JETBRAINSMONO"), "JetBrains Mono");
  // Punctuation alone folds to an empty key, which matches no family, and "Source" is only the
  // start of two families' keys: the whole key has to agree.
  EXPECT_FALSE(match_family(*db, "--"));
  EXPECT_FALSE(match_family(*db, "Source"));
  EXPECT_EQ(family_names(*db), (Strs{"Inter", "JetBrains Mono", "Source Sans 3", "Source Serif 4"}));
}

// A loaded face's ways of reading a name: family aliases, family/subfamily pairs, then its
// PostScript and its full names; only those whose key is the query.
TEST_F(Lookup, FaceNameTargets) {
  auto faces = db->faces.read([](const auto& f) { return f; });
  using T = NameTarget;
  const std::optional<std::string> none;
  struct Case {
    std::vector<std::size_t> faces;  // built-in order: Source Sans 3 Regular, Semibold, ...
    const char* key;
    // A target without a style names only the family. The key sourcesans3semibold is also a family
    // name of its own, whose Regular is the Semibold face, hence the subfamily key "regular" in
    // that row's first target.
    std::vector<T> targets;
  } cases[] = {
      {{0}, "sourcesans3", {T{"Source Sans 3", none, none}, T{"Source Sans 3", "Regular", none}}},
      {{1}, "sourcesans3", {T{"Source Sans 3", none, none}}},
      {{1}, "sourcesans3semibold", {T{"Source Sans 3", "Semibold", "regular"}, T{"Source Sans 3", "Semibold", none},
                                  T{"Source Sans 3", "Semibold", none}}},
      {{1}, "nothing", {}},
      // Several faces: each face's entries in face order.
      {{1, 0}, "sourcesans3",
       {T{"Source Sans 3", none, none}, T{"Source Sans 3", none, none}, T{"Source Sans 3", "Regular", none}}},
      {{}, "sourcesans3", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<FaceRef> chosen;
    for (auto i : c.faces) chosen.push_back(faces.at(i));
    const auto got = matching_name_entries(chosen, c.key);
    ASSERT_EQ(got.size(), c.targets.size());
    if (chosen.size() == 1) { EXPECT_EQ(face_name_targets(*chosen[0], c.key).size(), got.size()); }
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].family, c.targets[i].family);
      EXPECT_EQ(got[i].style, c.targets[i].style);
      EXPECT_EQ(got[i].subfamily_key, c.targets[i].subfamily_key);
    }
  }
}

TEST_F(Lookup, FallbackToTheDefaultFamily) {
  // Bold Italic asks for weight 700 and a slant. The Italic face has the slant and is 700 - 400 =
  // 300 away in weight, while Bold has the weight but pays 1000 for the missing slant, so Italic
  // is chosen.
  struct Case {
    const char* family;
    const char* style;
    const char* got_family;
    const char* got_style;
    // Exact needs both the family and the style to be found. OtherStyle means another style of the
    // right family stands in, and OtherFamily that the default family does, even where it has the
    // very style: "No Such Family" Bold gives Source Sans 3 Bold and is still OtherFamily.
    MatchQuality quality;
  } cases[] = {
      {"No Such Family", "Regular", "Source Sans 3", "Regular", MatchQuality::OtherFamily},
      {"No Such Family", "Bold Italic", "Source Sans 3", "Italic", MatchQuality::OtherFamily},  // 300 beats 1000
      {"No Such Family", "Bold", "Source Sans 3", "Bold", MatchQuality::OtherFamily},
      {"Source Sans 3", "SemiBold", "Source Sans 3", "Semibold", MatchQuality::Exact},
      {"source sans 3", "Black", "Source Sans 3", "Bold", MatchQuality::OtherStyle},
      {"Source Serif 4", "Bold", "Source Serif 4", "Regular", MatchQuality::OtherStyle},
      {"Inter", "SemiBold", "Inter", "Semi Bold", MatchQuality::Exact},
      {"Source Sans 3 Semibold", "Regular", "Source Sans 3", "Semibold", MatchQuality::Exact},  // legacy pair
      {"SourceSans3-Bold", "", "Source Sans 3", "Bold", MatchQuality::Exact},                    // PostScript name
      {"", "", "Source Sans 3", "Regular", MatchQuality::OtherFamily},
  };
  for (const auto& c : cases) {
    FaceRef f = resolve_face(*db, c.family, c.style);
    ASSERT_TRUE(f) << c.family;
    EXPECT_EQ(f->family, c.got_family) << c.family << " / " << c.style;
    EXPECT_EQ(f->style, c.got_style) << c.family << " / " << c.style;
    EXPECT_EQ(resolve_face_data(*db, c.family, c.style).second, c.quality) << c.family << " / " << c.style;
  }
}

// A standard font that a text names and that isn't installed draws in its installed metric clone,
// found as the clone itself is; without the clone it falls back as any other family.
TEST(LookupClones, StandardFontsDrawInTheirInstalledClones) {
  const char* urw = "/usr/share/fonts/opentype/urw-base35";
  if (!std::filesystem::is_directory(urw)) GTEST_SKIP() << urw << " isn't installed";
  struct Case {
    const char* family;
    const char* style;
    // A clone serves only when it has the style asked for: Times New Roman Semibold goes to the
    // default family's Semibold, not to the nearest weight of Nimbus Roman.
    const char* got_family;
    const char* got_style;
  } cases[] = {
      {"Times New Roman", "Regular", "Nimbus Roman", "Regular"},
      {"Times New Roman", "Bold", "Nimbus Roman", "Bold"},
      {"Arial", "Bold", "Nimbus Sans", "Bold"},
      {"Helvetica", "Bold Oblique", "Nimbus Sans", "Bold Italic"},
      {"Times", "Regular", "Nimbus Roman", "Regular"},
      {"Times New Roman", "Semibold", "Source Sans 3", "Semibold"},  // no standard font of that style
      {"Bahnschrift", "Bold", "Source Sans 3", "Bold"},
  };
  {
    tl::env::ScopedOverride dirs{"TINDREL_FONT_DIRS", urw};
    auto db = FontDatabase::make();
    for (const auto& c : cases) {
      FaceRef f = resolve_face(*db, c.family, c.style);
      ASSERT_TRUE(f) << c.family;
      EXPECT_EQ(f->family, c.got_family) << c.family << " / " << c.style;
      EXPECT_EQ(f->style, c.got_style) << c.family << " / " << c.style;
      EXPECT_EQ(f, resolve_face(*db, c.got_family, c.got_style)) << c.family << " / " << c.style;
    }
    // Drawing in a clone is rated Exact, unlike the fallback to the default family.
    EXPECT_EQ(resolve_face_data(*db, "Times New Roman", "Bold").second, MatchQuality::Exact);
  }
  tl::env::ScopedOverride none{"TINDREL_FONT_DIRS", ""};
  // A new database is needed here because the first one has already found the clones.
  auto bare = FontDatabase::make();
  FaceRef f = resolve_face(*bare, "Times New Roman", "Bold");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->family, "Source Sans 3");
  EXPECT_EQ(f->style, "Bold");
}

TEST_F(Lookup, FacesMatchingAndByName) {
  EXPECT_EQ(faces_matching(*db, "Source Sans 3"), (Strs{"Regular", "Semibold", "Bold", "Italic"}));
  EXPECT_EQ(faces_matching(*db, "inter"), (Strs{"Regular", "Medium", "Semi Bold"}));
  EXPECT_FALSE(face_by_name(*db, " - "));
  FaceRef bold = face_by_name(*db, "SourceSans3-Bold");
  ASSERT_TRUE(bold);
  EXPECT_EQ(bold->style, "Bold");
  EXPECT_EQ(face_by_id(*db, bold->id), bold);
  EXPECT_FALSE(face_by_id(*db, 0));
}

TEST_F(Lookup, VersionsAndTwins) {
  FaceRef regular = resolve_face(*db, "Source Sans 3", "Regular");
  // No face has this version yet, so the version is a preference, not a condition: family and
  // style still decide. The same question is asked again after the font is added and must then
  // give the new face.
  EXPECT_EQ(face_data_for_style(*db, "Source Sans 3", "Regular", "Version 0.001"), regular);
  EXPECT_EQ(face_data_for_style(*db, "Source Sans 3", "Regular", regular->version), regular);
  EXPECT_EQ(same_style_faces(*db, regular), std::vector<FaceRef>{regular});

  // A second "Source Sans 3 Regular" of another version: found by version, listed as a twin.
  auto t = fixtures::split_sfnt(fixtures::renamed_font("x", "y"));
  // Only the name table is replaced, so the glyphs stay usable: name ID 1 is the family, 2 the
  // subfamily and 5 the version string.
  t[fixtures::tag("name")] = fixtures::name_table({{1, "Source Sans 3"}, {2, "Regular"}, {5, "Version 0.001"}});
  std::uint64_t g = db->generation();
  ASSERT_EQ(add_font_data(*db, fixtures::build_sfnt(t), std::nullopt), 1u);
  EXPECT_GT(db->generation(), g);
  FaceRef old = face_data_for_style(*db, "Source Sans 3", "Regular", "Version 0.001");
  ASSERT_NE(old, regular);
  EXPECT_EQ(old->version, "Version 0.001");
  // The list includes the face asked about, so one twin makes two.
  EXPECT_EQ(same_style_faces(*db, regular).size(), 2u);
}

TEST_F(Lookup, NewFamilyJoinsTheNameList) {
  auto before = cached_family_names(*db);
  // Asked for before it is there (an answer kept only for this generation), and again after.
  EXPECT_EQ(face_data_for_style(*db, "Zeta Display", "Regular", std::nullopt)->family, "Source Sans 3");
  std::uint64_t g = db->generation();
  ASSERT_EQ(add_font_data(*db, fixtures::renamed_font("Zeta Display", "Regular"), std::nullopt), 1u);
  // The same question was answered with the default family above; that answer must not outlive the
  // generation it was given in.
  EXPECT_EQ(face_data_for_style(*db, "Zeta Display", "Regular", std::nullopt)->family, "Zeta Display");
  EXPECT_GT(db->generation(), g);
  EXPECT_NE(cached_family_names(*db), before);
  EXPECT_EQ(family_names(*db).back(), "Zeta Display");
  EXPECT_EQ(resolve_face(*db, "zeta-display", "Regular")->family, "Zeta Display");
  EXPECT_TRUE(family_is_loaded(*db, "ZETA DISPLAY"));
}

}  // namespace
}  // namespace tindrel_text::fontdb
