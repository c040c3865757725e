/*
 * Checks how one face is picked for a character out of a family, how a list of families is walked,
 * and how sample glyphs are measured. The ranking cases run on faces made in memory and need no
 * database; the family list case builds one with the system sources switched off. Which face wins
 * rests on the pair from face_choice_key: slant first, then distance from weight 400.
 */
#include "engine/text/fontdb/choice.hpp"

#include <gtest/gtest.h>

#include "common/env.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {

// A face of family `family` with the given weight and slant, mapping A, H and g.
FaceRef face(const std::string& family, float weight, bool italic, const std::string& text = "AHg") {
  auto bytes = fixtures::renamed_font(family, "Regular", std::nullopt, text);
  // The record is read from the bytes and then overridden, so the ranking sees the wanted weight
  // and slant whatever the font file itself says.
  FaceInfo info = read_face_records(sfnt::Bytes(bytes)).at(0);
  info.weight = weight;
  info.italic = italic;
  return *Face::make(FontData::shared(bytes), 0, info, std::nullopt);
}

TEST(FaceChoice, BestFaceOfAFamilyForACharacter) {
  std::vector<FaceRef> faces{face("Fam", 400, true), face("Fam", 700, false), face("Fam", 300, false),
                             face("Other", 400, false)};
  EXPECT_EQ(best_face_for_char(faces, "fam", 'A', 0, nullptr), faces[2]);  // upright, then distance 100
  // With the light face excluded by its id, the upright 700 (distance 300) still beats the italic
  // 400 (distance 0): slant is compared before weight.
  EXPECT_EQ(best_face_for_char(faces, "FAM", 'A', faces[2]->id, nullptr), faces[1]);
  EXPECT_FALSE(best_face_for_char(faces, "Fam", 0x4E00, 0, nullptr));
  // Equal keys: the earlier face stays.
  std::vector<FaceRef> twins{face("Twin", 500, false), face("Twin", 300, false)};
  EXPECT_EQ(best_face_for_char(twins, "Twin", 'g', 0, nullptr), twins[0]);
  // The only face of the family is excluded.
  std::vector<FaceRef> one{face("Solo", 400, false)};
  EXPECT_FALSE(best_face_for_char(one, "Solo", 'A', one[0]->id, nullptr));
  EXPECT_EQ(face_choice_key(*face("Nan", std::numeric_limits<float>::quiet_NaN(), false)).second, 0);
  EXPECT_EQ(face_choice_key(*face("Huge", 1e30f, false)).second, 2147483647);
  // The distance is formed in f32: 2^31 - 400 rounds to 2147483264 there (2147483248 exactly).
  EXPECT_EQ(face_choice_key(*face("Wide", 2147483648.0f, false)).second, 2147483264);
  // 2^31 + 256 - 400 is 2147483504, which f32 rounds to 2147483520, still within int32. The next
  // case, 2^31 + 512 - 400, rounds to 2^31, one past the int32 maximum, so it is clamped.
  EXPECT_EQ(face_choice_key(*face("Edge", 2147483904.0f, false)).second, 2147483520);
  EXPECT_EQ(face_choice_key(*face("Past", 2147484160.0f, false)).second, 2147483647);
}

TEST(FaceChoice, FamilyListOrderDecides) {
  tl::env::ScopedOverride dirs("TINDREL_FONT_DIRS", "");
  auto db = FontDatabase::make();
  add_font_data(*db, fixtures::renamed_font("First Fam", "Regular", std::nullopt, "A"), std::nullopt);
  add_font_data(*db, fixtures::renamed_font("Second Fam", "Bold", std::nullopt, "Ag"), std::nullopt);
  FaceRef g = face_for_char_in_families(*db, 'g', 0, {"First Fam", "Second Fam", "Source Sans 3"});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->family, "Second Fam");
  EXPECT_EQ(face_for_char_in_families(*db, 'A', 0, {"First Fam", "Second Fam"})->family, "First Fam");
  EXPECT_FALSE(face_for_char_in_families(*db, 0x10FFFD, 0, {"First Fam", "Second Fam"}));
  EXPECT_EQ(faces_of_family(db->faces.read([](const auto& f) { return f; }), "source sans 3").size(), 4u);
}

TEST(FaceChoice, SampleGlyphBoxes) {
  FaceRef f = face("Boxes", 400, false);
  auto boxes = sample_glyph_boxes(*f, 0.5, {'H', 0x56FD, 'A'});
  ASSERT_EQ(boxes.size(), 2u);  // U+56FD is not mapped
  EXPECT_GT(boxes[0].y_max, boxes[0].y_min);
  EXPECT_NEAR(boxes[0].y_max, 1493 * 0.5, 1.0);  // DejaVu's cap height, scaled
}

}  // namespace
}  // namespace tindrel_text::fontdb
