/*
 * Checks how a label map is split into 4-connected regions, how the pixel pairs along their
 * borders are counted, and how two regions become one. Data takes one path: label_regions builds a
 * BandRegions from the labels, count_adjacency fills its boundary and smooth maps from an image,
 * and the neighbour, smoothness and merge routines work on those maps. Counting therefore has to
 * come before them. Small hand-made maps pin the limits, and a larger generated map is compared
 * with a plain recount.
 */
#include "tracer/scrivet-trace/gradient/regions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tracer/scrivet-trace/neighbours.hpp"

using namespace scrivet_trace::gradient;
using namespace scrivet_trace::gradient::regions;

namespace {
// With one colour throughout, no colour step can affect a count, so results depend on the labels
// and the arguments alone.
std::vector<Rgb> grey_image(std::size_t n) { return std::vector<Rgb>(n, Rgb{0.5f, 0.5f, 0.5f}); }
// Reads an absent neighbour as 0; going through find leaves the map without a new entry.
std::uint32_t count(const CountMap& m, std::uint32_t k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}
}  // namespace

TEST(GradientRegions, LabellingOrder) {
  std::vector<std::uint16_t> one(4, 0);
  BandRegions r = label_regions(one, 2, 2);
  ASSERT_EQ(r.size(), 1u);
  // Pixels are listed in the order the fill reaches them, not by index: from 0 it goes down to 2,
  // across to 3, and takes 1 last.
  EXPECT_EQ(r.region_pixels[0], (std::vector<std::size_t>{0, 2, 3, 1}));
  auto img = grey_image(4);
  count_adjacency(r, img, 2, 2, {}, true);
  EXPECT_TRUE(r.boundary[0].empty());
  // Corner contact does not connect.
  std::vector<std::uint16_t> diag = {1, 0, 0, 1};
  EXPECT_EQ(label_regions(diag, 2, 2).size(), 4u);
}

TEST(GradientRegions, CheckerboardHasNoMergeNeighbours) {
  std::vector<std::uint16_t> lab(16);
  for (std::size_t i = 0; i < 16; ++i) lab[i] = static_cast<std::uint16_t>((i % 4 + i / 4) % 2);
  // Each pixel differs from its side neighbours, so all 16 are regions of their own and each
  // border is a single pair, too short for upper_neighbours to report.
  BandRegions r = label_regions(lab, 4, 4);
  ASSERT_EQ(r.size(), 16u);
  auto img = grey_image(16);
  count_adjacency(r, img, 4, 4, {}, false);
  for (std::uint32_t a = 0; a < 16; ++a) {
    for (auto [b, c] : r.boundary[a]) EXPECT_EQ(c, 1u);
    EXPECT_TRUE(scrivet_trace::gradient::bands::upper_neighbours(r, a).empty());
    // The pairs have equal colours, yet smooth stays empty because the last argument of
    // count_adjacency was false.
    EXPECT_TRUE(r.smooth[a].empty());
  }
}

TEST(GradientRegions, EdgesOfTwoAndThreePairsAndFilters) {
  for (std::size_t h : {2u, 3u}) {
    std::vector<std::uint16_t> lab(4 * h);
    for (std::size_t i = 0; i < lab.size(); ++i) lab[i] = i % 4 < 2 ? 0 : 1;
    BandRegions r = label_regions(lab, 4, h);
    auto img = grey_image(lab.size());
    count_adjacency(r, img, 4, h, {}, true);
    // The border runs between columns 1 and 2, giving one pair per row. Two pairs are still too
    // few for upper_neighbours and three are enough; region 1 lists nothing because its neighbour
    // has the lower number.
    EXPECT_EQ(count(r.boundary[0], 1), h);
    EXPECT_EQ(scrivet_trace::gradient::bands::upper_neighbours(r, 0).size(), h == 3 ? 1u : 0u);
    EXPECT_TRUE(scrivet_trace::gradient::bands::upper_neighbours(r, 1).empty());
    EXPECT_TRUE(mostly_smooth(r, 0, 1));
    // A filter that refuses the label pair leaves no entry, and the counts of the previous call
    // are replaced rather than added to.
    count_adjacency(r, img, 4, h, [](std::uint16_t, std::uint16_t) { return false; }, true);
    EXPECT_TRUE(r.boundary[0].empty());
  }
}

TEST(GradientRegions, SmoothCounts) {
  // Left half grey, right half alternating near-grey and black rows.
  std::vector<std::uint16_t> lab(8);
  std::vector<Rgb> img(8, Rgb{0.5f, 0.5f, 0.5f});
  for (std::size_t i = 0; i < 8; ++i) lab[i] = i % 2;
  img[1] = img[5] = Rgb{0, 0, 0};  // rows 0 and 2 of column 1 differ strongly
  BandRegions r = label_regions(lab, 2, 4);
  count_adjacency(r, img, 2, 4, {}, true);
  EXPECT_EQ(count(r.boundary[0], 1), 4u);
  // Rows 1 and 3 stay grey on both sides, so 2 of 4 pairs are smooth, and exactly half is enough
  // for mostly_smooth. Blackening pixel 3 leaves 1 of 4, which is not.
  EXPECT_EQ(count(r.smooth[0], 1), 2u);
  EXPECT_TRUE(mostly_smooth(r, 0, 1));
  img[3] = Rgb{0, 0, 0};
  count_adjacency(r, img, 2, 4, {}, true);
  EXPECT_EQ(count(r.smooth[0], 1), 1u);
  EXPECT_FALSE(mostly_smooth(r, 0, 1));
}

TEST(GradientRegions, MergeSumsBoundaries) {
  // Three vertical stripes a | b | c over four rows, and c touches a along the bottom row.
  std::vector<std::uint16_t> lab = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 0, 2};
  BandRegions r = label_regions(lab, 3, 4);
  auto img = grey_image(12);
  count_adjacency(r, img, 3, 4, {}, false);
  std::uint32_t a = r.region_of[0], b = r.region_of[1], c = r.region_of[2];
  // The bottom row gives a and c 1 pair, the three rows above give b and c 3, so the merged border
  // must count 4 from both sides.
  std::uint32_t ac = count(r.boundary[a], c), bc = count(r.boundary[b], c);
  merge_into(r, a, b);
  EXPECT_EQ(count(r.boundary[a], c), ac + bc);
  EXPECT_EQ(count(r.boundary[c], a), ac + bc);
  EXPECT_FALSE(r.boundary[c].contains(b));
  EXPECT_FALSE(r.boundary[a].contains(a));
  // The former border between a and b must vanish, not turn into a border of a with itself. The
  // slot of b stays, emptied, so the number c remains valid.
  EXPECT_FALSE(r.boundary[a].contains(b));
  EXPECT_TRUE(r.region_pixels[b].empty());
  EXPECT_EQ(r.region_of[1], a);
}

TEST(GradientRegions, InteriorCount) {
  std::vector<std::uint16_t> lab(25, 0);
  for (std::size_t y = 1; y < 4; ++y)
    for (std::size_t x = 1; x < 4; ++x) lab[y * 5 + x] = 1;
  BandRegions r = label_regions(lab, 5, 5);
  std::uint32_t mid = r.region_of[12];
  // Of the 3 x 3 block only the centre pixel 12 is inside. Pixels on the picture's edge do not
  // count either, which is why the strip two pixels wide gives 0.
  EXPECT_EQ(scrivet_trace::gradient::bands::interior_count(r.region_pixels[mid], 5, 5, r.region_of, mid), 1u);
  std::vector<std::uint16_t> narrow(10, 0);
  BandRegions n = label_regions(narrow, 2, 5);
  EXPECT_EQ(scrivet_trace::gradient::bands::interior_count(n.region_pixels[0], 2, 5, n.region_of, 0), 0u);
  EXPECT_EQ(scrivet_trace::gradient::bands::interior_count({}, 0, 0, n.region_of, 0), 0u);
  // A 7 x 7 picture of one region: 25 inside, counted up to the limit asked for.
  std::vector<std::uint16_t> one(49, 0);
  BandRegions whole = label_regions(one, 7, 7);
  for (const auto& [enough, want] : {std::pair<std::size_t, std::size_t>{16, 16}, {25, 25}, {30, 25}, {0, 0}})
    EXPECT_EQ(scrivet_trace::gradient::bands::interior_count(whole.region_pixels[0], 7, 7, whole.region_of, 0, enough),
              want)
        << enough;
}

TEST(GradientRegions, FillAndCountMatchThePlainOnes) {
  // A 13 x 9 map of three labels from a fixed sequence, against flood_fill_4 and a count at every pair.
  const std::size_t w = 13, h = 9;
  std::vector<std::uint16_t> lab(w * h);
  std::vector<Rgb> img(w * h);
  std::uint32_t v = 12345;
  for (std::size_t i = 0; i < w * h; ++i) {
    // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
    v = v * 1103515245u + 12345u;
    lab[i] = static_cast<std::uint16_t>((v >> 16) % 3);
    img[i] = Rgb{0.3f * static_cast<float>(lab[i]) + ((v >> 8) % 2 ? 0.01f : 0.0f), 0.5f, 0.5f};
  }
  BandRegions r = label_regions(lab, w, h);
  std::vector<std::uint32_t> of(w * h, kUnassigned);
  std::vector<std::vector<std::size_t>> lists;
  std::vector<std::size_t> stack;
  for (std::size_t s = 0; s < w * h; ++s) {
    if (of[s] != kUnassigned) continue;
    const auto id = static_cast<std::uint32_t>(lists.size());
    lists.emplace_back();
    // The start is marked before the fill, or a neighbour's test could take it a second time.
    of[s] = id;
    scrivet_trace::flood_fill_4(
        s, w, h, stack,
        [&](std::size_t q) {
          if (of[q] != kUnassigned || lab[q] != lab[s]) return false;
          of[q] = id;
          return true;
        },
        [&](std::size_t p) { lists.back().push_back(p); });
  }
  EXPECT_EQ(r.region_of, of);
  EXPECT_EQ(r.region_pixels, lists);
  count_adjacency(r, img, w, h, {}, true);
  std::vector<std::map<std::uint32_t, std::uint32_t>> boundary(lists.size());
  // At the right or bottom edge p stands in for the missing neighbour and drops out, as it never
  // differs from itself. Looking only right and down meets each pair once; it is then added for
  // both regions.
  for (std::size_t p = 0; p < w * h; ++p)
    for (std::size_t q : {p % w + 1 < w ? p + 1 : p, p / w + 1 < h ? p + w : p})
      if (of[p] != of[q]) ++boundary[of[p]][of[q]], ++boundary[of[q]][of[p]];
  using Counts = std::map<std::uint32_t, std::uint32_t>;
  // Copying into an ordered map makes the comparison independent of the order in which CountMap
  // yields its entries.
  for (std::size_t a = 0; a < lists.size(); ++a) EXPECT_EQ(Counts(r.boundary[a].begin(), r.boundary[a].end()), boundary[a]) << a;
}
