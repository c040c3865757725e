#include "tracer/scrivet-trace/fast/faces.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace scrivet_trace::fast::faces {
namespace {

using L = std::vector<std::uint16_t>;

TEST(FastFaces, ComponentsFollowRasterOrderOfFirstPixels) {
  const L map{0, 0, 1, 1, 0, 1};
  const auto c = components(map, 3, 2);
  EXPECT_EQ(c.component, (std::vector<std::uint32_t>{0, 0, 1, 2, 0, 1}));
  EXPECT_EQ(c.label, (L{0, 1, 1}));
  EXPECT_EQ(c.area, (std::vector<std::uint64_t>{3, 2, 1}));
}

TEST(FastFaces, CheckerboardAndInteriorFlags) {
  L board(16);
  for (std::size_t i = 0; i < 16; ++i) board[i] = static_cast<std::uint16_t>(((i % 4) + (i / 4)) % 2);
  EXPECT_EQ(components(board, 4, 4).count(), 16u);
  // A 3 x 3 block of label 1 inside label 0 has one interior pixel; a single-label 2-row map none.
  L map(25, 0);
  for (std::size_t y = 1; y < 4; ++y)
    for (std::size_t x = 1; x < 4; ++x) map[y * 5 + x] = 1;
  const auto c = components(map, 5, 5);
  const auto flags = interior_flags(c, 5, 5);
  EXPECT_EQ(flags[c.component[12]], 1);
  EXPECT_EQ(flags[c.component[0]], 0);
  const L flat(10, 4);
  EXPECT_EQ(interior_flags(components(flat, 5, 2), 5, 2), (std::vector<std::uint8_t>{0}));
}

TEST(FastFaces, DespeckleTiesGoToTheSmallerLabel) {
  // Row 0: 1 1 1 1, row 1: 1 3 3 2, row 2: 2 2 2 2. Speck {3,3}: borders 1 on three sides, 2 on three.
  L map{1, 1, 1, 1, 1, 3, 3, 2, 2, 2, 2, 2};
  L copy = map;
  despeckle(copy, 4, 3, 1);
  EXPECT_EQ(copy, map);
  despeckle(map, 4, 3, 3);
  EXPECT_EQ(map[5], 1);
  EXPECT_EQ(map[6], 1);
}

TEST(FastFaces, DespeckleTalliesComeFromTheMapBeforeThePass) {
  struct Case {
    L map;
    std::size_t w, h;
    std::uint64_t threshold;
    L expected;
  };
  const Case cases[] = {
      // Threshold 0 changes nothing.
      {{1, 2, 2, 5, 5, 5, 5, 5}, 8, 1, 0, {1, 2, 2, 5, 5, 5, 5, 5}},
      // Adjacent specks {1} and {2,2}: each takes what bordered it before, the other speck's label too.
      {{1, 2, 2, 5, 5, 5, 5, 5}, 8, 1, 3, {2, 1, 1, 5, 5, 5, 5, 5}},
      // A speck filling the whole image has an empty tally and keeps its label.
      {{4, 4, 4, 4}, 2, 2, 10, {4, 4, 4, 4}},
  };
  for (const auto& c : cases) {
    L map = c.map;
    despeckle(map, c.w, c.h, c.threshold);
    EXPECT_EQ(map, c.expected) << c.threshold;
  }
}

TEST(FastFaces, SpeckThreshold) {
  struct Case {
    std::size_t pixels;
    std::uint64_t min_area, expected;
  };
  for (const Case c : {Case{100 * 100, 2, 2}, Case{2048 * 2048, 2, 16}, Case{512 * 512, 1, 4},
                       Case{1024 * 1024, 1, 16}, Case{32767, 1, 1}, Case{4096 * 4096, 40, 40}})
    EXPECT_EQ(speck_threshold(c.pixels, c.min_area), c.expected) << c.pixels;
}

TEST(FastFaces, SurplusComponentsJoinARegionOfTheirInk) {
  const std::size_t w = 280, h = 250;  // 70,000 single-pixel components
  L board(w * h);
  for (std::size_t i = 0; i < board.size(); ++i) board[i] = static_cast<std::uint16_t>(((i % w) + (i / w)) % 2);
  tl::log::Capture cap;
  const auto r = split_regions(board, w, h);
  EXPECT_EQ(r.region_ink.size(), kMaxRegions);
  EXPECT_EQ(r.folded, 70000u - kMaxRegions);
  // Every pixel, past the limit too, keeps its own ink.
  for (std::size_t i = 0; i < board.size(); ++i) {
    ASSERT_LT(r.labels[i], kMaxRegions);
    ASSERT_EQ(r.region_ink[r.labels[i]], board[i]) << i;
  }
  EXPECT_NE(cap.text().find("region_limit"), std::string::npos);
}

TEST(FastFaces, SnapThinGreyPixelHalfwayTakesTheLaterInk) {
  // Black block | grey column | white block, 7 x 3.
  const std::size_t w = 7, h = 3;
  L labels(w * h);
  std::vector<PixelFeature> px(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t x = i % w;
    labels[i] = x < 3 ? 0 : (x == 3 ? 2 : 1);
    const float v = x < 3 ? 0.0f : (x == 3 ? 0.5f : 1.0f);
    px[i] = {v, v, v, 1};
  }
  const std::vector<PixelFeature> inks{{0, 0, 0, 1}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}};
  // Both blocks are thick (3 wide, 3 high); the grey column is thin.
  snap_thin_pixels(labels, px, inks, w, h);
  for (std::size_t y = 0; y < h; ++y) EXPECT_EQ(labels[y * w + 3], 1);
}

TEST(FastFaces, SplitThinComponentByProjection) {
  const std::vector<PixelFeature> inks{{0, 0, 0, 1}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}};
  const BlendPair bp = choose_blend_pair(2, L{1, 0}, inks);
  EXPECT_EQ(bp.found, 1);
  EXPECT_EQ(bp.lo, 0);
  EXPECT_EQ(bp.hi, 1);
  EXPECT_EQ(choose_blend_pair(2, L{1}, inks).found, 0);
}

// Black block | thin column of ink 2 | white block, 7 x 3; the column's pixels are greys 0.5, 0.3, 0.7.
// With ink 2 on the black-white segment each pixel goes to the nearer end (t = 0.5 to the larger
// index); with ink 2 off every segment the column keeps its label.
TEST(FastFaces, SplitThinColumnPixelByPixel) {
  struct Case {
    PixelFeature own;
    L expected;
  };
  const Case cases[] = {{{0.5f, 0.5f, 0.5f, 1}, {1, 0, 1}}, {{0.5f, 0, 0.5f, 1}, {2, 2, 2}}};
  for (const auto& c : cases) {
    const std::size_t w = 7, h = 3;
    L labels(w * h);
    std::vector<PixelFeature> px(w * h);
    const float column[] = {0.5f, 0.3f, 0.7f};
    for (std::size_t i = 0; i < w * h; ++i) {
      const std::size_t x = i % w;
      labels[i] = x < 3 ? 0 : (x == 3 ? 2 : 1);
      const float v = x < 3 ? 0.0f : (x == 3 ? column[i / w] : 1.0f);
      px[i] = {v, v, v, 1};
    }
    const std::vector<PixelFeature> inks{{0, 0, 0, 1}, {1, 1, 1, 1}, c.own};
    split_thin_components(labels, px, inks, w, h);
    EXPECT_EQ((L{labels[3], labels[10], labels[17]}), c.expected);
  }
}

TEST(FastFaces, TwinInksMergeIntoTheLargerComponent) {
  // Two near-identical greys side by side: 6 columns of ink 0, 2 of ink 1.
  const std::size_t w = 8, h = 3;
  L labels(w * h);
  for (std::size_t i = 0; i < w * h; ++i) labels[i] = (i % w) < 6 ? 0 : 1;
  const std::vector<PixelFeature> twins{{0.5f, 0.5f, 0.5f, 1}, {0.505f, 0.5f, 0.5f, 1}};
  merge_twin_inks(labels, twins, w, h);
  for (const auto l : labels) EXPECT_EQ(l, 0);
  const std::vector<PixelFeature> apart{{0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 0.97f}};
  L other(w * h);
  for (std::size_t i = 0; i < w * h; ++i) other[i] = (i % w) < 6 ? 0 : 1;
  const L before = other;
  merge_twin_inks(other, apart, w, h);
  EXPECT_EQ(other, before);
}

TEST(FastFaces, EqualAreaTwinsKeepTheEarlierLabel) {
  const std::size_t w = 4, h = 2;
  L labels{1, 1, 0, 0, 1, 1, 0, 0};
  const std::vector<PixelFeature> twins{{0.5f, 0.5f, 0.5f, 1}, {0.502f, 0.5f, 0.5f, 1}};
  merge_twin_inks(labels, twins, w, h);
  for (const auto l : labels) EXPECT_EQ(l, 1);
}

// A one-column component between two twins that do not touch each other, 7 border pixels with each:
// it adopts the label of the one first in the area order.
TEST(FastFaces, EqualBordersGoToTheNeighbourFirstInAreaOrder) {
  const std::vector<PixelFeature> twins{{0.5f, 0.5f, 0.5f, 1}, {0.503f, 0.5f, 0.5f, 1}, {0.5f, 0.503f, 0.5f, 1}};
  struct Case {
    std::size_t left_cols;
    std::uint16_t expected;
  };
  for (const Case c : {Case{4, 1}, Case{2, 2}}) {
    const std::size_t w = c.left_cols + 4, h = 7;
    L labels(w * h);
    for (std::size_t i = 0; i < w * h; ++i) {
      const std::size_t x = i % w;
      labels[i] = x < c.left_cols ? 1 : (x == c.left_cols ? 0 : 2);
    }
    merge_twin_inks(labels, twins, w, h);
    for (std::size_t y = 0; y < h; ++y) EXPECT_EQ(labels[y * w + c.left_cols], c.expected) << c.left_cols;
  }
}

TEST(FastFaces, BestMergeNeighbourTakesTheLongestBorderThenTheSmallerRank) {
  const std::vector<std::size_t> rank{3, 0, 2, 1};
  using C = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(best_merge_neighbour(C{}, rank), std::nullopt);
  EXPECT_EQ(best_merge_neighbour(C{{0, 7}, {2, 7}, {3, 5}}, rank), 2u);
  EXPECT_EQ(best_merge_neighbour(C{{0, 7}, {2, 7}, {3, 9}}, rank), 3u);
}

// Ink 2 fills columns [from, to) of an 8 x 6 map between ink 0 (left) and ink 1 (right). It is a blend
// where it lies on the mix of the two (within the reach) and has under 0.4 of its pixels inside.
TEST(FastFaces, BlendInksAreThinAndOnAMix) {
  struct Case {
    std::size_t from, to;
    float b;  // ink 2's OKLab b: off the mix of the other two by that much
    bool blend;
  };
  const std::size_t w = 8, h = 6;
  for (const Case c : {Case{4, 5, 0.0f, true}, Case{3, 6, 0.0f, true}, Case{2, 6, 0.0f, false},
                       Case{4, 5, 0.03f, true}, Case{4, 5, 0.05f, false}}) {
    L ink(w * h);
    for (std::size_t i = 0; i < w * h; ++i) {
      const std::size_t x = i % w;
      ink[i] = x < c.from ? 0 : (x < c.to ? 2 : 1);
    }
    const InkPalette inks{{{0.8f, 0, 0}, {0.3f, 0, 0}, {0.75f, 0, c.b}}, {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
                          {0.4f, 0.4f, 0.2f}, {1, 1, 1}};
    const auto drop = blend_inks(ink, inks, w, h, 0.035);
    if (c.blend) {
      EXPECT_EQ(drop, (std::vector<std::uint8_t>{0, 0, 1})) << c.from << " " << c.to << " " << c.b;
    } else {
      EXPECT_TRUE(drop.empty()) << c.from << " " << c.to << " " << c.b;
    }
  }
}

// The dropped ink's pixels take the nearest kept ink by their own colour, and the shares follow.
TEST(FastFaces, DroppedInksGoToTheNearestKeptInk) {
  L ink{0, 2, 1, 0, 2, 1};
  InkPalette inks{
      {{0.8f, 0, 0}, {0.3f, 0, 0}, {0.75f, 0, 0}}, {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}}, {0, 0, 0}, {1, 1, 1}};
  const std::vector<Rgb> lab{{0.8f, 0, 0}, {0.7f, 0, 0}, {0.3f, 0, 0}, {0.8f, 0, 0}, {0.4f, 0, 0}, {0.3f, 0, 0}};
  const std::vector<std::uint8_t> drop{0, 0, 1};
  drop_inks(ink, inks, lab, drop);
  EXPECT_EQ(ink, (L{0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(inks.share, (std::vector<float>{0.5f, 0.5f, 0.0f}));
}

// On a white ground (ink 0) with black lines (ink 1), a piece of grey (ink 2) that runs along a line's
// edge between the line and the ground is the edge's shade and goes to the ground; a piece of a grey
// line between two black ones has the ground on both sides and stays, and so do pieces of 16 pixels
// and a grey off the mix of the two.
TEST(FastFaces, EdgeSpecksGoToTheGround) {
  struct Case {
    const char* name;
    std::size_t grey_from, grey_to;  // rows of grey at column 4
    bool second_line;                // black at column 5 too: the grey runs between two lines
    float b;                         // the grey's OKLab b
    bool given;
  };
  const std::size_t w = 8, h = 20;
  for (const Case c : {Case{"edge", 2, 5, false, 0.0f, true}, Case{"edge of 15", 2, 17, false, 0.0f, true},
                       Case{"edge of 16", 2, 18, false, 0.0f, false}, Case{"between lines", 2, 5, true, 0.0f, false},
                       Case{"off the mix", 2, 5, false, 0.1f, false}}) {
    L ink(w * h, 0);
    for (std::size_t y = 0; y < h; ++y) {
      ink[y * w + 3] = 1;
      if (c.second_line) ink[y * w + 5] = 1;
      if (y >= c.grey_from && y < c.grey_to) ink[y * w + 4] = 2;
    }
    const L before = ink;
    const InkPalette inks{{{1.0f, 0, 0}, {0.0f, 0, 0}, {0.6f, 0, c.b}}, {{1, 1, 1}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}},
                          {0.8f, 0.15f, 0.05f}, {1, 1, 1}};
    const std::uint64_t given = give_edge_specks(ink, inks, w, h, 0.035);
    L expected = before;
    if (c.given)
      for (auto& l : expected) l = l == 2 ? 0 : l;
    EXPECT_EQ(given, c.given ? 1u : 0u) << c.name;
    EXPECT_EQ(ink, expected) << c.name;
  }
}

// A one-pixel outline (column 4) between the ground and a fill: the gap that grain left in it closes where
// its pixels still show the outline's ink, from both ends; a pixel beside a whole run of it stays unless
// it is a speck of another ink (the teal of column 3's pixel), and everything stays when the thin ink is
// not the darkest.
TEST(FastFaces, JoinOutlineClosesGapsOfTheDarkestThinInk) {
  constexpr std::size_t w = 9, h = 7;
  const Rgb ground{0.95f, 0.9f, 0.85f}, fill{0.7f, 0.15f, 0.12f}, dark{0.1f, 0.1f, 0.1f}, white{1, 1, 1},
      teal{0.18f, 0.43f, 0.45f};
  struct Case {
    const char* name;
    Rgb line;
    std::size_t gap_from, gap_to;  // rows of column 4 labelled the ground
    Rgb gap;                       // their colour
    std::size_t side_row;          // a pixel of column 3 coloured as the line (h: none)
    std::uint16_t side_ink;        // its label
    std::uint64_t moved;
  };
  const Case cases[] = {
      {"gap of three in the line's ink", dark, 2, 5, dark, h, 0, 3},
      {"gap as the ground shows", dark, 2, 5, ground, h, 0, 0},
      {"dark pixel beside the whole line", dark, 0, 0, dark, 3, 0, 0},
      {"dark teal speck beside the whole line", dark, 0, 0, dark, 3, 3, 1},
      {"thin ink lighter than the fill", white, 2, 5, white, h, 0, 0},
  };
  for (const auto& c : cases) {
    L ink(w * h);
    std::vector<Rgb> colours(w * h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        const bool gap = x == 4 && y >= c.gap_from && y < c.gap_to;
        ink[i] = x < 4 || gap ? 0 : (x == 4 ? 2 : 1);
        colours[i] = x < 4 ? ground : (x == 4 ? (gap ? c.gap : c.line) : fill);
        if (x == 3 && y == c.side_row) {
          colours[i] = c.line;
          ink[i] = c.side_ink;
        }
      }
    const InkPalette inks{{{0.9f, 0, 0}, {0.5f, 0.1f, 0.1f}, {0.2f, 0, 0}, {0.5f, -0.07f, -0.02f}},
                          {ground, fill, c.line, teal},
                          {0.4f, 0.5f, 0.1f, 0.0f},
                          {1, 1, 1, 1}};
    L want = ink;
    for (std::size_t y = c.gap_from; y < c.gap_to && c.moved > 0; ++y) want[y * w + 4] = 2;
    if (c.side_ink != 0 && c.moved > 0) want[c.side_row * w + 3] = 2;
    EXPECT_EQ(join_outline(ink, colours, inks, w, h, 16.0 / 255.0), c.moved) << c.name;
    EXPECT_EQ(ink, want) << c.name;
  }
}

// An outline (row 6, ink 2) between the ground above and a fill below, with a gap that grain labelled
// the ground or the fill: a gap of up to four pixels closes, in a row or (the picture turned) a column,
// and over a step of the outline too; a longer one stays, as does one with the ground on both sides
// across, one whose other side is a small piece (ink 3 under it), and one in a thin ink that is not the
// darkest.
TEST(FastFaces, OutlineGapsThatPartTwoInksClose) {
  constexpr std::size_t w = 12, h = 13, row = 6;
  struct Case {
    const char* name;
    std::size_t from, to;   // columns of the outline's row in the gap
    std::uint16_t gap_ink;  // their label
    std::size_t step_from;  // from this column on, the row below is the outline too (w: nowhere)
    std::uint16_t below;    // the label of the two rows under the gap (1: the fill)
    bool light_line;        // the outline's ink lighter than the fill
    bool turned;            // rows and columns swapped
    std::uint64_t closed;
  };
  const Case cases[] = {
      {"four of the ground", 4, 8, 0, w, 1, false, false, 4},
      {"one of the fill", 5, 6, 1, w, 1, false, false, 1},
      {"four in a column", 4, 8, 0, w, 1, false, true, 4},
      {"over a step of the outline", 4, 8, 0, 6, 1, false, false, 4},
      {"five", 3, 8, 0, w, 1, false, false, 0},
      {"the ground on both sides", 4, 8, 0, w, 0, false, false, 0},
      {"a small piece on the other side", 4, 8, 0, w, 3, false, false, 0},
      {"a line lighter than the fill", 4, 8, 0, w, 1, true, false, 0},
  };
  for (const auto& c : cases) {
    const std::size_t cols = c.turned ? h : w, rows = c.turned ? w : h;
    L ink(w * h, 0);
    auto at = [&](L& l, std::size_t x, std::size_t y) -> std::uint16_t& {
      return c.turned ? l[x * cols + y] : l[y * cols + x];
    };
    for (std::size_t x = 0; x < w; ++x) {
      const bool gap = x >= c.from && x < c.to;
      at(ink, x, row) = gap ? c.gap_ink : 2;
      for (std::size_t y = row + 1; y < h; ++y) at(ink, x, y) = gap && y <= row + 2 ? c.below : 1;
      if (x >= c.step_from) at(ink, x, row + 1) = 2;
    }
    const Rgb line = c.light_line ? Rgb{1, 1, 1} : Rgb{0.1f, 0.1f, 0.1f};
    const InkPalette inks{{{0.9f, 0, 0}, {0.5f, 0.1f, 0.1f}, {0.2f, 0, 0}, {0.5f, -0.07f, -0.02f}},
                          {{0.95f, 0.9f, 0.85f}, {0.7f, 0.15f, 0.12f}, line, {0.18f, 0.43f, 0.45f}},
                          {0.4f, 0.5f, 0.1f, 0.0f},
                          {1, 1, 1, 1}};
    L want = ink;
    for (std::size_t x = c.from; x < c.to && c.closed > 0; ++x) at(want, x, row) = 2;
    EXPECT_EQ(close_outline_gaps(ink, inks, cols, rows), c.closed) << c.name;
    EXPECT_EQ(ink, want) << c.name;
  }
}

// A grey line (row 3) on white with a pixel of the ground in it (column 4): the gap closes where its
// colour lies a share of the way to the line's ink, not where it shows the ground, nor between two lines
// running past (rows 2 and 4, column 4 of row 3 as dark).
TEST(FastFaces, LineGapsOfAPixelClose) {
  constexpr std::size_t w = 9, h = 7;
  struct Case {
    const char* name;
    float gap;         // the gap's grey
    bool two_lines;    // lines in rows 2 and 4 instead of row 3
    std::uint64_t closed;
  };
  for (const Case c : {Case{"half-way", 0.75f, false, 1}, Case{"a third of the way", 0.8f, false, 1},
                       Case{"as the ground", 0.95f, false, 0}, Case{"between two lines", 0.6f, true, 0}}) {
    L ink(w * h, 0);
    std::vector<Rgb> colours(w * h, Rgb{1, 1, 1});
    for (std::size_t x = 0; x < w; ++x)
      for (const std::size_t y : c.two_lines ? std::vector<std::size_t>{2, 4} : std::vector<std::size_t>{3}) {
        ink[y * w + x] = 1;
        colours[y * w + x] = {0.5f, 0.5f, 0.5f};
      }
    ink[3 * w + 4] = 0;
    colours[3 * w + 4] = {c.gap, c.gap, c.gap};
    const InkPalette inks{{{1.0f, 0, 0}, {0.6f, 0, 0}}, {{1, 1, 1}, {0.5f, 0.5f, 0.5f}}, {0.8f, 0.2f}, {1, 1}};
    L want = ink;
    if (c.closed > 0) want[3 * w + 4] = 1;
    EXPECT_EQ(close_line_gaps(ink, colours, inks, w, h), c.closed) << c.name;
    EXPECT_EQ(ink, want) << c.name;
  }
}

// A line (column 4, ink 1) that the blend passes cut at row 3, the ground on both sides of the cut: the
// pixel takes its line ink back where it joins the line's two ends, not at a loose end, nor where it was
// labelled the ground. Labelled the grey (ink 2), a neck of the darker line, it takes the line's ink.
TEST(FastFaces, RestoredLinePixelsJoinSomething) {
  constexpr std::size_t w = 9, h = 7;
  struct Case {
    const char* name;
    std::size_t line_to;   // rows of the line, from 0
    std::uint16_t label;   // the cut pixel's ink as labelled
    std::uint64_t kept;
  };
  for (const Case c : {Case{"joins two ends", h, 1, 1}, Case{"a loose end", 4, 1, 0},
                       Case{"labelled the ground", h, 0, 0}, Case{"a neck labelled the grey", h, 2, 1},
                       Case{"the grey at a loose end", 4, 2, 0}}) {
    L labelled(w * h, 0);
    for (std::size_t y = 0; y < c.line_to; ++y) labelled[y * w + 4] = 1;
    labelled[3 * w + 4] = c.label;
    L ink = labelled;
    ink[3 * w + 4] = 0;
    L want = ink;
    if (c.kept > 0) want[3 * w + 4] = 1;
    EXPECT_EQ(restore_line_pixels(ink, labelled, 3, w, h), c.kept) << c.name;
    EXPECT_EQ(ink, want) << c.name;
  }
}

// Two pieces of the outline (ink 2) that touch only at a corner are joined through the pixel beside the
// contact nearer the outline's ink, once: a second contact of the same two pieces stays as it is.
TEST(FastFaces, JoinOutlineBridgesCornerContacts) {
  constexpr std::size_t w = 10, h = 6;
  const Rgb ground{0.95f, 0.9f, 0.85f}, fill{0.7f, 0.15f, 0.12f}, dark{0.1f, 0.1f, 0.1f};
  const Rgb darker{0.9f, 0.85f, 0.8f};  // still the ground's shade, but nearer the outline
  struct Case {
    const char* name;
    std::size_t darker_pixel;  // beside the contact of (3, 1) and (4, 2)
    bool second;               // the first piece runs on along row 0 and meets the second at (9, 1) too
    std::size_t bridge;
  };
  const Case cases[] = {
      {"the upper pixel nearer", 1 * w + 4, false, 1 * w + 4},
      {"the lower pixel nearer", 2 * w + 3, false, 2 * w + 3},
      {"a second contact of the same pieces", 1 * w + 4, true, 0 * w + 9},
  };
  for (const auto& c : cases) {
    // The fill from row 3 down; the outline along row 1 to column 3, then along row 2.
    L ink(w * h, 0);
    std::vector<Rgb> colours(w * h, ground);
    auto paint = [&](std::size_t i, std::uint16_t l, const Rgb& colour) {
      ink[i] = l;
      colours[i] = colour;
    };
    for (std::size_t i = 3 * w; i < w * h; ++i) paint(i, 1, fill);
    for (std::size_t x = 0; x < w; ++x) paint((x <= 3 ? 1 : 2) * w + x, 2, dark);
    if (c.second) {
      for (std::size_t x = 3; x <= 8; ++x) paint(x, 2, dark);
      paint(1 * w + 9, 2, dark);
    }
    colours[c.darker_pixel] = darker;
    const InkPalette inks{{{0.9f, 0, 0}, {0.5f, 0.1f, 0.1f}, {0.2f, 0, 0}}, {ground, fill, dark}, {0.4f, 0.5f, 0.1f},
                          {1, 1, 1}};
    L want = ink;
    want[c.bridge] = 2;
    EXPECT_EQ(join_outline(ink, colours, inks, w, h, 16.0 / 255.0), 1u) << c.name;
    EXPECT_EQ(ink, want) << c.name;
  }
}

}  // namespace
}  // namespace scrivet_trace::fast::faces
