/*
 * Checks finished line layout: tab stops, alignment of mixed sizes, hanging punctuation and the
 * two leading models. Each test builds a text object, lays it out with the shared test database
 * and compares glyph and line positions with values worked out from natural widths or from the
 * face's own em box figures. No font-specific number is written down, so the expectations follow
 * whichever face the default style finds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/geom/path.hpp"
#include "engine/text/fontdb/lookup.hpp"
#include "engine/text/layout/layout.hpp"
#include "tests/engine/text/database.hpp"

namespace {

using namespace tindrel_text;
using layout::TextLayout;
using tindrel_doc::TextObject;

using text_test::db;

// Starts as point text to get one styled run, then swaps its kind for a rectangle 300 high, so
// that lines have a measure to wrap and align against.
TextObject area_text(const std::string& s, double width, double size = 10) {
  TextObject t = tindrel_doc::text::new_point_text(0, 0, s, tindrel_doc::CharStyle{});
  t.runs[0].style.size = size;
  t.kind = tindrel_doc::text_kind::Area{tindrel_geom::path::rect_path({0, 0}, {width, 300})};
  return t;
}

// Point text has no measure, so the first line is as wide as its glyphs. Only that line is
// measured, so s should hold no line break.
double natural_width(const std::string& s, double size = 10) {
  TextObject t = tindrel_doc::text::new_point_text(0, 0, s, tindrel_doc::CharStyle{});
  t.runs[0].style.size = size;
  TextLayout l = layout::layout_text(db(), t);
  return l.lines.at(0).x_end - l.lines.at(0).x_start;
}

// Looks up the face by the default style, the same style the text helpers use, so its em box
// figures apply to the glyphs being laid out.
fontdb::FaceRef default_face() {
  tindrel_doc::CharStyle st;
  return fontdb::face_data_for_style(db(), st.font_family, st.font_style, std::nullopt);
}

TEST(Tabs, StopsAlignTheFollowingText) {
  using Stop = tindrel_doc::TabStop;
  // Stop positions count from the area's left edge, not from the 40-point indent. A right stop at
  // 100 therefore starts the text at 100 - w, and the tab's advance is whatever fills the gap from
  // 40.
  const double w = natural_width("ab12.5"), before_dot = natural_width("ab12");
  struct Case {
    std::vector<Stop> stops;
    double expected_x;  // where the text after the tab starts
  } cases[] = {
      {{}, 72},                                          // the next 36-point default stop
      {{{30, 0, "", U'.'}}, 72},                         // a stop behind the pen: defaults after it
      {{{100, 0, "", U'.'}}, 100},                       // left
      {{{100, 1, "", U'.'}}, 100 - w / 2},               // centre
      {{{100, 2, "", U'.'}}, 100 - w},                   // right
      {{{100, 3, "", U'.'}}, 100 - before_dot},          // on the decimal point
      {{{50, 2, "", U'.'}, {120, 0, "", U'.'}}, 120},     // the right stop would move back past the pen
      {{{100, 3, "", U'x'}}, 100 - w},                   // no such character: the whole text aligns
  };
  for (const auto& c : cases) {
    TextObject t = area_text("\tab12.5", 400);
    t.para.left_indent = 40;
    t.para.tabs = c.stops;
    TextLayout l = layout::layout_text(db(), t);
    ASSERT_GE(l.glyphs.size(), 2u);
    EXPECT_DOUBLE_EQ(l.glyphs[0].x, 40);
    EXPECT_NEAR(l.glyphs[1].x, c.expected_x, 1e-9) << c.stops.size();
    EXPECT_NEAR(l.glyphs[0].advance, c.expected_x - 40, 1e-9);
  }
}

// ideo_centre is the height of the em box centre above the baseline, in ems, so the box runs from
// k - 0.5 to k + 0.5. The sizes 20 and 10 differ by 10, and the small glyph rises by 10 times the
// height of the edge being matched. With k = 0.38, for example, mode 1 raises it 8.8 and mode 3
// lowers it 1.2. Modes 4 and 5 move the edges inward by the icf insets.
TEST(CharAlign, SmallerCharactersMeetTheLargestSize) {
  auto face = default_face();
  ASSERT_TRUE(face);
  const double k = face->ideo_centre();
  const auto icf = face->icf_insets();
  struct Case {
    std::uint8_t mode;
    double raise;
  } cases[] = {
      {0, 0},
      {1, 10 * (0.5 + k)},
      {2, 10 * k},
      {3, 10 * (k - 0.5)},
      {4, 10 * (0.5 - icf[0] + k)},
      {5, 10 * (icf[1] - 0.5 + k)},
  };
  for (const auto& c : cases) {
    TextObject t = area_text("a", 400, 10);
    t.runs[0].style.charAlign = c.mode;
    tindrel_doc::TextRun big = t.runs[0];
    big.text = "B";
    big.style.size = 20;
    t.runs.push_back(big);
    TextLayout l = layout::layout_text(db(), t);
    ASSERT_EQ(l.glyphs.size(), 2u);
    const double y = l.lines.at(0).baseline;
    // y grows downward, so a raise is subtracted from the baseline.
    EXPECT_NEAR(l.glyphs[0].y, y - c.raise, 1e-9) << int(c.mode);
    EXPECT_NEAR(l.glyphs[1].y, y, 1e-9);
  }
}

TEST(Hanging, IdeographicStopHangsPastTheEdge) {
  const std::string text = "aaaa\u3002";
  for (std::uint8_t b : {0, 1, 2}) {
    TextObject t = area_text(text, 200);
    t.para.justify = 3;  // right
    t.para.burasagari = b;
    TextLayout l = layout::layout_text(db(), t);
    ASSERT_EQ(l.lines.size(), 1u);
    const auto& stop = l.glyphs.back();
    // Mode 2 hangs the stop even though it fits: it begins at the edge. The other modes keep it
    // inside the right-aligned line.
    if (b == 2) EXPECT_NEAR(stop.x, l.lines[0].avail_end, 1e-9);
    else EXPECT_NEAR(l.lines[0].x_end, l.lines[0].avail_end, 1e-9) << int(b);
  }
  // When the stop would not fit, it stays on the line and hangs; without hanging it cannot.
  const double measure = natural_width("aaaa") + 0.001;
  // The measure holds the four letters with a sliver to spare, but not the stop. text_end counts
  // bytes: four letters plus three for U+3002 make 7.
  for (std::uint8_t b : {0, 1}) {
    TextObject t = area_text("aaaa\u3002bbbb", measure);
    t.para.burasagari = b;
    TextLayout l = layout::layout_text(db(), t);
    ASSERT_GE(l.lines.size(), 2u);
    const auto& ln = l.lines[0];
    if (b == 1) {
      EXPECT_EQ(ln.text_end, text.size());
      EXPECT_GT(ln.x_end, ln.avail_end);
    } else {
      EXPECT_LT(ln.text_end, text.size());
      EXPECT_LE(ln.x_end, ln.avail_end + 1e-6);
    }
  }
}

TEST(Leading, EmBoxModelStacksEmBoxes) {
  auto face = default_face();
  ASSERT_TRUE(face);
  const double k = face->ideo_centre();
  auto make = [](bool em_box) {
    TextObject t = area_text("x\n", 400, 10);
    tindrel_doc::TextRun big = t.runs[0];
    big.text = "Y";
    big.style.size = 20;
    t.runs.push_back(big);
    t.para.leading_model = em_box ? 1 : 0;
    return t;
  };
  TextLayout em = layout::layout_text(db(), make(true));
  ASSERT_EQ(em.lines.size(), 2u);
  EXPECT_NEAR(em.lines[0].baseline, 10 * (k + 0.5), 1e-9);
  // Top of the second em box = first baseline - its em top + its leading (12).
  EXPECT_NEAR(em.lines[1].baseline, em.lines[0].baseline - 10 * (k + 0.5) + 12 + 20 * (k + 0.5), 1e-9);
  // The plain model steps by the second line's leading, 24 for size 20, where the em box model
  // used the first line's 12.
  TextLayout plain = layout::layout_text(db(), make(false));
  ASSERT_EQ(plain.lines.size(), 2u);
  EXPECT_NEAR(plain.lines[1].baseline, plain.lines[0].baseline + 24, 1e-9);
}

}  // namespace
