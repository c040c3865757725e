#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/geom/path.hpp"
#include "engine/text/layout/bidi.hpp"
#include "engine/text/layout/layout.hpp"
#include "engine/text/layout/shape.hpp"
#include "tests/engine/text/database.hpp"

namespace {

using namespace tindrel_text;

using text_test::db;

// Space-free phrases: every break inside them comes from the word dictionaries.
struct Phrase {
  const char* script;
  const char* text;
};
constexpr Phrase kPhrases[] = {
    {"Thai", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29\u0e32\u0e23\u0e32"
             "\u0e0a\u0e01\u0e32\u0e23\u0e02\u0e2d\u0e07\u0e1b\u0e23\u0e30\u0e40\u0e17\u0e28\u0e44\u0e17\u0e22"},
    {"Lao", "\u0e9e\u0eb2\u0eaa\u0eb2\u0ea5\u0eb2\u0ea7\u0ec0\u0e9b\u0eb1\u0e99\u0e9e\u0eb2\u0eaa\u0eb2\u0e97\u0eb2"
            "\u0e87\u0e81\u0eb2\u0e99\u0e82\u0ead\u0e87\u0e9b\u0eb0\u0ec0\u0e97\u0e94\u0ea5\u0eb2\u0ea7"},
    {"Khmer", "\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a\u1787\u17b6\u1797\u17b6\u179f\u17b6\u1795\u17d2"
              "\u179b\u17bc\u179c\u1780\u17b6\u179a\u1793\u17c3\u1794\u17d2\u179a\u1791\u17c1\u179f\u1780\u1798\u17d2"
              "\u1796\u17bb\u1787\u17b6"},
    {"Myanmar", "\u1019\u103c\u1014\u103a\u1019\u102c\u1018\u102c\u101e\u102c\u101e\u100a\u103a\u1019\u103c\u1014"
                "\u103a\u1019\u102c\u1014\u102d\u102f\u1004\u103a\u1004\u1036\u104f\u101b\u102f\u1036\u1038\u101e"
                "\u102f\u1036\u1038\u1018\u102c\u101e\u102c\u1005\u1000\u102c\u1038\u1016\u103c\u1005\u103a\u101e"
                "\u100a\u103a"},
};

std::vector<std::size_t> line_ends(const std::string& s, double width) {
  auto t = tindrel_doc::text::new_point_text(0, 0, s, tindrel_doc::CharStyle{});
  t.runs[0].style.size = 12;
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {width, 2000})};
  auto l = layout::layout_text(db(), t);
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i + 1 < l.lines.size(); ++i) ends.push_back(l.lines[i].text_end);
  return ends;
}

// The flags agree with the break positions of the whole paragraph, with the phrase's word ends.
TEST(ComplexBreaks, MarksOnlyItemsOfTheFourScripts) {
  EXPECT_TRUE(shape::complex_break_positions("plain Latin words").empty());
  EXPECT_TRUE(shape::complex_break_positions("").empty());
  // ภาษา|ไทย|เป็น: words of 12, 9 and 12 bytes.
  const std::string thai = "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19";
  struct Case {
    std::string before;  // text ahead of the marked paragraph
    std::string para;
    std::vector<std::size_t> thai_ends;  // cluster ends (in the paragraph) that must be flagged
  } cases[] = {
      {"", "plain Latin words", {}},
      {"", thai, {12, 21, 33}},
      {"", "abc " + thai + " xyz", {16, 25}},  // the break after the last word comes after its space
      {"Line one\n", thai, {12, 21, 33}},
  };
  for (const auto& c : cases) {
    const std::string text = c.before + c.para;
    std::vector<shape::ShapedItem> items;
    const shape::StyleRun runs[] = {{0, text.size(), tindrel_doc::CharStyle{}, std::nullopt}};
    shape::shape_runs(db(), text, c.before.size(), text.size(), runs, {}, items);
    ASSERT_FALSE(items.empty()) << c.para;
    for (auto& it : items) it.break_after = true;  // what other scripts carry must survive
    shape::mark_complex_breaks(c.para, c.before.size(), items);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& it = items[i];
      const std::size_t end = it.cluster_start + it.cluster_length - c.before.size();
      const bool complex = shape::is_complex_break_script(it.character);
      const bool word_end = std::find(c.thai_ends.begin(), c.thai_ends.end(), end) != c.thai_ends.end();
      EXPECT_EQ(it.break_after, !complex || word_end) << c.para << " item " << i;
      if (i > 0 && items[i - 1].cluster_start == it.cluster_start) {
        EXPECT_EQ(items[i - 1].break_after, it.break_after) << c.para << " item " << i;
      }
    }
  }
}

// Lines of space-free text in the four scripts end only where the dictionaries allow a break, at
// several measures, and narrower measures give more lines.
TEST(ComplexBreaks, LinesEndAtDictionaryBreaks) {
  for (const auto& ph : kPhrases) {
    const std::string s = ph.text;
    const auto allowed = layout::line_break_positions(s);
    ASSERT_GE(allowed.size(), 3u) << ph.script;
    std::size_t previous = 0;
    for (double width : {200.0, 120.0, 80.0, 50.0}) {
      auto ends = line_ends(s, width);
      std::size_t start = 0;
      for (auto e : ends) {
        // A word wider than the measure is cut where it must; any other line ends at a break.
        const bool at_break = std::find(allowed.begin(), allowed.end(), e) != allowed.end();
        const bool no_break_inside = std::none_of(allowed.begin(), allowed.end(),
                                                  [&](std::size_t a) { return a > start && a <= e; });
        EXPECT_TRUE(at_break || no_break_inside) << ph.script << " at " << width << ": line ends at " << e;
        start = e;
      }
      EXPECT_GE(ends.size(), previous) << ph.script << " at " << width;
      previous = ends.size();
    }
    EXPECT_GE(previous, 2u) << ph.script;
  }
}

}  // namespace
