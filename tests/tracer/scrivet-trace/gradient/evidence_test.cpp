#include "tracer/scrivet-trace/gradient/evidence.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tests/common/own_process.hpp"
#include "tracer/scrivet-trace/gradient/bands.hpp"

using namespace scrivet_trace::gradient;
using namespace scrivet_trace::gradient::evidence;

namespace {
const Rgb kRed{1, 0, 0}, kBlue{0, 0, 1};
}

TEST(GradientBlend, PurePixelsAndMidpointPartner) {
  // 5 x 1 strip: red red blend blue blue, labels 0 0 0 1 1.
  std::vector<Rgb> img = {kRed, kRed, {0.5f, 0, 0.5f}, kBlue, kBlue};
  std::vector<std::uint16_t> lab = {0, 0, 0, 1, 1};
  std::vector<Rgb> pal = {kRed, kBlue};
  auto t = blend_partners(img, 5, 1, lab, pal, 0.0, false);
  EXPECT_EQ(t[2].slots[0], 3u);  // the first blue pixel in window order
  EXPECT_EQ(t[2].slots[1], NO_PARTNER);
  for (std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_EQ(t[i].slots[0], NO_PARTNER);
  auto pure = pure_bytes(t);
  EXPECT_EQ(pure, (std::vector<std::uint8_t>{1, 1, 0, 1, 1}));
  EXPECT_EQ(pure_pixels(img, 5, 1, lab, pal, 0.0), pure);
  // At t = 1 (the neighbour's colour exactly) there is no partner; off the segment neither.
  img[2] = kBlue;
  EXPECT_EQ(blend_partners(img, 5, 1, lab, pal, 0.0, false)[2].slots[0], NO_PARTNER);
  img[2] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(blend_partners(img, 5, 1, lab, pal, 0.0, false)[2].slots[0], NO_PARTNER);
  // A label without a palette colour never is a partner and its pixels stay unmarked.
  std::vector<Rgb> short_pal = {kRed};
  img[2] = {0.5f, 0, 0.5f};
  EXPECT_EQ(blend_partners(img, 5, 1, lab, short_pal, 0.0, false)[2].slots[0], NO_PARTNER);
  EXPECT_TRUE(blend_partners({}, 0, 0, {}, pal, 0.0, false).empty());
}

TEST(GradientBlend, RunsAndMasksGiveEachPixelsOwnTest) {
  // 7 x 4: red (label 0) left of blue (label 1), a column of blends between, one run of a slightly
  // off red and one of a label without a palette colour. Runs carry the first test along.
  const std::size_t w = 7, h = 4;
  std::vector<std::uint16_t> lab(w * h);
  std::vector<Rgb> img(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t x = i % w;
    lab[i] = x < 3 ? 0 : 1;
    img[i] = x < 3 ? kRed : kBlue;
    if (x == 2) img[i] = {0.5f, 0, 0.5f};
  }
  for (std::size_t x = 0; x < 3; ++x) img[w + x] = {0.9f, 0, 0.1f};
  for (std::size_t x = 4; x < 7; ++x) lab[3 * w + x] = 2;
  const std::vector<Rgb> pal = {kRed, kBlue};
  const auto all = pure_pixels(img, w, h, lab, pal, 0.0);
  EXPECT_EQ(all, pure_bytes(blend_partners(img, w, h, lab, pal, 0.0, false)));
  for (bool multi : {false, true}) {
    std::vector<std::uint8_t> pure;
    const auto table = blend_partners(img, w, h, lab, pal, 0.0, multi, pure);
    EXPECT_EQ(pure, pure_bytes(table));
    EXPECT_EQ(pure, pure_bytes(blend_partners(img, w, h, lab, pal, 0.0, multi)));
  }
  EXPECT_EQ(all[2], 0);
  EXPECT_EQ(pure_pixels_at(img, w, h, lab, pal, 0.0, std::vector<std::uint8_t>(w * h, 1)), all);
  // A checkerboard breaks every run, so each pixel asked makes its own first test.
  for (std::uint8_t parity : {0, 1}) {
    std::vector<std::uint8_t> board(w * h);
    for (std::size_t i = 0; i < w * h; ++i) board[i] = (i % w + i / w) % 2 == parity ? 1 : 0;
    const auto some = pure_pixels_at(img, w, h, lab, pal, 0.0, board);
    for (std::size_t i = 0; i < w * h; ++i) EXPECT_EQ(some[i], board[i] ? all[i] : 0) << i;
  }
}

TEST(GradientBlend, MultiPartnersAndAmbiguity) {
  // A grey-ish pixel of label 0 (black) surrounded by four labels whose colours all explain it.
  std::vector<Rgb> pal = {{0, 0, 0}, {0.6f, 0.6f, 0.6f}, {0.8f, 0.8f, 0.8f}, {1, 1, 1}, {0.4f, 0.4f, 0.4f}};
  std::vector<std::uint16_t> lab = {1, 2, 3, 0, 0, 4, 0, 0, 0};
  std::vector<Rgb> img(9, Rgb{0, 0, 0});
  for (std::size_t i = 0; i < 9; ++i) img[i] = pal[lab[i]];
  img[4] = {0.3f, 0.3f, 0.3f};
  auto single = blend_partners(img, 3, 3, lab, pal, 0.0, false);
  EXPECT_EQ(single[4].slots, (std::array<std::uint32_t, 3>{0, NO_PARTNER, NO_PARTNER}));
  // Without the table, as without `multi`: the pixel four labels explain is a blend, not ambiguous.
  EXPECT_EQ(pure_pixels(img, 3, 3, lab, pal, 0.0), pure_bytes(single));
  EXPECT_EQ(pure_pixels(img, 3, 3, lab, pal, 0.0)[4], 0);
  auto multi = blend_partners(img, 3, 3, lab, pal, 0.0, true);
  EXPECT_EQ(multi[4].slots, (std::array<std::uint32_t, 3>{AMBIGUOUS_BLEND, AMBIGUOUS_BLEND, AMBIGUOUS_BLEND}));
  lab[5] = 0;
  auto three = blend_partners(img, 3, 3, lab, pal, 0.0, true);
  EXPECT_EQ(three[4].slots, (std::array<std::uint32_t, 3>{0, 1, 2}));
}

TEST(GradientBlend, UsablePixelRules) {
  std::vector<std::uint8_t> pure = {1, 0, 0, 0, 0};
  std::vector<BlendPartners> t(5);
  t[1].slots = {AMBIGUOUS_BLEND, AMBIGUOUS_BLEND, AMBIGUOUS_BLEND};
  t[2].slots = {3, NO_PARTNER, NO_PARTNER};
  t[3].slots = {3, 4, NO_PARTNER};
  t[4].slots = {NO_PARTNER, NO_PARTNER, NO_PARTNER};
  std::vector<std::uint32_t> band = {7, 7, 7, 8, 9};
  const auto off = scrivet_trace::gradient::bands::usable_pixel(&pure, false, &t, &band, 7, 8);
  const auto on = scrivet_trace::gradient::bands::usable_pixel(&pure, true, &t, &band, 7, 8);
  EXPECT_TRUE(off(0));
  EXPECT_FALSE(off(2));
  EXPECT_FALSE(on(1));
  EXPECT_TRUE(on(2));
  EXPECT_FALSE(on(3));  // partner 4 carries band 9
  EXPECT_TRUE(on(4));
}

TEST(GradientBlend, LabelLinesWithEvidenceSwitch) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_EVDBG", "1", 1);
  std::vector<Rgb> img = {kRed, {0.5f, 0, 0.5f}, kBlue, kBlue};
  std::vector<std::uint16_t> lab = {0, 0, 1, 2};
  std::vector<Rgb> pal = {kRed, {0, 0.5f, 1}};
  testing::internal::CaptureStderr();
  blend_partners(img, 4, 1, lab, pal, 0.0, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  [ev] label 0 ink Some([255, 0, 0]) pixels 2 blends 0\n"
            "  [ev] label 1 ink Some([0, 127, 255]) pixels 1 blends 0\n"
            "  [ev] label 2 ink None pixels 1 blends 0\n");
}

TEST(GradientEvidence, GatherSortsAndMaps) {
  std::vector<Rgb> img(12, Rgb{0.2f, 0.4f, 0.6f});
  std::vector<std::size_t> px = {11, 5, 0, 5};
  auto all = [](std::size_t) { return true; };
  RegionSamples s = gather_samples(img, 4, 3, px, all, {}, false);
  EXPECT_EQ(s.pixels, (std::vector<std::size_t>{0, 5, 5, 11}));
  EXPECT_EQ(s.xs, (std::vector<double>{0, 1, 1, 3}));
  EXPECT_EQ(s.ys, (std::vector<double>{0, 1, 1, 2}));
  EXPECT_FLOAT_EQ(static_cast<float>(s.linear[0][0]), srgb_to_linear(0.2f));
  // Strict interior: only pixel 5 and 6 of a 4 x 3 image qualify; the last column never does.
  RegionSamples strict = gather_samples(img, 4, 3, std::vector<std::size_t>{0, 5, 6, 7}, all, {}, true);
  EXPECT_EQ(strict.pixels, (std::vector<std::size_t>{5, 6}));
  EXPECT_FALSE(is_strict_interior(7, 4, 3, all));
  EXPECT_FALSE(is_strict_interior(4, 2, 4, all));
}

TEST(GradientEvidence, GatherGivesOneResultForEveryListOrder) {
  // A union's list comes as two ascending parts, a region merged many times as several; others come in
  // any order. Small and large sets (the latter gathered in parallel blocks) all give the samples of
  // the ascending list.
  for (std::size_t side : {20u, 220u}) {
    const std::size_t n = side * side;
    std::vector<Rgb> img(n);
    for (std::size_t i = 0; i < n; ++i) img[i] = {float(i % 7) / 7, float(i % 11) / 11, float(i % 13) / 13};
    auto region = [&](std::size_t i) { return (i % side + i / side) % 5 != 0; };
    std::vector<std::size_t> ascending, first, second;
    for (std::size_t i = 0; i < n; ++i)
      if (region(i)) (ascending.push_back(i), (i % side < side / 2 ? first : second).push_back(i));
    std::vector<std::size_t> two_parts = first;
    two_parts.insert(two_parts.end(), second.begin(), second.end());
    std::vector<std::size_t> five_parts;
    for (std::size_t part = 0; part < 5; ++part)
      for (std::size_t i : ascending)
        if (i / side % 5 == part) five_parts.push_back(i);
    std::vector<std::size_t> shuffled = ascending;
    for (std::size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[(i * 7919) % i]);
    auto keep = [](std::size_t i) { return i % 9 != 4; };
    for (bool strict : {false, true}) {
      RegionSamples want = gather_samples(img, side, side, ascending, region, keep, strict);
      ASSERT_GT(want.size(), side > 100 ? 16384u : 0u);
      for (const auto* list : {&two_parts, &five_parts, &shuffled}) {
        RegionSamples got = gather_samples(img, side, side, *list, region, keep, strict);
        EXPECT_EQ(got.pixels, want.pixels) << side << " " << strict;
        EXPECT_EQ(got.xs, want.xs);
        EXPECT_EQ(got.ys, want.ys);
        EXPECT_EQ(got.srgb, want.srgb);
        EXPECT_EQ(got.linear, want.linear);
      }
      for (std::size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(want.xs[k], double(want.pixels[k] % side));
        ASSERT_EQ(want.linear[k][1], srgb_to_linear(want.srgb[k][1]));
      }
    }
  }
}

TEST(GradientEvidence, FitRegionFallbacks) {
  std::vector<Rgb> img(30);
  for (std::size_t i = 0; i < 30; ++i) img[i] = Rgb{float(i % 10) / 10, 0, 0};
  auto all = [](std::size_t) { return true; };
  auto empty = fit_region(img, 10, 3, std::vector<std::size_t>{}, all, {}, 0.01, 2);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].fill, RegionFill::flat({0, 0, 0}));
  EXPECT_EQ(empty[0].cost, 6);
  // Row 0 only: no strict samples; the select test admits columns >= 5, so the median is theirs.
  std::vector<std::size_t> row = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto sel = [](std::size_t i) { return i % 10 >= 5; };
  auto r = fit_region(img, 10, 3, row, all, sel, 0.01, 2);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FLOAT_EQ(r[0].fill.as_flat()->colour[0], 0.7f);
  auto none = [](std::size_t) { return false; };
  auto r2 = fit_region(img, 10, 3, row, all, none, 0.01, 2);
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_FLOAT_EQ(r2[0].fill.as_flat()->colour[0], 0.5f);
}

TEST(GradientEvidence, EvidenceLinesWithoutStrictSamples) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_EVDBG", "1", 1);
  std::vector<Rgb> img(4, Rgb{0.5f, 0.5f, 0.5f});
  std::vector<std::uint16_t> lab(4, 3);
  testing::internal::CaptureStderr();
  auto r = fit_label(img, 2, 2, lab, 3, 0.01, 1);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(err,
            "  [ev]   samples lum min 1.000 mean -0.000 max 0.000, >0.1: 0/0, flat [0.0, 0.0, 0.0]\n"
            "  [ev]   light samples: \n"
            "  [ev] fit: 4 pixels, 0 strict interior, 0 of them evidence -> flat (cands 0) contrast 0.000 support "
            "0.000 chi2 0.0 vs flat 0.0 sigma 0.0100\n");
}

TEST(GradientEvidence, CallerSizeErrorsStopTheRun) {
  std::vector<Rgb> img(6, Rgb{0, 0, 0});
  std::vector<std::uint16_t> lab(5, 0);
  std::vector<Rgb> pal = {kRed};
  auto all = [](std::size_t) { return true; };
  EXPECT_THROW(blend_partners(img, 3, 2, lab, pal, 0.0, false), std::logic_error);
  EXPECT_THROW(gather_samples(img, 3, 2, std::vector<std::size_t>{6}, all, {}, false), std::out_of_range);
  EXPECT_THROW(fit_label(img, 3, 2, lab, 0, 0.01, 1), std::logic_error);
}

TEST(GradientEvidence, MemoGivesBackTheFitsOfAStrictSampleSet) {
  const std::size_t w = 40, h = 12;
  std::vector<Rgb> ramp(w * h), other(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    ramp[i] = Rgb{float(i % w) / float(w), 0.3f, float(i / w) / float(h)};
    other[i] = Rgb{0.2f, float(i % w) / float(w), 0.6f};
  }
  std::vector<std::size_t> all_px(w * h);
  for (std::size_t i = 0; i < w * h; ++i) all_px[i] = i;
  // The top row holds no strict sample: without it the set's strict samples are the same.
  const std::vector<std::size_t> below_top(all_px.begin() + w, all_px.end());
  const PixelTest everywhere = [](std::size_t) { return true; };
  auto same = [](const std::vector<ScoredFill>& a, const std::vector<ScoredFill>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (!(a[k].fill == b[k].fill) || a[k].chi2 != b[k].chi2 || a[k].cost != b[k].cost) return false;
    return true;
  };
  FitMemo memo;
  const auto plain = fit_region(ramp, w, h, all_px, everywhere, {}, 0.004, 3);
  EXPECT_TRUE(same(fit_region(ramp, w, h, all_px, everywhere, {}, 0.004, 3, false, false, &memo), plain));
  // Found by its samples' places alone: the memo serves one image, so another one's pixels there get
  // the first image's fits back.
  EXPECT_TRUE(same(fit_region(other, w, h, below_top, everywhere, {}, 0.004, 3, false, false, &memo), plain));
  EXPECT_FALSE(same(fit_region(other, w, h, below_top, everywhere, {}, 0.004, 3), plain));
  // A rough fit of the set is one of its own.
  EXPECT_TRUE(same(fit_region(other, w, h, below_top, everywhere, {}, 0.004, 3, true, false, &memo),
                   fit_region(other, w, h, below_top, everywhere, {}, 0.004, 3, true)));
}

TEST(GradientEvidence, FlatFitIsFitRegionsFirstCandidate) {
  // A ramp (whose ramp candidates come after the flat one) and the fallbacks without strict samples.
  const std::size_t w = 40, h = 12;
  std::vector<Rgb> img(w * h);
  for (std::size_t i = 0; i < w * h; ++i) img[i] = Rgb{float(i % w) / float(w), 0.3f, float(i / w) / float(h)};
  std::vector<std::size_t> all_px(w * h), row(w);
  for (std::size_t i = 0; i < w * h; ++i) all_px[i] = i;
  for (std::size_t x = 0; x < w; ++x) row[x] = x;
  const PixelTest everywhere = [](std::size_t) { return true; };
  const PixelTest right_half = [&](std::size_t i) { return i % w >= w / 2; };
  const PixelTest nowhere = [](std::size_t) { return false; };
  struct Case {
    const std::vector<std::size_t>* pixels;
    PixelTest select;
  };
  const std::vector<std::size_t> none;
  for (const Case& c : {Case{&all_px, {}}, Case{&all_px, right_half}, Case{&row, right_half}, Case{&row, nowhere},
                        Case{&none, {}}}) {
    const auto cands = fit_region(img, w, h, *c.pixels, everywhere, c.select, 0.004, 3);
    const ScoredFill flat = fit_region_flat(img, w, h, *c.pixels, everywhere, c.select, 0.004, 3);
    EXPECT_EQ(flat.fill, cands.front().fill) << c.pixels->size();
    EXPECT_EQ(flat.chi2, cands.front().chi2);
    EXPECT_EQ(flat.cost, cands.front().cost);
  }
  EXPECT_GT(fit_region(img, w, h, all_px, everywhere, {}, 0.004, 3).size(), 1u);
  // The samples at a region's kept pixels are the gathered ones.
  const RegionSamples gathered = gather_samples(img, w, h, all_px, everywhere, right_half, true);
  const RegionSamples at = samples_at(img, w, gathered.pixels);
  EXPECT_EQ(at.pixels, gathered.pixels);
  EXPECT_EQ(at.xs, gathered.xs);
  EXPECT_EQ(at.srgb, gathered.srgb);
  EXPECT_EQ(at.linear, gathered.linear);
}

// Samples made without their linear-light colours give fill_candidates' very fills: it decodes them
// as samples_at does where it fits that space. A shading of bytes and one off the byte grid, both read
// in linear light and in sRGB.
TEST(GradientEvidence, SamplesWithoutLinearFitAlike) {
  const std::size_t w = 40, h = 30;
  auto shade = [&](bool bytes) {
    std::vector<Rgb> img(w * h);
    for (std::size_t i = 0; i < w * h; ++i) {
      const double x = static_cast<double>(i % w), y = static_cast<double>(i / w);
      const double r = std::sqrt((x - 11.5) * (x - 11.5) + (y - 8.25) * (y - 8.25)) / 45;
      Rgb c{static_cast<float>(0.15 + 0.7 * r), static_cast<float>(0.8 - 0.6 * r), static_cast<float>(0.3 + 0.1 * r)};
      if (bytes)
        for (float& v : c) v = std::round(v * 255.0f) / 255.0f;
      img[i] = c;
    }
    return img;
  };
  std::vector<std::size_t> px(w * h);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i;
  for (bool bytes : {true, false}) {
    const std::vector<Rgb> img = shade(bytes);
    const RegionSamples with = samples_at(img, w, px), without = samples_at(img, w, px, false);
    EXPECT_TRUE(without.linear.empty());
    EXPECT_EQ(linear_colours(with.srgb), with.linear);
    const auto a = fill_candidates(with, w, true, 0.004, 1.0), b = fill_candidates(without, w, true, 0.004, 1.0);
    ASSERT_EQ(a.size(), b.size());
    // Some ramp of the linear-light space is among them, so the decoding is read.
    bool linear_ramp = false;
    for (const ScoredFill& f : b) linear_ramp = linear_ramp || f.fill.label().ends_with("/lin");
    EXPECT_TRUE(linear_ramp);
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].fill, b[k].fill);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a[k].cost), std::bit_cast<std::uint64_t>(b[k].cost));
    }
  }
}
