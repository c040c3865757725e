/*
 * Feeds hand-built font tables to the sfnt readers and checks both the values they return and the
 * input they refuse. The tests assemble tables word by word with the fixture helpers, and
 * base_table does the offset arithmetic for BASE data. Damaged copies are then made by cutting
 * bytes off or overwriting single words, so that counts, lengths and offsets no longer agree with
 * the data. A refused lookup shows as an empty result, a refused file as a face count of zero.
 */
#include "engine/text/fontdb/sfnt.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace tindrel_text::fontdb::sfnt {
namespace {

using Vec = fixtures::Bytes;
using fixtures::put16;
using fixtures::put32;

// One BASE axis: baseline tags, then scripts each with one coordinate per tag (format 1).
Vec base_table(const std::vector<const char*>& tags,
                 const std::vector<std::pair<const char*, std::vector<std::int16_t>>>& scripts) {
  Vec axis;
  // Both offsets count from the start of the axis: a 4-byte header, then a 2-byte tag count and 4
  // bytes per tag. Three tags put the script list at 4 + 2 + 12 = 18.
  std::uint32_t tag_list = 4, script_list = tag_list + 2 + 4 * static_cast<std::uint32_t>(tags.size());
  put16(axis, tag_list);
  put16(axis, script_list);
  put16(axis, static_cast<std::uint32_t>(tags.size()));
  for (const char* t : tags) put32(axis, (std::uint32_t(t[0]) << 24) | (std::uint32_t(t[1]) << 16) | (std::uint32_t(t[2]) << 8) | t[3]);
  Vec list, bodies;
  put16(list, static_cast<std::uint32_t>(scripts.size()));
  std::uint32_t body_at = 2 + 6 * static_cast<std::uint32_t>(scripts.size());
  for (const auto& [tag, values] : scripts) {
    put32(list, (std::uint32_t(tag[0]) << 24) | (std::uint32_t(tag[1]) << 16) | (std::uint32_t(tag[2]) << 8) | tag[3]);
    // Script offsets count from the start of the script list, so the size of bodies must be read
    // before this body is appended. Three scripts of three values each start at 20, 48 and 76.
    put16(list, body_at + static_cast<std::uint32_t>(bodies.size()));
    Vec body;
    put16(body, 6);  // base values right after the script header
    put16(body, 0);
    put16(body, 0);
    put16(body, 0);
    put16(body, static_cast<std::uint32_t>(values.size()));
    // Coordinate offsets count from the base values, past their 4-byte header and the offset
    // array. With three values they are 10, 14 and 18.
    for (std::size_t i = 0; i < values.size(); ++i) put16(body, 4 + 2 * static_cast<std::uint32_t>(values.size()) + 4 * static_cast<std::uint32_t>(i));
    for (auto v : values) {
      put16(body, 1);
      put16(body, static_cast<std::uint16_t>(v));
    }
    bodies.insert(bodies.end(), body.begin(), body.end());
  }
  axis.insert(axis.end(), list.begin(), list.end());
  axis.insert(axis.end(), bodies.begin(), bodies.end());
  Vec out;
  put16(out, 1);
  put16(out, 0);
  put16(out, 8);
  put16(out, 0);
  out.insert(out.end(), axis.begin(), axis.end());
  return out;
}

TEST(BaseTable, ScriptChoiceAndValues) {
  auto t = base_table({"icfb", "icft", "ideo"}, {{"latn", {10, 20, 30}}, {"kana", {-1, -2, -3}}, {"hani", {-120, 880, -120}}});
  // The hani values must win although latn and kana come first in the list; latn alone is accepted
  // further down.
  auto v = axis_baseline_values(Bytes(t), BaseAxis::Horizontal);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->at(make_tag("icfb")), -120);
  EXPECT_EQ(v->at(make_tag("icft")), 880);
  EXPECT_FALSE(axis_baseline_values(Bytes(t), BaseAxis::Vertical));  // no vertical axis
  auto latn = base_table({"ideo", "romn"}, {{"latn", {-100, 0}}});
  EXPECT_EQ(axis_baseline_values(Bytes(latn), BaseAxis::Horizontal)->at(make_tag("romn")), 0);
  // Fewer coordinates than tags: the walk stops with the shorter list.
  auto short_values = base_table({"ideo", "romn", "icfb"}, {{"hani", {-100}}});
  EXPECT_EQ(axis_baseline_values(Bytes(short_values), BaseAxis::Horizontal)->size(), 1u);
}

TEST(BaseTable, HostileOffsets) {
  auto t = base_table({"icfb", "icft"}, {{"hani", {-120, 880}}});
  // Every truncation and every corrupted 16-bit word reads within bounds.
  for (std::size_t len = 0; len < t.size(); ++len) {
    Vec cut(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(len));
    auto v = axis_baseline_values(Bytes(cut), BaseAxis::Horizontal);
    // A cut table may be refused or may still give values, but never more than its two tags.
    if (v) {
      EXPECT_LE(v->size(), 2u);
    }
  }
  for (std::size_t at = 0; at + 1 < t.size(); at += 2) {
    Vec bad = t;
    fixtures::set16(bad, at, 0xFFFF);
    axis_baseline_values(Bytes(bad), BaseAxis::Horizontal);
    fixtures::set16(bad, at, 0);
    axis_baseline_values(Bytes(bad), BaseAxis::Vertical);
  }
}

TEST(VerticalTables, MetricsAndOrigins) {
  Vec vhea(36, 0);
  fixtures::set16(vhea, 34, 2);
  Vec vmtx;
  put16(vmtx, 1000), put16(vmtx, 80), put16(vmtx, 900), put16(vmtx, 70), put16(vmtx, 60);
  auto m0 = vertical_metric(Bytes(vhea), Bytes(vmtx), 0);
  ASSERT_TRUE(m0);
  EXPECT_EQ(m0->advance, 1000);
  EXPECT_EQ(m0->top_side_bearing, 80);
  // Glyph 2 reuses the last long advance, 900, and takes its bearing from byte 2 * 4 = 8. Glyph 3
  // would need byte 10, where the table ends.
  auto m2 = vertical_metric(Bytes(vhea), Bytes(vmtx), 2);  // beyond the long metrics
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->advance, 900);
  EXPECT_EQ(m2->top_side_bearing, 60);
  EXPECT_FALSE(vertical_metric(Bytes(vhea), Bytes(vmtx), 3));  // its side bearing is missing
  EXPECT_FALSE(vertical_metric(Bytes(vhea.data(), 35), Bytes(vmtx), 0));
  // With 65535 long metrics claimed, glyph 70000 needs the last of them, far beyond these ten
  // bytes.
  fixtures::set16(vhea, 34, 0xFFFF);
  EXPECT_FALSE(vertical_metric(Bytes(vhea), Bytes(vmtx), 70000));

  Vec vorg;
  put16(vorg, 1), put16(vorg, 0), put16(vorg, 880), put16(vorg, 0xFFFF);  // count far past the records
  put16(vorg, 3), put16(vorg, 700), put16(vorg, 9), put16(vorg, 650);
  EXPECT_EQ(vert_origin_y(Bytes(vorg), 3), 700);
  EXPECT_EQ(vert_origin_y(Bytes(vorg), 9), 650);
  EXPECT_EQ(vert_origin_y(Bytes(vorg), 4), 880);
  // The header takes 8 bytes, so with 7 not even the default origin can be given.
  EXPECT_FALSE(vert_origin_y(Bytes(vorg.data(), 7), 3));
}

TEST(Directory, BoundsOfTablesAndFaces) {
  auto font = fixtures::names_only_font({{1, "Dir"}});
  EXPECT_EQ(face_count(Bytes(font)), 1u);
  EXPECT_TRUE(find_table(Bytes(font), 0, make_tag("name")));
  EXPECT_FALSE(find_table(Bytes(font), 1, make_tag("name")));
  EXPECT_FALSE(find_table(Bytes(font), 0, make_tag("cmap")));
  Vec lying = font;
  // The name table's length reaches past the end of the file.
  for (std::size_t k = 0; k < 2; ++k)
    if (fixtures::get32(lying, 12 + 16 * k) == make_tag("name")) {
      // This overwrites the high half of the 32-bit length in a 16-byte directory record, making
      // it about 2 GB.
      fixtures::set16(lying, 12 + 16 * k + 12, 0x7FFF);
    }
  EXPECT_FALSE(find_table(Bytes(lying), 0, make_tag("name")));
  Vec junk{'w', 'O', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(face_count(Bytes(junk)), 0u);
  // The value is signed 16.16 fixed point: -32768 / 65536 = -0.5.
  EXPECT_EQ(fixed_to_float(0xFFFF8000u), -0.5f);
  EXPECT_EQ(fixed_to_float(0x02BC0000u), 700.0f);
}

}  // namespace
}  // namespace tindrel_text::fontdb::sfnt
