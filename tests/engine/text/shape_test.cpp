/*
 * Checks text shaping at three levels: the OpenType feature list derived from a style, the
 * arithmetic of vertical adjustments, and the glyph items that come out of shape_runs. Most
 * shaping tests go through shape_text, which shapes a string as one style run; tests about run
 * boundaries, direction or context call shape_runs themselves. Expected values come from
 * hand-computed numbers, from HarfBuzz's command line, or from shaping an equivalent text. One
 * font database serves the whole program, so its shaping cache carries over from test to test.
 * Tests that need an installed font skip themselves when it is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/text/layout/shape.hpp"
#include "engine/text/layout/utf8.hpp"
#include "engine/text/fontdb/database.hpp"
#include "engine/text/fontdb/lookup.hpp"

namespace {

using namespace tindrel_text;
using shape::FeatureSwitches;
using tindrel_doc::CharStyle;

// The static local is built on the first call, so system fonts are loaded once and the returned
// reference stays valid for later tests.
fontdb::FontDatabase& db() {
  static auto d = [] {
    auto made = fontdb::FontDatabase::make();
    fontdb::ensure_system_fonts(*made);
    return made;
  }();
  return *d;
}

// Writes the features as "tag=value" in list order, so comparing the strings also checks the
// order. On the way it checks that each feature spans the whole text, from 0 to the largest 32-bit
// value. EXPECT is needed here because ASSERT works only in functions returning void.
std::string describe(const std::vector<shape::Feature>& fs) {
  std::string out;
  for (const auto& f : fs) {
    // hb_tag_to_string writes four characters and no terminator, which is why the string below is
    // built with an explicit length.
    char tag[5] = {};
    hb_tag_to_string(f.tag, tag);
    if (!out.empty()) out += ' ';
    out += std::string(tag, 4) + "=" + std::to_string(f.value);
    EXPECT_EQ(f.start, 0u);
    EXPECT_EQ(f.end, 4294967295u);
  }
  return out;
}

TEST(Features, ListFromSwitchesAndStyle) {
  // NaN compares false with any bound, and the table expects such a tracking to leave ligatures
  // alone.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The table fixes several rules. Tracking of -20 or 55 keeps ligatures, while -20.5 and 60 turn
  // liga and clig off together unless the style asks for either one. Of several entries for the
  // same feature the last decides: "tnum" followed by "-tnum" yields nothing. Entries that are not
  // four-letter tags are ignored. The output order is fixed and does not follow the style's order,
  // and a feature left at its default is not listed.
  struct Case {
    std::vector<std::string> features;
    double tracking;
    // Unset and zero differ: unset kerning adds no kern entry, while 0.0 gives kern=0 and also
    // turns apkn off when proportional metrics are on.
    std::optional<double> kerning;
    bool all_caps, proportional;
    const char* expected;
  } cases[] = {
      {{}, 0, {}, false, false, ""},
      {{}, 0, {}, true, false, "case=1"},
      {{"-liga"}, 0, {}, false, false, "liga=0 clig=0"},
      {{"+dlig"}, 0, {}, false, false, "dlig=1"},
      {{"+ligat", "-lig", "onum2"}, 0, {}, false, false, ""},
      {{}, 60, {}, false, false, "liga=0 clig=0"},
      {{"liga"}, 60, {}, false, false, ""},
      {{"+clig"}, 60, {}, false, false, ""},
      {{"liga", "-clig"}, 60, {}, false, false, "liga=0 clig=0"},
      {{}, -20, {}, false, false, ""},
      {{}, 55, {}, false, false, ""},
      {{}, -20.5, {}, false, false, "liga=0 clig=0"},
      {{}, nan, {}, false, false, ""},
      {{}, 0, 0.0, false, false, "kern=0"},
      {{}, 0, 0.0, false, true, "kern=0 palt=1 apkn=0"},
      {{}, 0, {}, false, true, "palt=1 apkn=1"},
      {{"tnum", "-calt", "smcp", "+frac", "-tnum"}, 0, {}, false, false, "calt=0 smcp=1 frac=1"},
      {{"+swsh", "-swsh", "swsh"}, 0, {}, false, false, "swsh=1"},
      {{"swsh", "ordn", "tnum", "onum", "frac", "smcp", "dlig"}, 0, {}, true, false,
       "case=1 dlig=1 smcp=1 frac=1 onum=1 tnum=1 ordn=1 swsh=1"},
      {{"case", "-kern", "clig", "zero"}, 0, {}, false, false, ""},
  };
  for (const auto& c : cases) {
    CharStyle st;
    st.features = c.features;
    st.tracking = c.tracking;
    st.kerning = c.kerning;
    st.all_caps = c.all_caps;
    st.proportionalMetrics = c.proportional;
    EXPECT_EQ(describe(shape::feature_list(FeatureSwitches{}, st)), c.expected) << c.expected;
  }
  // Off by switch; a style entry turns it back on. Vertical text gets "vert" and never "palt".
  FeatureSwitches off;
  off.ligatures = off.contextual_alternates = false;
  CharStyle st;
  EXPECT_EQ(describe(shape::feature_list(off, st)), "liga=0 clig=0 calt=0");
  st.features = {"liga", "+calt"};
  EXPECT_EQ(describe(shape::feature_list(off, st)), "");
  FeatureSwitches vertical;
  vertical.vertical = true;
  st = CharStyle{};
  st.proportionalMetrics = true;
  // A style entry cannot remove vert, since vertical glyph forms follow from the direction of the
  // text.
  st.features = {"-vert"};
  EXPECT_EQ(describe(shape::feature_list(vertical, st)), "vert=1");
}

TEST(Features, VerticalList) {
  FeatureSwitches v;
  v.vertical = true;
  CharStyle st;
  st.proportionalMetrics = true;
  // Proportional metrics stay on throughout this test. With both flags false, vpal disappears and
  // the two kerning features are written as explicit zeros; zero kerning does the same to vkrn and
  // vapk but keeps vpal.
  EXPECT_EQ(describe(shape::vertical_feature_list(v, st, true, true)), "vert=1 vpal=1 vkrn=1 vapk=1");
  EXPECT_EQ(describe(shape::vertical_feature_list(v, st, false, false)), "vert=1 vkrn=0 vapk=0");
  st.kerning = 0.0;
  EXPECT_EQ(describe(shape::vertical_feature_list(v, st, true, true)), "kern=0 vert=1 vpal=1 vkrn=0 vapk=0");
}

TEST(Features, VerticalAdjustments) {
  // Builds a glyph run without a font. The two lists are parallel, so p needs at least one entry
  // per id.
  auto run = [](std::vector<std::uint32_t> ids, std::vector<std::array<int, 3>> p) {
    shape::GlyphRun r;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      hb_glyph_info_t info{};
      info.codepoint = ids[i];
      hb_glyph_position_t pos{};
      pos.y_advance = p[i][0], pos.x_offset = p[i][1], pos.y_offset = p[i][2];
      r.info.push_back(info), r.pos.push_back(pos);
    }
    return r;
  };
  // (y advance, x offset, y offset) in font units.
  auto a = run({5, 6, 7}, {{-800, 10, -100}, {-1000, 0, 0}, {-1000, 0, 0}});
  auto b = run({5, 6, 7}, {{-1000, 0, 0}, {-1000, 0, 0}, {-1000, 0, 0}});
  auto c = run({5, 6, 7}, {{-1000, 0, 0}, {-1000, 0, 0}, {-900, 0, 0}});
  auto adj = shape::vertical_adjustments(a, b, c, 0.01, 1.0, 2.0);
  ASSERT_EQ(adj.size(), 3u);
  // The first glyph's advance differs by -800 - (-1000) = 200 units between the first two runs;
  // times 0.01 and the vertical factor 2, with the sign turned, that is -4. The y offset follows
  // the same path: -100 becomes 2. The x offset keeps its sign and uses the factor 1: 10 becomes
  // 0.1.
  EXPECT_DOUBLE_EQ(adj[0].advance, -4.0);
  EXPECT_DOUBLE_EQ(adj[0].x_offset, 0.1);
  EXPECT_DOUBLE_EQ(adj[0].y_offset, 2.0);
  // Kind 0 marks a difference between the first two runs, kind 1 a glyph where only the third run
  // differs, and kind 2 no change.
  EXPECT_EQ(adj[0].kind, 0);
  EXPECT_EQ(adj[1].kind, 2);
  EXPECT_EQ(adj[2].kind, 1);
  EXPECT_DOUBLE_EQ(adj[2].advance, 0);
  // Shapings that disagree on glyphs give no adjustment.
  auto other = run({5, 9, 7}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  // One differing glyph id voids the result for the whole run, including the first glyph, whose
  // advances differ too.
  for (const auto& v : shape::vertical_adjustments(a, other, c, 0.01, 1, 1)) EXPECT_EQ(v.kind, 2);
}

// One glyph as hb-shape prints it, with the advance in font units.
struct Glyph {
  std::uint32_t id, cluster;
  int advance;
};

// HarfBuzz's own command line on the same font file with the same features.
std::vector<Glyph> hb_shape_oracle(const std::string& font, const std::string& features, const std::string& text) {
  // Glyph names are switched off so that ids print as numbers, which the parser below needs. Error
  // output is discarded, so a failed command shows up as an empty list.
  std::string cmd = "hb-shape --no-glyph-names --features='" + features + "' '" + font + "' '" + text + "' 2>/dev/null";
  std::vector<Glyph> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string s;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) s.append(buf, n);
  pclose(p);
  // Without the opening bracket there is nothing to parse, as when the shell could not find
  // hb-shape: popen itself still succeeds then.
  if (s.size() < 2 || s[0] != '[') return out;
  std::size_t i = 1;
  while (i < s.size() && s[i] != ']') {
    Glyph g{};
    // The number parsers stop at the first character that is not a digit, so no substring end is
    // needed. For "[5=0+600|7=1+550]" the loop yields {5, 0, 600} and {7, 1, 550}; anything after
    // the advance, such as "@10,0", is skipped up to the next bar or bracket.
    g.id = std::uint32_t(std::stoul(s.substr(i)));
    i = s.find('=', i) + 1;
    g.cluster = std::uint32_t(std::stoul(s.substr(i)));
    i = s.find('+', i) + 1;
    g.advance = std::stoi(s.substr(i));
    out.push_back(g);
    while (i < s.size() && s[i] != '|' && s[i] != ']') ++i;
    // If the output ends without a bracket, i equals the size here; reading that position gives a
    // null character and the loop ends.
    if (s[i] == '|') ++i;
  }
  return out;
}

fontdb::FaceRef inter() {
  // A face coming back does not prove that Inter was found, so the family is compared as well.
  // Index 0 is required because the command line test writes the font data to a file and names no
  // face index to hb-shape.
  auto f = fontdb::face_data_for_style(db(), "Inter", "Regular", std::nullopt);
  return f && f->family == "Inter" && f->index == 0 ? f : nullptr;
}

std::vector<shape::ShapedItem> shape_text(const std::string& text, const CharStyle& st,
                                          const FeatureSwitches& sw = {}) {
  // The run covers all bytes of the text. No direction list is passed; the right-to-left tests
  // pass one with a 1 for each byte.
  std::vector<shape::StyleRun> runs{{0, text.size(), st, std::nullopt}};
  std::vector<shape::ShapedItem> out;
  shape::shape_runs(db(), text, 0, text.size(), runs, sw, {}, out);
  return out;
}

TEST(Shaping, MatchesHarfBuzzCommandLine) {
  auto face = inter();
  if (!face) GTEST_SKIP() << "Inter is not installed";
  // The same font bytes the engine shapes with, as a file for the command line.
  const std::string font_file = ::testing::TempDir() + "shape_oracle_font.otf";
  {
    FILE* f = std::fopen(font_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    auto bytes = face->data.bytes();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The text is ASCII, so cluster numbers agree whether they are counted in bytes or in
  // characters.
  const std::string text = "office 1/2 10:45 -> A-B";
  CharStyle base;
  base.font_family = "Inter";
  base.size = 10;
  FeatureSwitches fractions;
  fractions.fractions = true;
  // The oracle string spells out what the engine is expected to derive from the style and
  // switches: "-liga" must also drop clig, and tracking of 60 must switch off both.
  struct Case {
    std::vector<std::string> features;
    FeatureSwitches switches;
    double tracking;
    const char* oracle;
  } cases[] = {
      {{}, {}, 0, ""},
      {{"tnum"}, {}, 0, "tnum"},
      {{}, fractions, 0, "frac"},
      {{"-calt"}, {}, 0, "calt=0"},
      {{"+dlig", "-liga"}, {}, 0, "liga=0,clig=0,dlig"},
      {{}, {}, 60, "liga=0,clig=0"},
  };
  for (const auto& c : cases) {
    CharStyle st = base;
    st.features = c.features;
    st.tracking = c.tracking;
    auto ours = shape_text(text, st, c.switches);
    auto theirs = hb_shape_oracle(font_file, c.oracle, text);
    ASSERT_FALSE(theirs.empty()) << "hb-shape gave no output";
    ASSERT_EQ(ours.size(), theirs.size()) << c.oracle;
    // Advances are compared in points. Tracking is in thousandths of the size, so 60 at size 10
    // adds 0.6 to each glyph.
    const double s = 10 / face->upem, track = 10 * c.tracking / 1000;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].glyph, theirs[i].id) << c.oracle << " glyph " << i;
      EXPECT_EQ(ours[i].cluster_start, theirs[i].cluster) << c.oracle << " glyph " << i;
      EXPECT_NEAR(ours[i].advance, theirs[i].advance * s + track, 1e-9) << c.oracle << " glyph " << i;
    }
  }
}

TEST(Shaping, AllCapsUsesFullUpperCaseMapping) {
  if (!inter()) GTEST_SKIP() << "Inter is not installed";
  CharStyle st;
  st.font_family = "Inter";
  st.all_caps = true;
  // ß becomes SS and ǰ becomes J with a combining caron; both glyphs of each point at the source.
  const std::string text = "stra\u00dfe \u01f0";
  auto caps = shape_text(text, st);
  CharStyle plain = st;
  plain.all_caps = false;
  plain.features = {"case"};
  auto expected = shape_text("STRASSE J\u030c", plain);
  ASSERT_EQ(caps.size(), expected.size());
  // Only glyphs are compared, because the spelled-out text has different byte offsets.
  for (std::size_t i = 0; i < caps.size(); ++i) EXPECT_EQ(caps[i].glyph, expected[i].glyph) << i;
  // ß takes bytes 4 and 5 of the source and ǰ starts at byte 8, after the e and the space. The
  // capitals have one glyph more up to there, yet J is also item 8 because ß has two bytes.
  EXPECT_EQ(caps[4].cluster_start, 4u);
  EXPECT_EQ(caps[5].cluster_start, 4u);
  EXPECT_EQ(caps[4].cluster_length, 2u);
  EXPECT_EQ(caps[8].cluster_start, 8u);
  EXPECT_EQ(caps[9].cluster_start, 8u);
}

TEST(Shaping, TrackingAfterClustersAndSoftHyphen) {
  if (!inter()) GTEST_SKIP() << "Inter is not installed";
  CharStyle st;
  st.font_family = "Inter";
  st.size = 10;
  st.rotation = 15;
  const std::string text = "x\u0301a\u00adb";
  auto with = shape_text(text, st);
  // At size 10, tracking of 100 adds 100 / 1000 * 10 = 1 point to each cluster.
  st.tracking = 100;
  auto tracked = shape_text(text, st);
  ASSERT_EQ(with.size(), tracked.size());
  ASSERT_GE(with.size(), 4u);
  // The accent shares the x's cluster: the extra point goes after the accent only.
  EXPECT_EQ(tracked[0].cluster_start, tracked[1].cluster_start);
  EXPECT_DOUBLE_EQ(tracked[0].advance, with[0].advance);
  EXPECT_DOUBLE_EQ(tracked[1].advance, with[1].advance + 1);
  EXPECT_DOUBLE_EQ(tracked[2].advance, with[2].advance + 1);
  for (const auto& it : tracked) {
    // The soft hyphen must stay at zero width, so it gets no tracking either.
    if (it.character == 0xAD) {
      EXPECT_EQ(it.advance, 0);
    }
    EXPECT_EQ(it.rotation, 15);
    EXPECT_FALSE(it.proportional);
    EXPECT_EQ(it.vertical.kind, 2);
  }
}

// The hyphen after a letter is a glyph of its own: none of the letter's proportional metrics or
// vertical change.
TEST(Shaping, HyphenGlyphDropsTheLettersAdjustments) {
  if (!inter()) GTEST_SKIP() << "Inter is not installed";
  CharStyle st;
  st.font_family = "Inter";
  st.size = 10;
  auto items = shape_text("ab", st);
  ASSERT_EQ(items.size(), 2u);
  auto letter = items[0];
  // These fields get values that differ from what the hyphen should have, so that anything merely
  // copied from the letter would show.
  letter.proportional = true;
  letter.vertical = {1.5, 0.25, -0.5, 0};
  letter.x_offset = 3;
  letter.inline_kind = 1;
  const auto h = shape::hyphen_glyph(letter);
  EXPECT_FALSE(h.proportional);
  EXPECT_EQ(h.vertical.kind, 2);
  EXPECT_EQ(h.vertical.advance, 0);
  EXPECT_EQ(h.vertical.y_offset, 0);
  EXPECT_EQ(h.inline_kind, 2);
  EXPECT_EQ(h.x_offset, 0);
  EXPECT_EQ(h.character, U'-');
  // The hyphen stands for no typed text: its cluster is empty and sits right after the letter, at
  // byte 1 here.
  EXPECT_EQ(h.cluster_start, letter.cluster_start + letter.cluster_length);
  EXPECT_EQ(h.cluster_length, 0u);
  EXPECT_GT(h.advance, 0);
}

TEST(Shaping, ProportionalMetricsWithoutPaltChangeNothing) {
  if (!inter()) GTEST_SKIP() << "Inter is not installed";
  CharStyle st;
  st.font_family = "Inter";
  const std::string text = "Tokyo AV";
  auto plain = shape_text(text, st);
  // This adds palt=1 and apkn=1 to the feature list, but with this font neither the advances nor
  // the proportional flag of the items may change.
  st.proportionalMetrics = true;
  auto prop = shape_text(text, st);
  ASSERT_EQ(plain.size(), prop.size());
  for (std::size_t i = 0; i < prop.size(); ++i) {
    EXPECT_FALSE(prop[i].proportional);
    EXPECT_DOUBLE_EQ(prop[i].advance, plain[i].advance);
  }
}

}  // namespace

namespace {

// Arabic letters join across a style change: each run is shaped with its neighbours as context,
// so the split word gets the same joining forms as the whole one.
TEST(Shaping, RunsJoinAcrossAStyleChange) {
  CharStyle st;
  st.font_family = "DejaVu Sans";
  st.size = 12;
  const auto face = fontdb::face_data_for_style(db(), st.font_family, "Book", std::nullopt);
  if (!face || face->family != "DejaVu Sans") GTEST_SKIP() << "DejaVu Sans is not installed";
  // The style name is taken from the face found, so all runs ask for exactly that face.
  st.font_style = face->style;
  // Nine letters on each side of the middle run: more than the shaper looks at.
  const std::string head = "سلامسلامس", mid = "لم", tail = "سلامسلامس";
  const std::string text = head + mid + tail;
  const std::vector<std::uint8_t> rtl(text.size(), 1);
  CharStyle red = st;
  // The colour does not affect glyphs, but it keeps the middle run from being merged with its
  // neighbours, which would make the comparison trivial.
  red.fill = tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), std::nullopt, 1.0f};
  auto glyphs = [&](std::vector<shape::StyleRun> runs) {
    std::vector<shape::ShapedItem> out;
    shape::shape_runs(db(), text, 0, text.size(), runs, FeatureSwitches{}, rtl, out);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ids;
    for (const auto& g : out) ids.emplace_back(g.cluster_start, g.glyph);
    // Sorting by cluster and then glyph makes the comparison independent of the order in which the
    // runs deliver their items.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  const auto whole = glyphs({{0, text.size(), st, std::nullopt}});
  const std::size_t a = head.size(), b = a + mid.size();
  // Each letter takes two bytes, so the runs meet at bytes 18 and 22. No lam-alef pair lies across
  // either boundary; such a ligature could not form between runs shaped apart.
  const auto split = glyphs({{0, a, st, std::nullopt}, {a, b, red, std::nullopt}, {b, text.size(), st, std::nullopt}});
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(split, whole);
}

}  // namespace

namespace {

// Effective sizes and lifts: synthesized small capitals, superscript and subscript, with the
// clusters still pointing at the typed characters.
TEST(Shaping, SmallCapsAndScriptPositionsScaleTheGlyphs) {
  auto face = inter();
  if (!face) GTEST_SKIP() << "Inter is not installed";
  const double unit = 1 / face->upem;
  CharStyle st;
  st.font_family = "Inter";
  st.size = 10;
  st.baseline_shift = 1;
  CharStyle small = st;
  // The value is a percentage of the size: typed lower case is drawn as capitals at 10 * 70 / 100
  // = 7, while the typed capital T keeps 10.
  small.small_caps = 70;
  auto items = shape_text("Table", small);
  auto caps = shape_text("ABLE", st);
  ASSERT_EQ(items.size(), 5u);
  ASSERT_EQ(caps.size(), 4u);
  EXPECT_NEAR(items[0].x_scale, 10 * unit, 1e-12);
  for (std::size_t i = 1; i < 5; ++i) {
    // The reference text leaves out the T, hence the shift by one.
    EXPECT_EQ(items[i].glyph, caps[i - 1].glyph) << i;
    EXPECT_NEAR(items[i].x_scale, 7 * unit, 1e-12) << i;
    EXPECT_EQ(items[i].cluster_start, i);
  }
  struct Case {
    tindrel_doc::CharPosition position;
    double scale, baseline;
  } cases[] = {
      {tindrel_doc::char_position::Normal{}, 10, 1},
      {tindrel_doc::char_position::Superscript{{60, 33}}, 6, 1 + 3.3},
      {tindrel_doc::char_position::Subscript{{60, 33}}, 6, 1 - 3.3},
  };
  for (const auto& c : cases) {
    CharStyle s = st;
    s.position = c.position;
    auto out = shape_text("x2", s);
    ASSERT_EQ(out.size(), 2u);
    for (const auto& it : out) {
      EXPECT_NEAR(it.x_scale, c.scale * unit, 1e-12) << c.scale;
      EXPECT_NEAR(it.baseline_offset, c.baseline, 1e-12) << c.baseline;
      EXPECT_NEAR(it.ascent, face->ascender * 10 * unit, 1e-9);  // metrics stay those of the size
    }
  }
}

TEST(Shaping, DigitsRightToLeftOrderAndEqualRunsMerging) {
  if (!inter()) GTEST_SKIP() << "Inter is not installed";
  CharStyle st;
  st.font_family = "Inter";
  st.size = 10;
  // Hindi digits are shaped from the ASCII ones typed; the clusters stay on the typed bytes.
  CharStyle hindi = st;
  hindi.digits = 2;  // hindi
  auto digits = shape_text("2024", hindi);
  auto direct = shape_text("\u0662\u0660\u0662\u0664", st);
  ASSERT_EQ(digits.size(), 4u);
  ASSERT_EQ(direct.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(digits[i].glyph, direct[i].glyph) << i;
    EXPECT_EQ(digits[i].cluster_start, i);
    // The character also stays the typed ASCII digit, although the glyph is that of the Hindi one.
    EXPECT_EQ(digits[i].character, char32_t("2024"[i]));
  }
  // A right-to-left range comes back in logical order.
  {
    const std::string text = "abc";
    std::vector<shape::StyleRun> runs{{0, text.size(), st, std::nullopt}};
    const std::vector<std::uint8_t> rtl(text.size(), 1);
    std::vector<shape::ShapedItem> out;
    shape::shape_runs(db(), text, 0, text.size(), runs, FeatureSwitches{}, rtl, out);
    ASSERT_EQ(out.size(), 3u);
    // HarfBuzz returns right-to-left glyphs in visual order, last cluster first, so shape_runs has
    // to turn them round.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i].cluster_start, i);
  }
  // Equal neighbouring runs shape as one (the ligature across the split forms, each item keeps
  // its own run index); a different fill keeps them apart.
  const std::string text = "office";
  auto shape_split = [&](const CharStyle& second) {
    // The split at byte 2 falls between the two letters f, inside a possible ligature.
    std::vector<shape::StyleRun> runs{{0, 2, st, std::nullopt}, {2, text.size(), second, std::nullopt}};
    std::vector<shape::ShapedItem> out;
    shape::shape_runs(db(), text, 0, text.size(), runs, FeatureSwitches{}, {}, out);
    return out;
  };
  auto whole = shape_text(text, st);
  auto split = shape_split(st);
  ASSERT_EQ(split.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(split[i].glyph, whole[i].glyph) << i;
    // The run index follows the item's first byte, so a ligature starting at byte 1 belongs to run
    // 0 even though it reaches into run 1.
    EXPECT_EQ(split[i].style_run, split[i].cluster_start < 2 ? 0u : 1u) << i;
  }
  CharStyle red = st;
  red.fill = tindrel_color::SolidPaint{tindrel_color::Color::rgb(1, 0, 0), std::nullopt, 1.0f};
  auto apart = shape_split(red);
  // Whether the font forms a ligature here is not assumed: fewer glyphs than letters is the sign
  // that it did.
  if (whole.size() < text.size()) {
    EXPECT_GT(apart.size(), whole.size());  // the ligature cannot form
  }
  EXPECT_TRUE(std::any_of(apart.begin(), apart.end(), [](const auto& it) { return it.cluster_start == 2; }));
}

// A shaping done before comes from the database's cache: the same items, the features and the
// context in the key, and the cache emptied before it outgrows its limit.
TEST(Shaping, RepeatedShapingIsTheSameAndTheCacheStaysBounded) {
  if (!inter()) GTEST_SKIP() << "Inter is not installed";
  CharStyle st;
  st.font_family = "Inter";
  st.size = 10;
  // Advances and offsets are compared exactly, without a tolerance, because a repeated shaping
  // must reproduce the same numbers.
  auto same = [](const std::vector<shape::ShapedItem>& a, const std::vector<shape::ShapedItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].glyph != b[i].glyph || a[i].cluster_start != b[i].cluster_start ||
          a[i].cluster_length != b[i].cluster_length || a[i].advance != b[i].advance ||
          a[i].x_offset != b[i].x_offset || a[i].y_offset != b[i].y_offset || a[i].face != b[i].face)
        return false;
    return true;
  };
  const std::string text = "office AVA 1/2 Wave";
  const auto first = shape_text(text, st);
  // The cache may already hold entries from earlier tests, so its size is recorded here instead of
  // being compared with a fixed number.
  const std::size_t held = db().shape_cache.size;
  EXPECT_GT(held, 0u);
  EXPECT_TRUE(same(shape_text(text, st), first));
  EXPECT_EQ(db().shape_cache.size, held);  // a hit adds nothing
  // Features and the neighbouring text change the shaping and are part of the key.
  CharStyle tabular = st;
  tabular.features = {"tnum"};
  EXPECT_FALSE(same(shape_text(text, tabular), first));
  EXPECT_TRUE(same(shape_text(text, st), first));
  {
    std::vector<shape::StyleRun> runs{{0, text.size(), st, std::nullopt}};
    std::vector<shape::ShapedItem> tail;
    // Shaping starts at byte 2 with the two bytes before it as context; clusters still count from
    // the start of the whole text.
    shape::shape_runs(db(), text, 2, text.size(), runs, FeatureSwitches{}, {}, tail);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail[0].cluster_start, 2u);
  }
  // The size is applied after shaping: twice the size, twice the advances.
  CharStyle big = st;
  big.size = 20;
  const auto doubled = shape_text(text, big);
  ASSERT_EQ(doubled.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_DOUBLE_EQ(doubled[i].advance, 2 * first[i].advance) << i;
  // Many different lines: the cache never holds more than its limit and still answers rightly.
  std::string line;
  for (int i = 0; i < 2000; ++i) {
    line = "line " + std::to_string(i) + " of the text that fills the cache";
    shape_text(line, st);
    ASSERT_LE(db().shape_cache.size, fontdb::kShapeCacheLimit);
  }
  // With 2000 different lines shaped, fewer entries than that shows that the cache was emptied
  // along the way.
  EXPECT_LT(db().shape_cache.entries.size(), 2000u);
  // Whether or not this text is still held, the answer must equal the first one.
  EXPECT_TRUE(same(shape_text(text, st), first));
}

}  // namespace
