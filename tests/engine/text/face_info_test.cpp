/*
 * Checks how face records are read out of font files: the names and their lookup keys, the named
 * instances of variable fonts, and the limits that hold against damaged input. Small fonts are put
 * together in memory by the fixtures; infos() feeds a list of name records straight to face_infos,
 * while temp_file() writes bytes to disk for the functions that take a path. The later tests call
 * smaller steps directly, such as key normalising and record order, so a failure there points at
 * one step.
 */
#include "engine/text/fontdb/face_info.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/text/fontdb/names.hpp"
#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {

using fixtures::Name;
using StrPairs = std::vector<std::pair<std::string, std::string>>;
using Strs = std::vector<std::string>;

std::vector<FaceInfo> infos(const std::vector<Name>& names, std::optional<fixtures::Bytes> fvar = std::nullopt) {
  auto font = fixtures::names_only_font(names, fvar);
  return face_infos(sfnt::Bytes(font), 0);
}

std::filesystem::path temp_file(const std::string& name, const fixtures::Bytes& bytes) {
  auto dir = std::filesystem::temp_directory_path() / ("tl_text_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  fixtures::write_file(p, bytes);
  return p;
}

TEST(FaceInfos, TypographicNames) {
  // Names 16 and 17 win over 1 and 2 when present. The older pair is not lost: it stays as a
  // family and style key pair, so the face can still be found as Source Sans 3 Semibold, Regular.
  auto r = infos({{1, "Source Sans 3 Semibold"}, {2, "Regular"}, {16, "Source Sans 3"}, {17, "Semibold"}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].family, "Source Sans 3");
  EXPECT_EQ(r[0].style, "Semibold");
  EXPECT_EQ(r[0].names.family_keys, Strs{"sourcesans3"});
  EXPECT_EQ(r[0].names.style_keys, Strs{"semibold"});
  EXPECT_EQ(r[0].names.family_style_keys, (StrPairs{{"sourcesans3semibold", "regular"}}));
  EXPECT_FALSE(r[0].weight);
  EXPECT_TRUE(r[0].coords.empty());
}

TEST(FaceInfos, MissingNames) {
  // Without a family name there is no record at all, even though a full name exists; a missing
  // style, in contrast, becomes Regular in the case below.
  EXPECT_TRUE(infos({{2, "Bold"}, {4, "Whatever Bold"}}).empty());
  auto r = infos({{1, "Plain"}, {4, "Plain Full"}, {6, "Plain-PS"}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].style, "Regular");
  EXPECT_EQ(r[0].names.family_keys, Strs{"plain"});
  EXPECT_EQ(r[0].names.style_keys, Strs{"regular"});
  EXPECT_TRUE(r[0].names.family_style_keys.empty());  // no typographic family
  EXPECT_EQ(r[0].names.full_name_keys, Strs{"plainfull"});
  EXPECT_EQ(r[0].names.postscript_keys, Strs{"plainps"});
}

TEST(FaceInfos, LanguagesAndPreferredRecords) {
  // German first in the table, US English preferred; a Unicode-platform name has no language and
  // pairs only with a style without one; an empty record is skipped.
  auto r = infos({{1, "Schrift", 3, 1, 0x0407},
                  {1, "Letters", 3, 1, 0x0409},
                  {1, "Glyphs", 0, 3, 0},
                  {2, "Fett", 3, 1, 0x0407},
                  {2, "Bold", 3, 1, 0x0409},
                  {2, "", 0, 3, 0},
                  {16, "Letters"}});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].family, "Letters");
  EXPECT_EQ(r[0].style, "Bold");
  // The pairs join family and style of the same language, US English first. Glyphs makes no pair,
  // as its only partner is the empty record. Name 16 is in the list because no pairs are kept
  // without a typographic family.
  EXPECT_EQ(r[0].names.family_style_keys, (StrPairs{{"letters", "bold"}, {"schrift", "fett"}}));
  // Mac English ("en") is taken over other languages when there is no en-US record.
  auto m = infos({{1, "Deutsch", 3, 1, 0x0407}, {1, "MacName", 1, 0, 0}});
  EXPECT_EQ(m[0].family, "MacName");
}

TEST(FaceInfos, NamedInstances) {
  std::vector<fixtures::Axis> axes{{"wght", 100, 400, 900}, {"slnt", -10, 0, 0}};
  std::vector<fixtures::Instance> inst{{256, {400, 0}, std::nullopt},     // Regular: the default itself
                                       {257, {700, 0}, 260},              // Bold
                                       {258, {1200, 0}, std::nullopt},    // Heavy past the range
                                       {259, {400, -10}, std::nullopt},   // Slanted
                                       {999, {300, 0}, std::nullopt},     // no name: skipped
                                       {257, {800, 0}, std::nullopt}};    // Bold again: skipped
  auto r = infos({{1, "Vary"}, {2, "Regular"}, {256, "Regular"}, {257, "Bold"}, {258, "Heavy"}, {259, "Slanted"},
                  {260, "Vary-BoldPS"}},
                 fixtures::fvar_table(axes, inst, true));
  // Six instances give three records besides the default: the one at the default coordinates is
  // folded into the first record, and the nameless one and the second Bold are dropped.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(names_contain(r[0].names.postscript_keys, "varyregular"));
  EXPECT_EQ(r[1].style, "Bold");
  EXPECT_EQ(r[1].weight, 700.0f);
  EXPECT_FALSE(r[1].italic);
  // The first key is made from family and style, the second comes from name 260, which the
  // instance refers to.
  EXPECT_EQ(r[1].names.postscript_keys, (Strs{"varybold", "varyboldps"}));
  EXPECT_EQ(r[1].coords.size(), 2u);
  EXPECT_EQ(r[1].names.family_keys, Strs{"vary"});
  // 1200 is limited to 1000, not to the axis maximum of 900.
  EXPECT_EQ(r[2].weight, 1000.0f);
  EXPECT_EQ(r[3].style, "Slanted");
  EXPECT_TRUE(r[3].italic);  // slnt not 0
}

TEST(FaceInfos, TooManyAxesGivesDefaultOnly) {
  std::vector<fixtures::Axis> axes(65, {"wght", 100, 400, 900});
  std::vector<fixtures::Instance> inst{{256, std::vector<float>(65, 700), std::nullopt}};
  auto r = infos({{1, "Many"}, {256, "Bold"}}, fixtures::fvar_table(axes, inst, false));
  EXPECT_EQ(r.size(), 1u);
}

TEST(NameTable, OffsetsPastTheEndAreSkipped) {
  auto table = fixtures::name_table({{1, "Good"}, {2, "Bold"}});
  // The name table has a 6-byte header and 12-byte records with the string offset in the last two
  // bytes, so this is byte 28, in the second record.
  fixtures::set16(table, 6 + 12 * 1 + 10, 0xFFF0);  // the style's string offset points far outside
  auto recs = sfnt::name_records(sfnt::Bytes(table));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(sfnt::decode_name(recs[0]), "Good");
  // A count far beyond the records present and a storage offset past the end.
  fixtures::set16(table, 2, 0xFFFF);
  EXPECT_LE(sfnt::name_records(sfnt::Bytes(table)).size(), 2u);
  fixtures::set16(table, 4, 0xFFFF);
  EXPECT_TRUE(sfnt::name_records(sfnt::Bytes(table)).empty());
  fixtures::Bytes tiny{0, 0, 0};
  EXPECT_TRUE(sfnt::name_records(sfnt::Bytes(tiny)).empty());
  auto r = face_infos(sfnt::Bytes(table), std::nullopt);
  EXPECT_TRUE(r.empty());
}

TEST(ReadFontFile, CollectionLimitsAndBadOffsets) {
  auto face = fixtures::names_only_font({{1, "Member"}});
  // 1,000 faces declared, all at the one face; the 3rd offset points past the end.
  fixtures::Bytes ttc;
  fixtures::put32(ttc, fixtures::tag("ttcf"));
  fixtures::put32(ttc, 0x00010000);
  fixtures::put32(ttc, 1000);
  std::uint32_t at = 12 + 4 * 1000;
  for (int i = 0; i < 1000; ++i) fixtures::put32(ttc, i == 2 ? 0x7FFFFFF0u : at);
  // The member's table offsets are file positions: move them.
  auto member = face;
  for (int k = 0; k < 2; ++k) {
    // A directory entry takes 16 bytes after the 12-byte header, with the table's offset 8 bytes
    // in: positions 20 and 36 for the two tables. The member starts at 12 + 4 * 1000 = 4012, and
    // without that shift its offsets would point into the collection's own offset list.
    std::size_t p = 12 + 16 * k + 8;
    std::uint32_t off = fixtures::get32(member, p) + at;
    member[p] = std::uint8_t(off >> 24), member[p + 1] = std::uint8_t(off >> 16), member[p + 2] = std::uint8_t(off >> 8),
    member[p + 3] = std::uint8_t(off);
  }
  ttc.insert(ttc.end(), member.begin(), member.end());
  auto path = temp_file("many.ttc", ttc);
  auto r = read_font_file_faces(path, 256);
  // The limit of 256 applies to the faces tried, not to those that open: index 2 fails, which
  // leaves 255, and the last one keeps its place in the file as index 255.
  EXPECT_EQ(r.size(), 255u);
  EXPECT_EQ(r[0].family, "Member");
  EXPECT_EQ(r[254].index, 255u);

  // The two named steps: records per table-directory offset, and per face index of bytes in memory.
  const int fd = open_regular_file(path);
  ASSERT_GE(fd, 0);
  // Indices follow the position in the given list, so the failed second entry leaves a gap and the
  // third is still 2.
  const auto at_offsets = faces_at_offsets(fd, {at, 0x7FFFFFF0u, at}, 0);
  ::close(fd);
  ASSERT_EQ(at_offsets.size(), 2u);
  EXPECT_EQ(at_offsets[0].index, 0u);
  EXPECT_EQ(at_offsets[1].index, 2u);
  const sfnt::Bytes data(ttc);
  EXPECT_EQ(faces_of_font_data(data, 0, 5).size(), 4u);  // index 2 does not open
  const auto from_three = faces_of_font_data(data, 3, 5);
  // The range is half open: 3 and 4 are read, 5 is not, and 5 to 5 is empty.
  ASSERT_EQ(from_three.size(), 2u);
  EXPECT_EQ(from_three[0].index, 3u);
  EXPECT_TRUE(faces_of_font_data(data, 5, 5).empty());
}

TEST(ReadFontFile, HostileAndBrokenFiles) {
  // 2^32 - 1 faces declared in a 16-byte file.
  fixtures::Bytes huge;
  fixtures::put32(huge, fixtures::tag("ttcf"));
  fixtures::put32(huge, 0x00010000);
  fixtures::put32(huge, 0xFFFFFFFFu);
  fixtures::put32(huge, 0);
  EXPECT_TRUE(read_font_file_faces(temp_file("huge.ttc", huge), 256).empty());
  // After the 12-byte header 4 bytes remain, which hold one offset. The count has to follow the
  // size of the data, since 2^32 - 1 offsets would need about 16 GiB.
  EXPECT_EQ(sfnt::face_count(sfnt::Bytes(huge)), 1u);  // room for one offset only
  EXPECT_TRUE(read_face_records(sfnt::Bytes(huge)).empty());

  // No outline table: a bitmap-only font.
  fixtures::Tables t{{fixtures::tag("name"), fixtures::name_table({{1, "Bitmap"}})},
                     {fixtures::tag("EBDT"), fixtures::Bytes(8, 0)}};
  EXPECT_TRUE(read_font_file_faces(temp_file("bitmap.ttf", fixtures::build_sfnt(t)), 256).empty());

  // A real font cut short, a table directory claiming 65535 tables, an empty file, a missing file.
  auto real = fixtures::read_file(fixtures::kDejaVu);
  // 11 bytes is one short of the sfnt header. Half a font may still hold its directory and names,
  // so up to one record is accepted; what matters is that reading comes to an end without a crash.
  for (std::size_t len : {std::size_t(0), std::size_t(11), std::size_t(100), real.size() / 2}) {
    fixtures::Bytes cut(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(len));
    auto p = temp_file("cut.ttf", cut);
    EXPECT_NO_FATAL_FAILURE(read_font_file_faces(p, 256));
    EXPECT_TRUE(read_face_records(sfnt::Bytes(cut)).size() <= 1u);
  }
  auto many = real;
  // Bytes 4 and 5 hold the table count. A directory of 65535 entries would need 12 + 16 * 65535 =
  // 1048572 bytes, far more than the 4096 written.
  fixtures::set16(many, 4, 0xFFFF);
  EXPECT_TRUE(read_font_file_faces(temp_file("dir.ttf", fixtures::Bytes(many.begin(), many.begin() + 4096)), 256).empty());
  EXPECT_TRUE(read_font_file_faces("/nonexistent/font.ttf", 256).empty());

  auto whole = read_font_file_faces(fixtures::kDejaVu, 256);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].family, "DejaVu Sans");
  EXPECT_EQ(whole[0].style, "Book");
}

// The name index entries of one face, in the order the lookup meets them, and the exact key filter.
TEST(NameEntries, OrderAndKeyFilter) {
  FaceNames n;
  n.family_keys = {"sourcesans3", "sourcesans"};
  n.family_style_keys = {{"sourcesans3semibold", "regular"}};
  n.postscript_keys = {"sourcesans3semibold"};
  n.full_name_keys = {"sourcesans3semiboldfull"};
  // The order is family keys, family and style pairs, PostScript keys, full names. Entries 2 and 3
  // share one key and differ in what they carry: the first has the paired style key in extra, the
  // second the face's own style.
  const auto all = name_index_entries("Source Sans 3", "Semibold", n);
  ASSERT_EQ(all.size(), 5u);
  const char* keys[] = {"sourcesans3", "sourcesans", "sourcesans3semibold", "sourcesans3semibold", "sourcesans3semiboldfull"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(all[i].key, keys[i]) << i;
  EXPECT_FALSE(all[0].style);
  EXPECT_EQ(all[2].extra, std::optional<std::string>("regular"));
  EXPECT_EQ(all[3].style, std::optional<std::string>("Semibold"));
  EXPECT_FALSE(all[3].extra);
  EXPECT_TRUE(keep_if_key(all[1], "sourcesans"));
  EXPECT_FALSE(keep_if_key(all[1], "SourceSans"));  // byte for byte
  EXPECT_FALSE(keep_if_key(all[1], "sourcesans3"));
}

// Candidate Japanese faces: a "Mincho" family first (case-sensitive), else regular before bold,
// the rest in their order.
TEST(NameEntries, MinchoFirstOrder) {
  auto face = [](std::string family, std::string style) {
    FaceInfo f;
    f.family = std::move(family), f.style = std::move(style);
    return f;
  };
  std::vector<FaceInfo> list{face("Gothic A", "Bold"), face("Gothic B", "Regular"), face("mincho C", "Regular"),
                             face("Mincho D", "Bold"), face("Gothic E", "Regular"), face("Yu Mincho", "Regular")};
  std::stable_sort(list.begin(), list.end(), mincho_first_order);
  std::vector<std::string> order;
  for (const auto& f : list) order.push_back(f.family);
  // Yu Mincho comes before Mincho D since regular goes before bold among the Mincho families too.
  // The lower-case mincho C ranks as an ordinary regular face and keeps its place between Gothic B
  // and Gothic E, which needs a stable sort.
  EXPECT_EQ(order, (Strs{"Yu Mincho", "Mincho D", "Gothic B", "mincho C", "Gothic E", "Gothic A"}));
}

}  // namespace
}  // namespace tindrel_text::fontdb

namespace tindrel_text::fontdb {
namespace {

TEST(FaceInfo, InstanceCoordinatesAxisValuesAndRecordOrder) {
  // 16.16 values 1.0, -0.5, 700.25 and two stray bytes.
  const std::uint8_t coords[] = {0, 1, 0, 0, 0xFF, 0xFF, 0x80, 0, 0x02, 0xBC, 0x40, 0, 7, 7};
  // 0xFFFF8000 is -32768 / 65536 = -0.5 and 0x02BC4000 is 700 + 16384 / 65536 = 700.25. Four bytes
  // make a value and a rest of fewer is left out; the second argument caps the count.
  EXPECT_EQ(sfnt::instance_coordinates(coords, 64), (std::vector<float>{1.0f, -0.5f, 700.25f}));
  EXPECT_EQ(sfnt::instance_coordinates(coords, 2), (std::vector<float>{1.0f, -0.5f}));
  EXPECT_TRUE(sfnt::instance_coordinates(std::span(coords, 3), 64).empty());

  const std::uint32_t tags[] = {sfnt::make_tag("wght"), sfnt::make_tag("wdth"), sfnt::make_tag("ital")};
  const float values[] = {700, 87.5f};
  // Tags and values pair up by position, and ital is left out because the values end before it.
  // Starting at 1, wdth still gets 87.5 and not the first value.
  EXPECT_EQ(axis_values(tags, values, 0, 3), (AxisCoords{{tags[0], 700.0f}, {tags[1], 87.5f}}));
  EXPECT_EQ(axis_values(tags, values, 1, 2), (AxisCoords{{tags[1], 87.5f}}));

  FaceInfo base, bold, black;
  base.style = "Regular", bold.style = "Bold", black.style = "Black";
  auto styles = [](const std::vector<FaceInfo>& v) {
    Strs out;
    for (const auto& r : v) out.push_back(r.style);
    return out;
  };
  EXPECT_EQ(styles(face_and_instance_records(base, {bold, black})), (Strs{"Regular", "Bold", "Black"}));
  EXPECT_EQ(styles(face_and_instance_records(std::nullopt, {bold})), (Strs{"Bold"}));
  EXPECT_EQ(styles(face_and_instance_records(base, {})), (Strs{"Regular"}));
}

// Names gathered from two lists, first list first, and their keys in the same order.
TEST(NameKeys, RefsOfTwoListsAndTheirKeys) {
  using Views = std::vector<std::string_view>;
  const std::vector<LocalizedName> localized{{std::nullopt, "Noto Sans CJK JP"}, {"ja", "notosans-cjk-jp"}};
  const Strs primary{"Source Sans 3"};
  struct Case {
    Views refs, want;
  } cases[] = {
      {name_refs(primary, localized), Views{"Source Sans 3", "Noto Sans CJK JP", "notosans-cjk-jp"}},
      {name_refs({}, localized), Views{"Noto Sans CJK JP", "notosans-cjk-jp"}},
      {name_refs(primary, {}), Views{"Source Sans 3"}},
      {name_refs({}, {}), Views{}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.refs, c.want);
  // Two names that normalise alike give the key twice, and a name of dashes alone gives an empty
  // key, so keys and names stay one to one.
  EXPECT_EQ(normalize_names(localized), (Strs{"notosanscjkjp", "notosanscjkjp"}));
  EXPECT_EQ(normalize_names(Views{"--", "Sans\u00B2"}), (Strs{"", "sans\u00B2"}));
  EXPECT_EQ(primary_and_localized_keys("Source Sans 3", localized), (Strs{"sourcesans3", "notosanscjkjp", "notosanscjkjp"}));
  EXPECT_EQ(primary_and_localized_keys("Regular", {}), (Strs{"regular"}));
}

}  // namespace
}  // namespace tindrel_text::fontdb
