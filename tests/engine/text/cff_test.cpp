#include "engine/text/fontdb/cff.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.hpp"

namespace tindrel_text::fontdb::cff {
namespace {

using Vec = fixtures::Bytes;

Vec index(const std::vector<Vec>& items) {
  Vec out;
  fixtures::put16(out, std::uint32_t(items.size()));
  if (items.empty()) return out;
  out.push_back(2);  // offset size
  std::uint32_t at = 1;
  fixtures::put16(out, at);
  for (const auto& it : items) fixtures::put16(out, at += std::uint32_t(it.size()));
  for (const auto& it : items) out.insert(out.end(), it.begin(), it.end());
  return out;
}

Vec int5(std::int32_t v) {  // a DICT integer of fixed size
  Vec out{29};
  fixtures::put32(out, std::uint32_t(v));
  return out;
}

Vec cat(std::initializer_list<Vec> parts) {
  Vec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A bare CFF font of `glyphs` charstrings with the charset bytes given; `ros` adds the ROS entry
// (SIDs 391 and 392 for "Adobe" and `ordering`, supplement 6).
Vec font(const Vec& charset, std::size_t glyphs, bool ros = true, const char* ordering = "Japan1") {
  auto top = [&](std::int32_t charset_at, std::int32_t charstrings_at) {
    Vec d;
    if (ros) d = cat({int5(391), int5(392), {145, 12, 30}});
    return cat({d, int5(charset_at), {15}, int5(charstrings_at), {17}});
  };
  const Vec head{1, 0, 4, 1};
  const Vec names = index({{'T', 'e', 's', 't'}});
  const Vec strings = index({{'A', 'd', 'o', 'b', 'e'}, Vec(ordering, ordering + std::strlen(ordering))});
  const Vec charstrings = index(std::vector<Vec>(glyphs, Vec{14}));
  const std::size_t charstrings_at = head.size() + names.size() + index({top(0, 0)}).size() + strings.size() + 2;
  const std::size_t charset_at = charstrings_at + charstrings.size();  // last, so that a cut charset ends the data
  return cat({head, names, index({top(std::int32_t(charset_at), std::int32_t(charstrings_at))}), strings, {0, 0},
              charstrings, charset});
}

TEST(Cff, CollectionOfACidKeyedFont) {
  const Vec f = font({0, 0x0C, 0xD4, 0x0E, 0x8A}, 3);
  const auto parsed = parse(f);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::string(parsed->name.begin(), parsed->name.end()), "Test");
  const auto ros = read_ros(*parsed);
  ASSERT_TRUE(ros);
  EXPECT_EQ(ros->registry, "Adobe");
  EXPECT_EQ(ros->ordering, "Japan1");
  EXPECT_EQ(ros->supplement, 6);
  EXPECT_EQ(glyph_count(*parsed), 3u);
  EXPECT_EQ(custom_string(*parsed, 390), std::nullopt);  // a standard string
  EXPECT_EQ(custom_string(*parsed, 393), std::nullopt);  // past the INDEX

  const Vec name_keyed_font = font({0, 0, 1}, 2, false);  // the parse reads from the bytes: they must outlive it
  const auto name_keyed = parse(name_keyed_font);
  ASSERT_TRUE(name_keyed);
  EXPECT_FALSE(read_ros(*name_keyed));
}

TEST(Cff, CharsetFormats) {
  struct Case {
    Vec charset;
    std::size_t glyphs, max;
    std::optional<std::vector<std::uint16_t>> cids;
  };
  const std::vector<Case> cases = {
      {{0, 0x0C, 0xD4, 0x0E, 0x8A}, 3, 100, std::vector<std::uint16_t>{0, 3284, 3722}},
      {{1, 0x0C, 0xD4, 1, 0x0A, 0x13, 0}, 4, 100, std::vector<std::uint16_t>{0, 3284, 3285, 2579}},
      {{2, 0x0C, 0xD4, 0x01, 0x00}, 300, 5, std::vector<std::uint16_t>{0, 3284, 3285, 3286, 3287}},  // capped
      {{2, 0xFF, 0xFF, 0, 1}, 3, 100, std::nullopt},                                           // past CID 65535
      {{0, 0x0C}, 3, 100, std::nullopt},                                                       // cut
      {{3, 0, 0}, 2, 100, std::nullopt},                                                       // unknown format
  };
  for (const auto& c : cases) {
    const Vec f = font(c.charset, c.glyphs);
    const auto parsed = parse(f);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(read_charset(*parsed, c.max), c.cids) << int(c.charset[0]) << " " << c.glyphs;
  }
}

TEST(Cff, DictOperandsAndDamagedFonts) {
  // Every integer form, a real, and a two-byte operator.
  const Vec dict{139, 247, 0, 251, 0, 28, 0x80, 0x00, 29, 0, 1, 0, 0, 30, 0x1A, 0x5C, 0x3F, 12, 30, 30, 0xA5, 0xFF, 5};
  const auto entries = read_dict(dict);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].op, kRos);
  EXPECT_EQ(entries[0].operands, (std::vector<double>{0, 108, -108, -32768, 65536, 1.5e-3}));
  EXPECT_EQ(entries[1].op, 5);
  EXPECT_EQ(entries[1].operands, (std::vector<double>{0.5}));
  EXPECT_EQ(read_dict(Vec{139, 255, 139, 1}).size(), 0u);  // a reserved byte ends the DICT
  EXPECT_EQ(read_dict(Vec(60, 139)).size(), 0u);           // more operands than a DICT may hold

  // Every cut of a font reads without a read outside it.
  const Vec f = font({1, 0x0C, 0xD4, 1}, 3);
  for (std::size_t n = 0; n < f.size(); ++n) {
    const Vec cut(f.begin(), f.begin() + std::ptrdiff_t(n));
    if (const auto parsed = parse(cut)) {
      (void)read_ros(*parsed);
      (void)read_charset(*parsed, 65536);
    }
  }
  EXPECT_FALSE(parse(Vec{2, 0, 4, 1, 0, 0}));  // another major version
  Vec bad = f;
  bad[6] = 9;  // the Name INDEX's offset size
  EXPECT_FALSE(parse(bad));
}

}  // namespace
}  // namespace tindrel_text::fontdb::cff
