/*
 * Checks which font tables a face takes its metrics, weight and slant from, and which bytes yield
 * no face. Fonts are built in memory by the fixtures, split into tables where a field must be
 * patched, then rebuilt and passed through a local helper that expects success. Bytes meant to
 * fail go to Face::make directly.
 */
#include "engine/text/fontdb/face.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {

// An info with an empty family is replaced by record 0 read from the bytes; one with a family is
// used as given. A failed Face::make marks the test as failed.
FaceRef make(const fixtures::Bytes& bytes, FaceInfo info = {}) {
  if (info.family.empty()) info = read_face_records(sfnt::Bytes(bytes)).at(0);
  auto f = Face::make(FontData::shared(bytes), 0, std::move(info), std::nullopt);
  EXPECT_TRUE(f);
  return f ? *f : nullptr;
}

TEST(Face, MetricsFromTheFont) {
  auto f = make(fixtures::renamed_font("Metric Sans", "Regular", "Version 9"));
  EXPECT_EQ(f->family, "Metric Sans");
  EXPECT_EQ(f->version, "Version 9");
  EXPECT_EQ(f->upem, 2048.0);
  EXPECT_GT(f->ascender, 1500);
  EXPECT_GT(f->descender, 300);  // positive below the baseline
  EXPECT_GT(f->cap_height, 1000);
  EXPECT_GT(f->x_height, 800);
  EXPECT_LT(f->underline.first, 0);
  EXPECT_GT(f->underline.second, 0);
  EXPECT_EQ(f->weight, 400.0f);
  EXPECT_FALSE(f->italic);
  EXPECT_TRUE(f->location.empty());
}

TEST(Face, FallbackMetrics) {
  auto t = fixtures::split_sfnt(fixtures::renamed_font("Bare", "Regular"));
  t.erase(fixtures::tag("OS/2"));
  fixtures::set16(t[fixtures::tag("hhea")], 4, 800);   // ascender
  fixtures::set16(t[fixtures::tag("post")], 10, 0);    // underline thickness 0
  auto f = make(fixtures::build_sfnt(t));
  EXPECT_EQ(f->ascender, 800);
  // With no OS/2 the heights follow the hhea ascender: 576 is 0.72 of 800 and 400 is half of it.
  EXPECT_EQ(f->cap_height, 576);
  EXPECT_EQ(f->x_height, 400);
  // The zero thickness in post makes both underline values come from the 2048 units per em: -153.6
  // and 102.4.
  EXPECT_EQ(f->underline, (std::pair{-0.075 * 2048, 0.05 * 2048}));
  EXPECT_EQ(f->strikeout, (std::pair{200 + 0.025 * 2048, 0.05 * 2048}));
  EXPECT_EQ(f->weight, 400.0f);  // no OS/2

  EXPECT_FALSE(f->italic);
  fixtures::set16(t[fixtures::tag("head")], 44, 0x0002);  // macStyle italic, no OS/2
  EXPECT_TRUE(make(fixtures::build_sfnt(t))->italic);

  // The earlier patches are still in t; a units-per-em of 0 is read as 1.
  fixtures::set16(t[fixtures::tag("head")], 18, 0);
  EXPECT_EQ(make(fixtures::build_sfnt(t))->upem, 1.0);
}

TEST(Face, WeightAndItalicSources) {
  auto t = fixtures::split_sfnt(fixtures::renamed_font("Slant", "Book"));
  fixtures::set16(t[fixtures::tag("OS/2")], 62, 0x0001);  // fsSelection ITALIC
  fixtures::set16(t[fixtures::tag("OS/2")], 4, 300);      // usWeightClass
  auto bytes = fixtures::build_sfnt(t);
  auto f = make(bytes);
  EXPECT_TRUE(f->italic);
  EXPECT_EQ(f->weight, 300.0f);
  // Same bytes, but the record now describes an instance: its weight of 700 wins over the 300 in
  // OS/2.
  FaceInfo instance = read_face_records(sfnt::Bytes(bytes)).at(0);
  instance.weight = 700;
  instance.coords = {{fixtures::tag("wght"), 700}};
  auto g = make(bytes, instance);
  EXPECT_EQ(g->weight, 700.0f);
  EXPECT_GT(g->id, f->id);
}

TEST(Face, BytesThatDoNotParse) {
  FaceInfo info;
  info.family = "X";
  fixtures::Bytes junk(64, 0x41);
  EXPECT_FALSE(Face::make(FontData::shared(junk), 0, info, std::nullopt));
  auto good = fixtures::renamed_font("Y", "Regular");
  EXPECT_FALSE(Face::make(FontData::shared(good), 1, info, std::nullopt));  // no face 1
  auto names = fixtures::names_only_font({{1, "Names"}});  // no glyphs at all
  EXPECT_FALSE(Face::make(FontData::shared(names), 0, info, std::nullopt));
}

}  // namespace
}  // namespace tindrel_text::fontdb
