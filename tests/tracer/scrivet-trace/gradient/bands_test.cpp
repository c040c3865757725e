/*
 * These tests run merge_bands, and the parsing, ranking, thinning and fitting helpers beside it,
 * on small synthetic pictures whose right answer can be worked out by hand. A typical test builds
 * an image, a label map and a palette, merges, then checks the returned fills and the label map,
 * which merge_bands rewrites in place. Fills come back with the input labels first and the fitted
 * regions numbered after them. BAND_FIT_COUNT and BAND_FIT_PIXELS are shared by the whole process,
 * so tests compare differences, not totals. Several tests compare a fast path with a plain
 * recomputation, or one thread with four, bit for bit.
 */
#include "tracer/scrivet-trace/gradient/bands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <tbb/task_arena.h>

#include "tests/common/own_process.hpp"

using namespace scrivet_trace::gradient;
using namespace scrivet_trace::gradient::bands;

namespace {

Rgb grey(float v) { return {v, v, v}; }

// A horizontal ramp quantised into `bands` vertical stripes; the palette holds each band's mean.
struct Staircase {
  std::size_t w, h;
  // Row by row, as are the labels: pixel (x, y) is at y * w + x.
  std::vector<Rgb> image;
  // Input and output at once: merge_bands overwrites these, so a second run needs a fresh
  // Staircase.
  std::vector<std::uint16_t> labels;
  std::vector<Rgb> palette;
};

Staircase staircase(std::size_t w, std::size_t h, std::size_t bands) {
  Staircase s{w, h, {}, {}, {}};
  for (std::size_t b = 0; b < bands; ++b) s.palette.push_back(grey(float((b + 0.5) / bands * 0.8 + 0.1)));
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      s.image.push_back(grey(float(0.1 + 0.8 * (x + 0.5) / w)));
      // Multiplying before the integer division keeps the stripes even: for 48 wide and 6 bands, x
      // = 7 gives 42 / 48 = 0 and x = 8 gives 1.
      s.labels.push_back(static_cast<std::uint16_t>(x * bands / w));
    }
  }
  return s;
}

}  // namespace

TEST(GradientBands, WindowParsing) {
  EXPECT_EQ(parse_window(" 1 , 2,3 ,4 "), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(parse_window("1,2,3").size(), 3u);
  EXPECT_EQ(parse_window("1,2,3,4,5").size(), 5u);
  // Parsing stops at the first item it can't read and keeps the numbers before it, so a trailing x
  // costs nothing, while in the next case the empty item also loses the 3 behind it.
  EXPECT_EQ(parse_window("1,2,3,4,x"), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(parse_window("+7,,3"), (std::vector<std::uint64_t>{7}));
  EXPECT_TRUE(parse_window("-1").empty());
  // Above the largest 64-bit value (about 1.8e19), so it counts as unreadable and is not wrapped
  // round.
  EXPECT_TRUE(parse_window("99999999999999999999").empty());
}

TEST(GradientBands, RampBesideALargeFlatIsFitted) {
  // A 10 x 10 ramp in the corner of a flat field 43 times its size: the pair is a candidate like any
  // other, so the wave fits its union (two region fits, one union fit).
  const std::size_t w = 110, h = 40;
  std::vector<Rgb> pal = {grey(0.5f), {0.5f, 0.2f, 0.2f}};
  std::vector<Rgb> img(w * h, grey(0.5f));
  std::vector<std::uint16_t> lab(w * h, 0);
  for (std::size_t y = 0; y < 10; ++y)
    for (std::size_t x = 100; x < w; ++x) {
      // Only red varies, from 0.1 to 0.82 over the ten columns, so the block is a pure horizontal
      // ramp.
      img[y * w + x] = {float(0.1 + 0.08 * (x - 100)), 0.2f, 0.2f};
      lab[y * w + x] = 1;
    }
  const std::uint64_t count0 = BAND_FIT_COUNT.load();
  // The sixth argument is the price of one fill parameter. Half the log of the pixel count, here
  // 0.5 * ln 4400 = 4.2, is the usual BIC weight, and a flat fill with its three channels costs
  // three times that.
  auto out = merge_bands(lab, img, w, h, pal, 0.004, 0.5 * std::log(double(w * h)), std::nullopt, {}, true);
  EXPECT_EQ(BAND_FIT_COUNT.load() - count0, 3u);
  // Palette labels 0 and 1, then the field as 2 and the ramp as 3. The fit count shows that the
  // union was tried, and the two separate regions that it was turned down.
  ASSERT_EQ(out.fills.size(), 4u);
  EXPECT_TRUE(out.fills[2].fill.is_flat());
  EXPECT_EQ(out.fills[3].fill.label().substr(0, 6), "linear");
}

TEST(GradientBands, SlowestWavesAndPick) {
  EXPECT_EQ(slowest_waves({}), "[]");
  // Sorted by time, longest first, with equal times in input order (3 before 2 at 7.5), cut to
  // five entries and rounded to whole milliseconds. The 0.2 entry is the sixth and drops out.
  EXPECT_EQ(slowest_waves({{1, 2.4}, {3, 7.5}, {2, 7.5}, {1, 0.2}, {9, 1}, {4, 3}}),
            "[(3, 8), (2, 8), (4, 3), (1, 2), (9, 1)]");
  using P = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_FALSE(pick_better(std::nullopt, 0, P{0, 1}, 0.0));  // a gain of exactly 0 is not merged
  EXPECT_TRUE(pick_better(std::nullopt, 0, P{0, 1}, 1e-9));
  EXPECT_FALSE(pick_better(std::nullopt, 0, P{0, 1}, std::nan("")));
  // At equal gain the lexicographically smaller pair wins, so the choice does not depend on the
  // order in which pairs are visited: {1, 9} replaces {2, 3}, but {1, 4} does not replace {1, 3}.
  EXPECT_TRUE(pick_better(P{2, 3}, 5, P{1, 9}, 5));
  EXPECT_FALSE(pick_better(P{1, 3}, 5, P{1, 4}, 5));
  EXPECT_FALSE(pick_better(P{1, 3}, 5, P{0, 1}, std::nan("")));
}

TEST(GradientBands, RankedPairsPickLikeThePickRule) {
  using P = std::pair<std::uint32_t, std::uint32_t>;
  struct Put {
    P pair;
    double gain;
    bool stale;
  };
  // Ties go to the earlier pair; zero, negative and NaN gains are never ranked.
  const std::vector<Put> puts = {{{4, 5}, 2.0, false}, {{1, 7}, 3.0, true}, {{0, 9}, 3.0, false},
                                 {{2, 3}, 0.0, true},  {{3, 6}, -1.0, true}, {{5, 8}, std::nan(""), true},
                                 {{6, 7}, 2.5, true},  {{0, 2}, 1.0, true}};
  RankedPairs ranked;
  std::optional<P> best;
  double best_gain = 0;
  for (const Put& p : puts) {
    ranked.put(p.pair, p.gain, p.stale);
    // The reference is a plain scan over the same puts with pick_better, so the ranked structure
    // has to agree with the rule on ties and on gains that don't count.
    if (pick_better(best, best_gain, p.pair, p.gain)) best = p.pair, best_gain = p.gain;
  }
  // Eight puts less the three with gains 0, -1 and NaN.
  EXPECT_EQ(ranked.size(), 5u);
  EXPECT_EQ(ranked.best(), best);
  EXPECT_EQ(ranked.best(), (P{0, 9}));
  // Stale pairs only, best gain first: {0, 9} ties with {1, 7} at 3.0 but is not stale, so {6, 7}
  // at 2.5 comes second.
  EXPECT_EQ(ranked.best_stale(2), (std::vector<P>{{1, 7}, {6, 7}}));
  // Asking for more than there are returns the stale pairs there are.
  EXPECT_EQ(ranked.best_stale(9), (std::vector<P>{{1, 7}, {6, 7}, {0, 2}}));
  // A pair put again moves to its new gain; a dropped or unprofitable one leaves.
  ranked.put({0, 2}, 4.0, false);
  ranked.drop({0, 9});
  // A put with a gain that is not positive removes the pair's earlier entry. Were the old 3.0 left
  // behind, {1, 7} would still be offered as a stale pair.
  ranked.put({1, 7}, -2.0, true);
  EXPECT_EQ(ranked.best(), (P{0, 2}));
  EXPECT_EQ(ranked.best_stale(9), (std::vector<P>{{6, 7}}));
  EXPECT_EQ(ranked.size(), 3u);
  ranked.drop({0, 2});
  ranked.drop({4, 5});
  ranked.drop({6, 7});
  EXPECT_EQ(ranked.best(), std::nullopt);
}

TEST(GradientBands, FlatFills) {
  std::vector<Rgb> pal = {grey(0.2f)};
  // One fill for each label from 0 up to but not including 3. The palette has a single entry, so
  // labels 1 and 2 get black, and each fill costs 3 channels * 2.0 = 6.
  auto f = flat_fills(pal, 0, 3, 2.0);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].fill, RegionFill::flat(grey(0.2f)));
  EXPECT_EQ(f[2].fill, RegionFill::flat(grey(0)));
  EXPECT_EQ(f[1].cost, 6.0);
  EXPECT_TRUE(flat_fills(pal, 2, 2, 1).empty());
}

TEST(GradientBands, OneLabelImage) {
  std::vector<Rgb> img(100, grey(0.5f));
  std::vector<std::uint16_t> lab(100, 1);
  std::vector<Rgb> pal = {grey(0.1f)};
  auto out = merge_bands(lab, img, 10, 10, pal, 0.01, 2, std::nullopt, {}, true);
  // nlab = 2 (label 1 lies beyond the one-entry palette); the region has 64 interior pixels.
  ASSERT_EQ(out.fills.size(), 3u);
  EXPECT_EQ(out.fills[1].fill, RegionFill::flat(grey(0)));
  // Gives for each fill the input label it stems from: the region's new fill 2 came from label 1.
  EXPECT_EQ(out.fill_labels, (std::vector<std::size_t>{0, 1, 1}));
  EXPECT_EQ(lab[55], 2);
}

TEST(GradientBands, StaircaseMergesIntoOneRamp) {
  Staircase s = staircase(48, 16, 6);
  auto out = merge_bands(s.labels, s.image, s.w, s.h, s.palette, 0.004, 0.5 * std::log(48.0 * 16), std::nullopt, {},
                         true);
  // Six palette labels plus a single merged region, which therefore has number 6.
  ASSERT_EQ(out.fills.size(), 7u);
  EXPECT_EQ(out.fills[6].fill.label().substr(0, 6), "linear");
  for (std::uint16_t l : s.labels) EXPECT_EQ(l, 6);
}

TEST(GradientBands, DeadlineInThePastKeepsFirstFills) {
  // setenv lasts for the rest of the process, so the debug variable would otherwise change what
  // later tests print.
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_MERGEDBG", "1", 1);
  Staircase s = staircase(48, 16, 6);
  testing::internal::CaptureStderr();
  auto out = merge_bands(s.labels, s.image, s.w, s.h, s.palette, 0.004, 0.5 * std::log(48.0 * 16),
                         std::chrono::steady_clock::now() - std::chrono::seconds(1), {}, true);
  std::string err = testing::internal::GetCapturedStderr();
  // Compared whole, so a debug line from any merge round would fail the test as well.
  EXPECT_EQ(err, "  merge: stopped at the time budget\n");
  // Six bands, each kept with its own first fill.
  EXPECT_EQ(out.fills.size(), 12u);
  // Row 0 runs through all six bands: x = 0 is in band 0 and gets 6 + 0, x = 47 is in band 5 and
  // gets 6 + 5.
  EXPECT_EQ(s.labels[0], 6);
  EXPECT_EQ(s.labels[47], 11);
  // The first fills are the full fits, whatever the deadline: two bands of 1,536 pixels each, fitted on
  // all of them.
  Staircase big = staircase(96, 32, 2);
  const std::uint64_t count0 = BAND_FIT_COUNT.load(), px0 = BAND_FIT_PIXELS.load();
  merge_bands(big.labels, big.image, big.w, big.h, big.palette, 0.004, 0.5 * std::log(96.0 * 32),
              std::chrono::steady_clock::now() - std::chrono::seconds(1), {}, true);
  // One fit for each band and none for their union: the past deadline stops the merging, not the
  // first fits.
  EXPECT_EQ(BAND_FIT_COUNT.load() - count0, 2u);
  EXPECT_EQ(BAND_FIT_PIXELS.load() - px0, 96u * 32u);
}

TEST(GradientBands, FlatRegionsOfDistinctColoursStayApartWithoutGradRegions) {
  std::vector<Rgb> pal = {grey(0.2f), grey(0.8f)};
  std::vector<Rgb> img;
  std::vector<std::uint16_t> lab;
  for (std::size_t y = 0; y < 10; ++y)
    for (std::size_t x = 0; x < 20; ++x) {
      lab.push_back(x < 10 ? 0 : 1);
      // The pixels equal their palette colours exactly, so each flat fit has no misfit and a union
      // could only add some.
      img.push_back(pal[lab.back()]);
    }
  auto out = merge_bands(lab, img, 20, 10, pal, 0.01, 3, std::nullopt, {}, false);
  EXPECT_EQ(out.fills.size(), 4u);
  EXPECT_NE(lab[0], lab[19]);
}

TEST(GradientBands, SmallFlatRegionFallsBackToItsLabel) {
  // A 6 x 6 block (16 interior pixels) and a 5 x 7 block (15) of label 1 in a field of label 0.
  std::vector<Rgb> pal = {grey(0.2f), grey(0.8f)};
  std::size_t w = 24, h = 10;
  std::vector<std::uint16_t> lab(w * h, 0);
  for (std::size_t y = 1; y < 7; ++y)
    for (std::size_t x = 1; x < 7; ++x) lab[y * w + x] = 1;
  for (std::size_t y = 1; y < 8; ++y)
    for (std::size_t x = 10; x < 15; ++x) lab[y * w + x] = 1;
  std::vector<Rgb> img(w * h);
  // Label 1 is painted 0.75 while its palette entry says 0.8, which tells a refitted colour from a
  // copied one further down.
  for (std::size_t i = 0; i < w * h; ++i) img[i] = lab[i] ? grey(0.75f) : grey(0.2f);
  auto out = merge_bands(lab, img, w, h, pal, 0.01, 3, std::nullopt, {}, false);
  // Field (own label 2) and the 6 x 6 block (own label 3); the 5 x 7 block keeps label 1.
  ASSERT_EQ(out.fills.size(), 4u);
  EXPECT_EQ(lab[1 * w + 1], 3);
  // With 15 interior pixels the block is one short of becoming a region of its own, so fill 1 has
  // to stay valid to paint it.
  EXPECT_EQ(lab[1 * w + 10], 1);
  // Label 1's colour is now the flat fit over all of its flat pixels (0.75), label 0's stays the palette's.
  EXPECT_FLOAT_EQ(out.fills[1].fill.as_flat()->colour[0], 0.75f);
  EXPECT_EQ(out.fills[0].fill, RegionFill::flat(grey(0.2f)));
  EXPECT_EQ(out.fills[0].cost, 9);
}

TEST(GradientBands, EmptyImage) {
  std::vector<Rgb> pal = {grey(0.3f)};
  auto out = merge_bands({}, {}, 0, 0, pal, 0.01, 1, std::nullopt, {}, true);
  // Without pixels there are no regions, but the palette's label still gets its flat fill, so the
  // result is never shorter than the palette.
  EXPECT_EQ(out.fills.size(), 1u);
  EXPECT_EQ(out.fill_labels, (std::vector<std::size_t>{0}));
}

TEST(GradientBands, ThinningAndCounters) {
  // 131072 pixels of one flat colour: fitted on 65536 of them.
  std::size_t w = 512, h = 256;
  std::vector<Rgb> img(w * h, grey(0.5f));
  // One odd pixel in the image corner, which must not reach the fit. Taken into a mean over 65,536
  // samples it would shift the colour by 0.4 / 65536, about 6e-6, enough to fail the exact
  // comparison below.
  img[0] = grey(0.9f);
  std::vector<std::uint16_t> lab(w * h, 0);
  auto rg = scrivet_trace::gradient::regions::label_regions(lab, w, h);
  std::vector<std::uint8_t> pure(w * h, 1);
  std::vector<scrivet_trace::gradient::evidence::BlendPartners> table(w * h);
  // The context holds pointers to pure, table and rg, so these must outlive each fit made with it.
  FitContext ctx{img, w, h, &pure, &table, &rg, 0.01, 1, true};
  std::uint64_t count0 = BAND_FIT_COUNT.load(), px0 = BAND_FIT_PIXELS.load();
  ScoredFill f = fit_pixel_set(ctx, rg.region_pixels[0], 0, 0, true);
  EXPECT_EQ(BAND_FIT_COUNT.load() - count0, 1u);
  EXPECT_EQ(BAND_FIT_PIXELS.load() - px0, 65536u);
  EXPECT_EQ(f.fill, RegionFill::flat(grey(0.5f)));
  // Exactly 65,536 pixels, which is not over the limit: the list is fitted whole and the counter
  // grows by the full 65,536 again.
  std::vector<std::size_t> half(rg.region_pixels[0].begin(), rg.region_pixels[0].begin() + 65536);
  fit_pixel_set(ctx, half, 0, 0, true);
  EXPECT_EQ(BAND_FIT_PIXELS.load() - px0, 2 * 65536u);
}

TEST(GradientBands, PairFitTakesFitRegionsSamples) {
  // Two ramp halves around a third region, some blends (with partners in the pair, outside it and
  // ambiguous): the pair's fit is fit_region's on the same tests, in the small loop and the blocks.
  namespace ev = scrivet_trace::gradient::evidence;
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{40, 30}, {200, 150}}) {
    std::vector<Rgb> img(w * h);
    std::vector<std::uint16_t> lab(w * h);
    for (std::size_t i = 0; i < w * h; ++i) {
      const std::size_t x = i % w, y = i / w;
      // The blue pattern of up to 0.04 fits no gradient exactly, so the misfits compared below are
      // not merely zero.
      img[i] = {float(x) / float(w), float(y) / float(h) * 0.5f, float((x * 7 + y * 3) % 5) / 100};
      const bool hole = x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2;
      lab[i] = hole ? 2 : x < w / 2 ? 0 : 1;
    }
    auto rg = scrivet_trace::gradient::regions::label_regions(lab, w, h);
    ASSERT_EQ(rg.size(), 3u);
    std::vector<ev::BlendPartners> table(w * h);
    for (std::size_t i = 0; i < w * h; i += 7) {
      // Every seventh pixel becomes a blend, and i % 3 picks its partner: the next pixel, a fixed
      // one in the right half, or pixel 0. At 40 x 30 the fixed one is 20 + 13 * 40 = 540, in
      // column 20, which has label 1.
      const std::uint32_t other = static_cast<std::uint32_t>(i % 3 == 0 ? i + 1 : i % 3 == 1 ? w / 2 + w / 3 * w : 0);
      table[i].slots = {i % 11 == 0 ? ev::AMBIGUOUS_BLEND : other, ev::NO_PARTNER, ev::NO_PARTNER};
    }
    std::vector<std::uint8_t> pure = ev::pure_bytes(table);
    // Region 1 goes first, so the list is not in ascending pixel order. Both fits below take the
    // same list, since the order of summing can change the last bits.
    std::vector<std::size_t> list = rg.region_pixels[1];
    list.insert(list.end(), rg.region_pixels[0].begin(), rg.region_pixels[0].end());
    for (bool blends : {false, true}) {
      FitContext ctx{img, w, h, &pure, &table, &rg, 0.01, 2, true};
      ScoredFill got = fit_pixel_set(ctx, list, 0, 1, blends);
      // The reference goes the general way, fitting every candidate with fit_region and taking the
      // best. The results must be equal, not just close, so the pair's own path has to add up the
      // same samples in the same order.
      ScoredFill want = best_candidate(fit_region(img, w, h, list, label_eq_either(rg.region_of, 0, 1),
                                                  pair_usable(ctx, 0, 1, blends), 0.01, 2));
      EXPECT_EQ(got.fill, want.fill) << w << " " << blends;
      EXPECT_EQ(got.chi2, want.chi2) << w << " " << blends;
      EXPECT_EQ(got.cost, want.cost) << w << " " << blends;
    }
  }
  // Two rows have no strict samples: the flat fill of the usable pixels, or of all when none is.
  std::vector<Rgb> img(24);
  for (std::size_t i = 0; i < 24; ++i) img[i] = grey(float(i % 12) / 20 + float(i / 12) / 10);
  std::vector<std::uint16_t> lab(24);
  for (std::size_t i = 0; i < 24; ++i) lab[i] = i % 12 < 6 ? 0 : 1;
  auto rg = scrivet_trace::gradient::regions::label_regions(lab, 12, 2);
  std::vector<scrivet_trace::gradient::evidence::BlendPartners> table(24);
  std::vector<std::size_t> list = rg.region_pixels[0];
  list.insert(list.end(), rg.region_pixels[1].begin(), rg.region_pixels[1].end());
  for (int usable : {0, 1, 24}) {
    std::vector<std::uint8_t> pure(24, usable == 24 ? 1 : 0);
    // Pixel 13 is column 1 of row 1, with the value 1 / 20 + 1 / 10 = 0.15, so that is the flat
    // colour when it alone is usable.
    if (usable == 1) pure[13] = 1;
    FitContext ctx{img, 12, 2, &pure, &table, &rg, 0.01, 2, true};
    ScoredFill got = fit_pixel_set(ctx, list, 0, 1, false);
    ScoredFill want = best_candidate(
        fit_region(img, 12, 2, list, label_eq_either(rg.region_of, 0, 1), pair_usable(ctx, 0, 1, false), 0.01, 2));
    EXPECT_EQ(got.fill, want.fill);
    EXPECT_EQ(got.cost, want.cost);
  }
}

TEST(GradientBands, EvidenceGainOfEqualFitsIsComplexitySaved) {
  std::size_t w = 12, h = 6;
  std::vector<Rgb> img(w * h);
  std::vector<std::uint16_t> lab(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    img[i] = grey(float(i % w) / 20);
    lab[i] = i % w < 6 ? 0 : 1;
  }
  auto rg = scrivet_trace::gradient::regions::label_regions(lab, w, h);
  std::vector<std::uint8_t> pure(w * h, 1);
  std::vector<scrivet_trace::gradient::evidence::BlendPartners> table(w * h);
  FitContext ctx{img, w, h, &pure, &table, &rg, 0.01, 2.5, true};
  LinearFill l;
  l.p1 = {20, 0};
  l.c1 = grey(1);
  RegionFill f(l);
  // With the same fill on both sides the misfits cancel and only the parameters count. A linear
  // fill has ten (two points of 2, two colours of 3), so one fill in place of two saves 10 * 2.5 =
  // 25.
  EXPECT_DOUBLE_EQ(evidence_gain(ctx, f, f, f, 0, 1), 25.0);
  // A union one pixel high has no strict samples.
  std::vector<std::uint16_t> row(12, 0);
  for (std::size_t i = 6; i < 12; ++i) row[i] = 1;
  auto rg1 = scrivet_trace::gradient::regions::label_regions(row, 12, 1);
  FitContext c1{img, 12, 1, &pure, &table, &rg1, 0.01, 2.5, true};
  // Without samples nothing speaks for the merge, and minus infinity can never pass as a gain.
  EXPECT_EQ(evidence_gain(c1, f, f, f, 0, 1), -std::numeric_limits<double>::infinity());
}

TEST(GradientBands, TimingLinesWithoutCandidates) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_TIMING", "1", 1);
  std::vector<Rgb> img(36, grey(0.5f));
  std::vector<std::uint16_t> lab(36, 0);
  std::vector<Rgb> pal = {grey(0.5f)};
  testing::internal::CaptureStderr();
  merge_bands(lab, img, 6, 6, pal, 0.01, 1, std::nullopt, {}, true);
  std::string err = testing::internal::GetCapturedStderr();
  std::string waves = "  [t] merge waves: widest 0; 0 wave(s) of 1 fit (-0 ms), 0 of 2-8 (-0 ms), 0 of 9+ (-0 ms); "
                      "slowest five []\n";
  // Only the start is compared, because the lines after it carry measured times that differ from
  // run to run. A single region has no pair to fit, hence the zeros.
  EXPECT_EQ(err.substr(0, waves.size()), waves) << err;
  EXPECT_NE(err.find("  [t] merge rounds: 1 (0 with a fit to do, 0 serial stale refits); wall ms: candidate scan "),
            std::string::npos);
  EXPECT_NE(err.find("  [t] merge: 1 components, "), std::string::npos);
}

TEST(GradientBands, DebugWindowReportRuns) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_GRADDBG", " 0 , 0 , 3 , 3 ,x", 1);
  std::vector<Rgb> img(36, grey(0.5f));
  std::vector<std::uint16_t> lab(36, 0);
  std::vector<Rgb> pal = {grey(0.5f)};
  testing::internal::CaptureStderr();
  merge_bands(lab, img, 6, 6, pal, 0.01, 1, std::nullopt, {}, true);
  std::string err = testing::internal::GetCapturedStderr();
  // All 36 pixels are counted, border included, and the box's corners are inclusive. The cost is
  // three channels at a price of 1 with no misfit, and 0.5 * 255 = 127.5 rounds up to 0x80.
  EXPECT_EQ(err, "[gd] comp 0 n=36 bbox=[0, 0, 5, 5] mean=#808080 flat chi2 0.0 cost 3.0\n");
}

TEST(GradientBands, CancelledRunUnwinds) {
  auto progress = scrivet_core::progress::Progress::create();
  progress->cancel();
  // The handle is cancelled before it is installed, so merge_bands meets the request at its first
  // check.
  scrivet_core::progress::install(progress);
  Staircase s = staircase(24, 8, 3);
  EXPECT_THROW(merge_bands(s.labels, s.image, s.w, s.h, s.palette, 0.004, 3, std::nullopt, {}, true),
               scrivet_core::progress::Cancelled);
  // The installed handle is global. Left in place, it would cancel later tests in the same
  // process.
  scrivet_core::progress::take_installed();
}

TEST(GradientBands, ResultIndependentOfThreadCount) {
  auto run = [](int threads) {
    Staircase s = staircase(40, 12, 5);
    // An outlier at (7, 5), where the ramp is 0.25, gives its band a real misfit, so sums added in
    // an order that depends on the threads could show up in the comparison.
    s.image[5 * 40 + 7] = grey(0.95f);
    tbb::task_arena arena(threads);
    MergedBands out;
    // The arena caps how many threads the parallel work inside may use, whatever the machine
    // offers.
    arena.execute([&] {
      out = merge_bands(s.labels, s.image, s.w, s.h, s.palette, 0.004, 3, std::nullopt, {}, true);
    });
    return std::make_pair(std::move(out), s.labels);
  };
  auto one = run(1);
  auto four = run(4);
  EXPECT_EQ(one.second, four.second);
  ASSERT_EQ(one.first.fills.size(), four.first.fills.size());
  for (std::size_t i = 0; i < one.first.fills.size(); ++i) {
    EXPECT_EQ(one.first.fills[i].fill, four.first.fills[i].fill);
    EXPECT_EQ(one.first.fills[i].cost, four.first.fills[i].cost);
  }
}

TEST(GradientBands, BlockThinningKeepsWholeBlocks) {
  std::size_t w = 90, h = 60;
  std::vector<std::size_t> all(w * h);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  // A limit of 0 means no thinning, and so does a list already within its limit.
  EXPECT_EQ(block_thinned(all, w, 0), all);
  EXPECT_EQ(block_thinned(all, w, all.size()), all);
  // The limit is a target, not a hard cap: 5400 / 600 = 9 means one block in 3 x 3, and rounding
  // up at the edges keeps 630 pixels.
  auto kept = block_thinned(all, w, 600);
  // 5400 pixels for 600: every third block of 3 x 3 each way, 10 x 7 blocks.
  EXPECT_EQ(kept.size(), 10u * 7u * 9u);
  for (std::size_t p : kept) {
    // Rounds down to the corner of the pixel's block: p = 190 is (10, 2), whose block starts at
    // (9, 0). Blocks stay whole so that a centre pixel keeps its eight neighbours. The search
    // below also needs the kept list in ascending order.
    std::size_t x0 = p % w / 3 * 3, y0 = p / w / 3 * 3;
    for (std::size_t dy = 0; dy < 3; ++dy)
      for (std::size_t dx = 0; dx < 3; ++dx)
        EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), (y0 + dy) * w + x0 + dx));
  }
}

TEST(GradientBands, ManyBandsRankedRoughlyStillMergeIntoRamps) {
  // 128 stripes: past the region count where unions are ranked on rough fits.
  auto run = [](int threads) {
    Staircase s = staircase(512, 5, kCoarseRankingRegions);
    tbb::task_arena arena(threads);
    MergedBands out;
    arena.execute([&] {
      out = merge_bands(s.labels, s.image, s.w, s.h, s.palette, 0.0005, 0.5 * std::log(512.0 * 5), std::nullopt,
                        {}, true);
    });
    return std::make_pair(std::move(out), s.labels);
  };
  auto one = run(1);
  // At least one region must exist past the input labels, or the loop over the merged fills would
  // check nothing.
  ASSERT_GT(one.first.fills.size(), kCoarseRankingRegions);
  EXPECT_LE(one.first.fills.size(), kCoarseRankingRegions + 2);
  for (std::size_t i = kCoarseRankingRegions; i < one.first.fills.size(); ++i)
    EXPECT_EQ(one.first.fills[i].fill.label().substr(0, 6), "linear");
  for (std::uint16_t l : one.second) EXPECT_GE(l, kCoarseRankingRegions);
  auto four = run(4);
  EXPECT_EQ(one.second, four.second);
  ASSERT_EQ(one.first.fills.size(), four.first.fills.size());
  for (std::size_t i = 0; i < one.first.fills.size(); ++i) EXPECT_EQ(one.first.fills[i].fill, four.first.fills[i].fill);
}

TEST(GradientBands, AbsorbedUnionScoresLikeTheUnionUnderTheLargeFill) {
  // A mottled ramp with a 3 x 3 block of another label inside it and a 2 x 2 block on the border.
  std::size_t w = 40, h = 30;
  std::vector<Rgb> pal = {grey(0.4f), grey(0.45f), grey(0.5f)};
  std::vector<Rgb> img(w * h);
  std::vector<std::uint16_t> lab(w * h, 0);
  for (std::size_t i = 0; i < w * h; ++i) {
    std::size_t x = i % w, y = i / w;
    img[i] = grey(float(0.3 + 0.01 * x + 0.004 * ((x * 7 + y * 13) % 5)));
    if (x >= 10 && x < 13 && y >= 10 && y < 13) lab[i] = 1;
    if (x >= 38 && y < 2) lab[i] = 2;
  }
  auto rg = scrivet_trace::gradient::regions::label_regions(lab, w, h);
  scrivet_trace::gradient::regions::count_adjacency(rg, img, w, h, {}, true);
  auto table = scrivet_trace::gradient::evidence::blend_partners(img, w, h, lab, pal, 0.01, true);
  auto pure = scrivet_trace::gradient::evidence::pure_bytes(table);
  FitContext ctx{img, w, h, &pure, &table, &rg, 0.01, 2, true};
  LinearFill l;
  // A rise of 1.0 over 100 pixels is the image's own slope of 0.01 per pixel, so only the mottle
  // is left as misfit. The end colour of 1.3 lies outside the picture and just sets the slope.
  l.p1 = {100, 0};
  l.c0 = grey(0.3f);
  l.c1 = grey(1.3f);
  RegionFill ramp(l);
  // Scores the union from scratch under the same ramp, as the yardstick for absorb_union. A region
  // paired with itself is not appended again, or its pixels would count twice.
  auto scored = [&](std::uint32_t a, std::uint32_t b) {
    std::vector<std::size_t> px = rg.region_pixels[a];
    if (a != b) px.insert(px.end(), rg.region_pixels[b].begin(), rg.region_pixels[b].end());
    RegionSamples s = gather_samples(img, w, h, px, label_eq_either(rg.region_of, a, b), pair_usable(ctx, a, b, true), true);
    return score_fill(ramp, ScoreContext{&s, 0.01, 2});
  };
  ScoredFill large = scored(0, 0);
  // No misfit, three parameters, and a cost of 3 * 2 = 6 at the context's price of 2.
  ScoredFill small{RegionFill::flat(grey(0.45f)), 0, 3, 6};
  for (std::uint32_t s : {1u, 2u}) {
    AbsorbedUnion u = absorb_union(ctx, 0, s, large, small);
    ScoredFill whole = scored(0, s);
    EXPECT_EQ(u.fit.fill, ramp);
    // Relative tolerance, because the two ways of adding up the same samples may round
    // differently.
    EXPECT_NEAR(u.fit.chi2, whole.chi2, 1e-9 * whole.chi2);
    EXPECT_NEAR(u.fit.cost, whole.cost, 1e-9 * whole.cost);
    ASSERT_TRUE(scrivet_trace::gradient::regions::mostly_smooth(rg, 0, s));
    EXPECT_NEAR(u.evidence, evidence_gain(ctx, ramp, small.fill, ramp, 0, s), 1e-9);
  }
}

TEST(GradientBands, SpecksInALargeRampAreTakenIn) {
  // 260 specks of 2 x 2 pixels in one ramp: enough regions for rough ranking, each far smaller than the
  // ramp; across, they lie too far apart to share samples, down the columns close enough.
  std::size_t w = 260, h = 60;
  std::vector<Rgb> pal = {grey(0.5f), grey(0.55f)};
  std::vector<Rgb> img(w * h);
  std::vector<std::uint16_t> lab(w * h, 0);
  for (std::size_t i = 0; i < w * h; ++i) {
    std::size_t x = i % w, y = i / w;
    img[i] = grey(float(0.2 + 0.6 * x / w));
    // Specks sit at columns 4 and 5 of every 10 and rows 2 and 3 of every 6: 26 across times 10
    // down makes 260. The gaps are 8 pixels across and 4 down.
    if (x % 10 >= 4 && x % 10 < 6 && y % 6 >= 2 && y % 6 < 4) lab[i] = 1;
  }
  auto run = [&](int threads) {
    // Each run works on its own copy, since merge_bands overwrites the labels and the second run
    // needs the original ones.
    std::vector<std::uint16_t> labels = lab;
    tbb::task_arena arena(threads);
    MergedBands out;
    arena.execute([&] { out = merge_bands(labels, img, w, h, pal, 0.002, 3, std::nullopt, {}, true); });
    return std::make_pair(std::move(out), labels);
  };
  auto one = run(1);
  ASSERT_EQ(one.first.fills.size(), 3u);
  EXPECT_EQ(one.first.fills[2].fill.label().substr(0, 6), "linear");
  for (std::uint16_t l : one.second) EXPECT_EQ(l, 2);
  auto four = run(4);
  EXPECT_EQ(one.second, four.second);
  EXPECT_EQ(one.first.fills[2].fill, four.first.fills[2].fill);
}

TEST(GradientBands, OwnFitSamplesFitLikeFitPixelSet) {
  // A flat field with a few specks, of 134,400 pixels (fitted on every second pixel, its misfit
  // scaled up) or 115,200 (a stride of 1: every pixel), four ramp stripes with soft edges between
  // them, and a one-pixel column (no strict interior: no samples, fitted as before).
  for (std::size_t field : {448u, 384u}) {
    const std::size_t w = field + 64, h = 300;
    std::vector<Rgb> img(w * h);
    std::vector<std::uint16_t> lab(w * h);
    std::vector<Rgb> palette = {grey(0.2f), grey(0.35f), grey(0.5f), grey(0.65f), grey(0.8f), grey(0.95f)};
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        if (x < field) {
          lab[i] = 0, img[i] = grey(x % 50 == 7 && y % 5 == 2 ? 0.24f : 0.2f);
        } else if (x == w - 1) {
          lab[i] = 5, img[i] = palette[5];
        } else {
          // Stripes of 16 columns with labels 1 to 4. The last has only 15, because the final
          // column is label 5.
          lab[i] = static_cast<std::uint16_t>(1 + (x - field) / 16);
          img[i] = grey(float(0.3 + 0.6 * double(x - field) / 64.0 + 0.002 * double(y % 3)));
        }
      }
    auto rg = scrivet_trace::gradient::regions::label_regions(lab, w, h);
    for (bool grad_regions : {true, false}) {
      auto table = evidence::blend_partners(img, w, h, lab, palette, 0.004, grad_regions);
      auto pure = evidence::pure_bytes(table);
      FitContext ctx{img, w, h, &pure, &table, &rg, 0.004, 3, grad_regions};
      auto own = own_fit_samples(ctx);
      ASSERT_EQ(own.size(), rg.size());
      for (std::uint32_t r = 0; r < rg.size(); ++r) {
        if (rg.region_label[r] == 5) {
          EXPECT_TRUE(own[r].empty());
          continue;
        }
        ASSERT_FALSE(own[r].empty()) << r;
        const std::uint64_t px0 = BAND_FIT_PIXELS.load();
        const ScoredFill want = fit_pixel_set(ctx, rg.region_pixels[r], r, r, grad_regions);
        const std::uint64_t px1 = BAND_FIT_PIXELS.load();
        // The samples may be thinned, so the region's full pixel count goes along for scaling the
        // misfit. The stride is the whole part of count / 65536: 134,400 gives 2 and 115,200 gives
        // 1.
        const ScoredFill got = fit_samples(ctx, own[r], rg.region_pixels[r].size());
        // Fitting from prepared samples must also count as many pixels as the direct fit, or the
        // work counters would depend on the path taken.
        EXPECT_EQ(BAND_FIT_PIXELS.load() - px1, px1 - px0) << r;
        EXPECT_EQ(got.fill, want.fill) << r << " " << grad_regions << " " << field;
        EXPECT_EQ(got.chi2, want.chi2) << r;
        EXPECT_EQ(got.cost, want.cost) << r;
        // The specks guarantee this misfit. With zero on both sides the chi2 comparison would pass
        // whatever the scaling did.
        if (rg.region_label[r] == 0) {
          EXPECT_GT(want.chi2, 0) << "a misfit to scale up to the whole field";
        }
      }
    }
  }
}
