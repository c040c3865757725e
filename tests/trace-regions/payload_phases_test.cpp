// The payload's gradient phases: gradient regions, simplification, label gradients, flat interiors,
// gradient objects, shape fills and gradient borders.
#include <gtest/gtest.h>

#include "common/env.hpp"
#include "trace-regions/src/payload.hpp"
#include "tests/trace-regions/grids.hpp"

namespace {

namespace pl = trace_regions::payload;
using trace_regions::grid::Cell;
using trace_regions::grid::RgbGrid;

using test_grids::filled;

// Blue to red across the width.
RgbGrid ramp(std::uint64_t w, std::uint64_t h) {
  auto g = filled(w, h, {0, 0, 0});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float t = float(x) / float(w - 1);
      g.cells[y * w + x] = {30 + 180 * t, 60, 210 - 180 * t};
    }
  return g;
}

// Vertical bands of `width` columns labelled 1, 2, …; inks are the band colours at their middles.
void bands(const RgbGrid& g, std::uint64_t width, pl::Labels& labels, pl::Palette& palette) {
  labels.assign(g.cells.size(), 0);
  palette = {{255, 255, 255}};
  for (std::uint64_t x = 0; x < g.width; x += width) palette.push_back(g.cells[std::min(x + width / 2, g.width - 1)]);
  for (std::uint64_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::uint8_t>(1 + (i % g.width) / width);
}

TEST(GradientRegions, BandsOfARampJoinIntoOneLabelWithALinearPaint) {
  const auto g = ramp(64, 40);
  pl::Labels labels;
  pl::Palette palette;
  bands(g, 16, labels, palette);
  tl::env::ScopedOverride on("OSTREL_REGIONS_TRACE", "1");
  testing::internal::CaptureStderr();
  const auto paints = pl::fit_gradients(g, labels, palette);
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("  gradients fit 2560 px: "), std::string::npos) << err;
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints.begin()->first, 1);
  EXPECT_EQ(paints.begin()->second.kind, pl::FillKind::Linear);
  EXPECT_TRUE(std::all_of(labels.begin(), labels.end(), [](auto l) { return l == 1; }));
  EXPECT_EQ(palette[1], paints.begin()->second.color);
  // Identical inks never join, however soft the border.
  auto same = labels;
  for (std::uint64_t i = 0; i < same.size(); ++i) same[i] = static_cast<std::uint8_t>(1 + (i % 64) / 32);
  pl::Palette twins{{0, 0, 0}, {9, 9, 9}, {9, 9, 9}};
  EXPECT_TRUE(pl::fit_gradients(filled(64, 40, {9, 9, 9}), same, twins).empty());
}

// The joining thresholds on flat pictures (every slope 0) and across one soft edge.
TEST(GradientRegions, JoiningAndFittingThresholds) {
  constexpr std::uint64_t W = 40, H = 30;
  // Label 2 in the block of columns 30..39 and rows 0..R-1, label 1 elsewhere: R + 10 border pairs.
  auto block = [&](std::uint64_t R) {
    pl::Labels labels(W * H, 1);
    for (std::uint64_t y = 0; y < R; ++y)
      for (std::uint64_t x = 30; x < W; ++x) labels[y * W + x] = 2;
    return labels;
  };
  const auto flat = filled(W, H, {100, 100, 100});
  for (const auto& [R, joined] : {std::pair{10u, true}, std::pair{9u, false}}) {
    auto labels = block(R);
    pl::Palette palette{{0, 0, 0}, {90, 100, 100}, {110, 100, 100}};
    const auto paints = pl::fit_gradients(flat, labels, palette);
    EXPECT_TRUE(paints.empty()) << R;  // a flat fit gives no paint
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 2) == 0, joined) << R;
    // The flat fit's mean colour becomes the ink of the label kept.
    EXPECT_EQ(palette[1], joined ? (Cell{100, 100, 100}) : (Cell{90, 100, 100})) << R;
  }
  // Labels 1 and 2 in two 10 x 20 blocks (20 pairs between them) among label 0, whose ink is far:
  // 400 pixels are fitted, 399 are not.
  for (const auto& [px, fitted] : {std::pair{400u, true}, std::pair{399u, false}}) {
    pl::Labels labels(W * H, 0);
    for (std::uint64_t y = 0; y < 20; ++y)
      for (std::uint64_t x = 0; x < 20; ++x) labels[y * W + x] = x < 10 ? 1 : 2;
    if (px == 399) labels[19 * W + 19] = 0;
    pl::Palette palette{{0, 0, 0}, {90, 100, 100}, {110, 100, 100}};
    pl::fit_gradients(flat, labels, palette);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 2) == 0, fitted) << px;
  }
  // A group holding label 0 is relabelled to its smallest label above 0.
  {
    auto labels = block(10);
    for (auto& l : labels) l = l == 1 ? 0 : 1;
    pl::Palette palette{{90, 100, 100}, {110, 100, 100}};
    pl::fit_gradients(flat, labels, palette);
    EXPECT_TRUE(std::all_of(labels.begin(), labels.end(), [](auto l) { return l == 1; }));
  }
  // A soft edge whose border steps are 0.3205 times its height, with interior levels near 0 (so
  // the level counts as 1): a median step of 1.89 joins, one of 2.05 does not.
  for (const auto& [h, joined] : {std::pair{5.9f, true}, std::pair{6.4f, false}}) {
    auto g = flat;
    pl::Labels labels(W * H, 1);
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 20; x < W; ++x) g.cells[y * W + x] = {100 + h, 100, 100}, labels[y * W + x] = 2;
    pl::Palette palette{{0, 0, 0}, {90, 100, 100}, {110, 100, 100}};
    pl::fit_gradients(g, labels, palette);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 2) == 0, joined) << h;
  }
}

TEST(Simplify, LevelZeroChangesNothingAndASpeckOfCloseInkMerges) {
  auto g = filled(9, 9, {100, 100, 100});
  g.cells[40] = {110, 100, 100};
  pl::Labels labels(81, 0);
  labels[40] = 1;
  pl::Palette palette{{100, 100, 100}, {110, 100, 100}};
  auto same = labels;
  pl::simplify_labels(g, same, palette, 0.0f);
  EXPECT_EQ(same, labels);
  pl::simplify_labels(g, labels, palette, 20.0f);
  EXPECT_EQ(labels[40], 0);
  // The closing refresh gives ink 0 the colour of its pixels; the vanished label keeps its ink.
  EXPECT_EQ(palette[1], (Cell{110, 100, 100}));
}

TEST(Simplify, EqualRingCountsGoToTheLowerLabel) {
  // Label 1 left of column 3 and above row 3, label 2 right of it and below; a speck of label 3 at (3, 3)
  // whose ring holds four pixels of each. The sharp edge between 1 and 2 keeps them apart.
  auto g = filled(7, 7, {100, 100, 100});
  pl::Labels labels(49, 1);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      if (x > 3 || (x == 3 && y > 3)) labels[y * 7 + x] = 2, g.cells[y * 7 + x] = {110, 100, 100};
  labels[3 * 7 + 3] = 3;
  g.cells[3 * 7 + 3] = {105, 100, 100};
  pl::Palette palette{{0, 0, 0}, {100, 100, 100}, {110, 100, 100}, {105, 100, 100}};
  pl::simplify_labels(g, labels, palette, 20.0f);
  EXPECT_EQ(labels[3 * 7 + 3], 1);
  EXPECT_EQ(labels[3 * 7 + 4], 2);
}

TEST(Simplify, ASharpEdgeKeepsAStripUnlessTheInksAreCloserThanThreeSevenths) {
  // Columns 4 … 7 of label 1 (ink 100) in a field of label 0 (ink 110): every ratio at the border is 1.
  auto g = filled(12, 12, {110, 100, 100});
  pl::Labels labels(144, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 4; x < 8; ++x) labels[y * 12 + x] = 1, g.cells[y * 12 + x] = {100, 100, 100};
  const pl::Palette palette{{110, 100, 100}, {100, 100, 100}};
  for (const auto& [level, merged] : {std::pair{20.0f, false}, {23.3f, false}, {23.4f, true}}) {
    auto l = labels;
    auto p = palette;
    pl::simplify_labels(g, l, p, level);
    EXPECT_EQ(l[5 * 12 + 5] == 0, merged) << level;
  }
}

TEST(GradientObjectHelpers, SamplesInteriorsAndFlatErrors) {
  // Two members of 1500 pixels each: every second pixel of the two lists in member order.
  std::vector<std::vector<std::uint64_t>> lists(2);
  for (std::uint64_t i = 0; i < 1500; ++i) lists[0].push_back(i), lists[1].push_back(10000 + i);
  const auto sample = pl::sample_group({1, 0}, lists, 3000);
  ASSERT_EQ(sample.size(), 1500u);
  EXPECT_EQ(sample[1], 10002u);
  EXPECT_EQ(sample[750], 0u);
  EXPECT_EQ(sample[1499], 1498u);
  EXPECT_EQ(pl::sample_group({0}, lists, 3), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(pl::flat_rms(filled(2, 2, {1, 2, 3}), std::vector<std::uint64_t>{}), 0.0);
  // A one-pixel line has no interior; a 3 × 3 block has its centre only; the image border never is.
  pl::Labels labels(36, 0);
  for (int x = 1; x < 5; ++x) labels[1 * 6 + x] = 1;
  for (int y = 3; y < 6; ++y)
    for (int x = 3; x < 6; ++x) labels[y * 6 + x] = 2;
  const auto comps = trace_regions::grid::find_components(labels, 6, 6, false, false, 0);
  const auto lists2 = [&] {
    auto l = pl::empty_pixel_lists(comps.list);
    for (std::uint32_t p = 0; p < 36; ++p) l[static_cast<std::size_t>(comps.ids[p])].push_back(p);
    return l;
  }();
  const auto line = comps.ids[1 * 6 + 1], block = comps.ids[3 * 6 + 3];
  EXPECT_TRUE(pl::interior_pixels(lists2[static_cast<std::size_t>(line)], comps.ids, 6, 6, line).empty());
  EXPECT_EQ(pl::interior_pixels(lists2[static_cast<std::size_t>(block)], comps.ids, 6, 6, block),
            (std::vector<std::uint64_t>{4 * 6 + 4}));
  // A label of 120,000 pixels is fitted on every second one.
  std::vector<std::uint64_t> big(120000);
  for (std::uint64_t i = 0; i < big.size(); ++i) big[i] = 7 * i;
  const auto spread = pl::spread_sample(big, std::min<std::uint64_t>(big.size(), 60000));
  EXPECT_EQ(spread[1], big[2]);
  EXPECT_EQ(spread.back(), big[119998]);
  // A radial fit's first stop above offset 0 stays among the inner stops; only the last one goes.
  const auto inner = pl::inner_stops({{0.2, 1, 2, 3}, {0.6, 4, 5, 6}, {1.0, 7, 8, 9}});
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].offset, 0.2f);
}

TEST(LabelGradients, LargeShadedLabelsAboveZeroOnly) {
  const auto g = ramp(50, 40);  // 2000 pixels
  const pl::Labels ones(2000, 1), zeros(2000, 0);
  const auto paints = pl::label_gradients(g, ones, 2);
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints.begin()->second.kind, pl::FillKind::Linear);
  EXPECT_TRUE(pl::label_gradients(g, zeros, 2).empty());
  auto fewer = ones;
  fewer[0] = 0;  // 1999 pixels
  EXPECT_TRUE(pl::label_gradients(g, fewer, 2).empty());
  EXPECT_EQ(pl::spread_sample({0, 1, 2, 3, 4, 5}, 3), (std::vector<std::uint64_t>{0, 2, 4}));
}

// The components of a 20 × 20 map with label 1 on columns x0 … x1 − 1 of rows y0 … y1 − 1.
trace_regions::grid::Components block(int x0, int x1, int y0, int y1) {
  pl::Labels labels(400, 0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) labels[y * 20 + x] = 1;
  return trace_regions::grid::find_components(labels, 20, 20, false, false, 0);
}

TEST(FlatInterior, TwentyCorePixelsOfOneColourAreFlatALineIsNot) {
  // A 9 × 8 block: its core after an erosion of 2 is 5 × 4 = 20 pixels.
  auto g = filled(20, 20, {50, 50, 50});
  const auto comps = block(5, 14, 5, 13);
  std::map<std::uint32_t, bool> cache;
  EXPECT_TRUE(pl::is_flat_component(cache, g, comps.ids, comps.list, 1));
  const auto line = block(2, 18, 10, 11);
  cache.clear();
  EXPECT_FALSE(pl::is_flat_component(cache, g, line.ids, line.list, 1));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(FlatInterior, ARampOfAFifthPerPixelIsFlatOnlyAtScaleOne) {
  auto g = filled(20, 20, {50, 50, 50});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) g.cells[y * 20 + x][0] = 50.0f + 0.2f * float(x);
  const auto comps = block(5, 14, 5, 13);
  std::map<std::uint32_t, bool> cache;
  EXPECT_TRUE(pl::is_flat_component(cache, g, comps.ids, comps.list, 1));
  g.scale = 2.0f;  // the limit is 0.125
  cache.clear();
  EXPECT_FALSE(pl::is_flat_component(cache, g, comps.ids, comps.list, 1));
  // A core of 20 pixels in one row makes the plane singular: shaded. Two rows are flat again.
  g.scale = 1.0f;
  for (const auto& [rows, flat] : {std::pair{5, false}, std::pair{6, true}}) {
    const auto band = block(0, 20, 5, 5 + rows);
    cache.clear();
    EXPECT_EQ(pl::is_flat_component(cache, g, band.ids, band.list, 1), flat) << rows;
  }
}

TEST(GradientObjects, SmallImagesAndFullPalettesAreLeftAlone) {
  const auto g = ramp(5, 40);
  pl::Labels labels;
  pl::Palette palette;
  bands(g, 1, labels, palette);
  const auto before = labels;
  pl::PaintMap paints;
  pl::gradient_objects(g, labels, palette, paints);
  EXPECT_EQ(labels, before);
  EXPECT_TRUE(paints.empty());
}

TEST(GradientObjects, BandsOfARampBecomeOneObjectEvenAtPaletteIndex254) {
  const auto g = ramp(60, 40);
  pl::Labels labels;
  pl::Palette palette;
  bands(g, 6, labels, palette);
  const auto bands_used = palette.size();
  palette.resize(254, {1, 2, 3});
  pl::PaintMap paints;
  pl::gradient_objects(g, labels, palette, paints);
  ASSERT_EQ(palette.size(), 255u);
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints.begin()->first, 254);
  EXPECT_EQ(paints.begin()->second.kind, pl::FillKind::Linear);
  EXPECT_EQ(labels[20 * 60 + 30], 254);
  EXPECT_EQ(palette[254], paints.begin()->second.color);
  // With 255 colours no object is made.
  bands(g, 6, labels, palette);
  palette.resize(255, {1, 2, 3});
  const auto full = labels;
  pl::PaintMap none;
  pl::gradient_objects(g, labels, palette, none);
  EXPECT_EQ(labels, full);
  EXPECT_TRUE(none.empty());
  // Bands whose labels already carry a paint take no part.
  bands(g, 6, labels, palette);
  pl::PaintMap painted;
  for (std::uint8_t l = 1; l < bands_used; ++l) painted[l] = pl::RegionPaint{};
  const auto before = labels;
  pl::gradient_objects(g, labels, palette, painted);
  EXPECT_EQ(labels, before);
  EXPECT_EQ(painted.size(), bands_used - 1);
}

TEST(ShapeFills, AGradedSolidShapeGetsItsOwnPaintAndInk) {
  const auto g = ramp(40, 30);
  pl::Labels labels(1200, 0);
  pl::Palette palette{{120, 60, 120}};
  pl::PaintMap paints;
  pl::fill_shapes(g, labels, palette, paints);
  ASSERT_EQ(palette.size(), 2u);
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints.begin()->first, 1);
  EXPECT_EQ(palette[1], paints.begin()->second.color);
  EXPECT_TRUE(std::all_of(labels.begin(), labels.end(), [](auto l) { return l == 1; }));
  // A flat shape far from its ink is recoloured to a new ink; a second one close to it shares that ink.
  auto flat = filled(10, 4, {0, 200, 0});
  pl::Labels two(40, 0);
  for (int i = 0; i < 40; ++i) two[i] = (i % 10) < 5 ? 0 : 1;
  pl::Palette inks{{0, 0, 0}, {0, 0, 255}};
  pl::PaintMap none;
  // Components of 20 pixels with interiors too small: skipped.
  pl::fill_shapes(flat, two, inks, none);
  EXPECT_EQ(inks.size(), 2u);
  auto big = filled(20, 10, {0, 200, 0});
  pl::Labels halves(200, 0);
  for (int i = 0; i < 200; ++i) halves[i] = (i % 20) < 10 ? 0 : 1;
  pl::fill_shapes(big, halves, inks, none);
  ASSERT_EQ(inks.size(), 3u);
  EXPECT_EQ(inks[2], (Cell{0, 200, 0}));
  EXPECT_TRUE(std::all_of(halves.begin(), halves.end(), [](auto l) { return l == 2; }));
}

TEST(GradientBorders, PaintedBordersFollowThePredictions) {
  // Labels 0 | 1 on a 4 × 1 picture; label 1 has a paint that predicts the pixel at x = 1 exactly.
  auto g = filled(4, 1, {0, 0, 0});
  g.cells[1] = {100, 0, 0};
  g.cells[2] = {166.66667f, 0, 0};
  g.cells[3] = {233.33333f, 0, 0};
  pl::Labels labels = {0, 0, 1, 1};
  const pl::Palette palette{{0, 0, 0}, {200, 0, 0}};
  pl::PaintMap paints;
  EXPECT_NO_THROW(pl::gradient_borders(g, labels, palette, paints));
  EXPECT_EQ(labels, (pl::Labels{0, 0, 1, 1}));
  paints[1] = {pl::FillKind::Linear, {0, 0, 1, 0}, {}, {0, 0, 0}, {266.6667f, 0, 0}};
  pl::gradient_borders(g, labels, palette, paints);
  EXPECT_EQ(labels, (pl::Labels{0, 1, 1, 1}));
  // Equally close to both predictions: the pixel keeps its label.
  auto tie = filled(2, 1, {50, 0, 0});
  pl::Labels both = {0, 1};
  pl::PaintMap flat;
  flat[1] = {pl::FillKind::Linear, {0, 0, 0, 0}, {}, {100, 0, 0}, {100, 0, 0}};
  pl::gradient_borders(tie, both, palette, flat);
  EXPECT_EQ(both, (pl::Labels{0, 1}));
}

TEST(PayloadStage, TraceLinesAndPaintsThatVanish) {
  tl::env::ScopedOverride on("OSTREL_REGIONS_TRACE", "");
  testing::internal::CaptureStderr();
  const auto doc = pl::run(filled(3, 2, {0, 0, 0}), pl::Labels(6, 0), {{0, 0, 0}}, {.gradients = false, .simplify = 0, .pieces = {}});
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("payload gradient borders: ")) << err;
  EXPECT_NE(err.find("\npayload crack offsets: "), std::string::npos) << err;
  EXPECT_EQ(err.find("fit pieces"), std::string::npos);
  EXPECT_FALSE(doc.find("paints"));
  EXPECT_FALSE(doc.find("pitch"));
}

}  // namespace
