// The payload stage: the payload object, paints, crack offsets, piece fitting and the gradient fits.
#include <gtest/gtest.h>

#include <cmath>

#include "common/env.hpp"
#include "trace-regions/src/payload.hpp"
#include "tests/trace-regions/grids.hpp"

namespace {

namespace pl = trace_regions::payload;
using trace_regions::grid::Cell;
using trace_regions::grid::RgbGrid;

using test_grids::filled;

// Red from 0 at the left column to 255 at the right, the same in every row.
RgbGrid ramp(std::uint64_t w, std::uint64_t h) {
  // The width must be at least 2, since the step across a row divides by w - 1. Blue falls as red
  // rises and green stays at 40, so the colour changes along x only.
  auto g = filled(w, h, {0, 0, 0});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      g.cells[y * w + x] = {255.0f * float(x) / float(w - 1), 40.0f, 255.0f - 255.0f * float(x) / float(w - 1)};
  return g;
}

TEST(Payload, OnePixelOfDarkRed) {
  // The red value 128 is written as 128 / 255 = 0.50196…, so palette entries are shares of 1. With
  // no paints and a scale left at its default, neither a "paints" nor a "pitch" key appears.
  const auto doc = pl::run(filled(1, 1, {128, 0, 0}), {0}, {{128, 0, 0}}, {});
  EXPECT_EQ(tl::json::write(doc),
            R"({"width":1,"height":1,"encoding":"base64","labels":"AA==","palette":[[0.5019607843137255,0.0,0.0]],)"
            R"("offsets":{"scale":0.01,"vertical":"AAA=","horizontal":"AAA="}})");
}

TEST(Payload, PitchPaintsKeysAndStops) {
  auto g = filled(2, 1, {0, 0, 0});
  g.scale = 2.0f;
  pl::PaintMap paints;
  // The inner stop's offset is a float, so it is written with the digits of 0.3f widened to
  // double, 0.30000001192092896, and the expected text has to match that.
  pl::RegionPaint lin{pl::FillKind::Linear, {0.25, 0.5, 0.75, 0.5}, {{0.3f, {0, 0, 255}}}, {255, 0, 0}, {0, 255, 0}};
  pl::RegionPaint rad{pl::FillKind::Radial, {0.5, 0.5, 0.5, 0.5}, {}, {0, 0, 0}, {255, 255, 255}};
  // Inserted as 10 before 2 on purpose: the expected text lists 2 first, so the keys must come out
  // in numeric order, neither in insertion order nor sorted as text.
  paints[10] = lin;
  paints[2] = rad;
  // A 2 × 1 picture has (2 + 1) · 1 = 3 vertical cracks and 2 · (1 + 1) = 4 horizontal ones, the
  // image border included.
  pl::CrackOffsets off{std::vector<float>(3, 0.0f), std::vector<float>(4, 0.0f)};
  const auto text = tl::json::write(pl::payload_json(g, {0, 0}, {{0, 0, 0}}, off, paints));
  EXPECT_NE(text.find(R"("paints":{"2":{"type":"radial","from":[0.5,0.5],"radius":0.5,"radiusY":0.5,)"
                      R"("color":[0.0,0.0,0.0],"endColor":[1.0,1.0,1.0],"opacity":1},"10":{"type":"linear",)"
                      R"("from":[0.25,0.5],"to":[0.75,0.5],"color":[1.0,0.0,0.0],"endColor":[0.0,1.0,0.0],)"
                      R"("stops":[[0.30000001192092896,[0.0,0.0,1.0]]],"opacity":1}},"pitch":2.0})"),
            std::string::npos)
      << text;
  // 0.125 is exactly 12.5 steps of 0.01 and must give 12, so rounding halves away from zero would
  // fail here.
  EXPECT_EQ(pl::quantise_offset(0.125f), 12);
  EXPECT_EQ(pl::quantise_offset(-0.95f), -95);
  EXPECT_EQ(pl::base64(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(pl::base64(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // JSON has no NaN, so a coordinate that is not a number becomes null.
  EXPECT_EQ(tl::json::write(pl::point_json(NAN, 1.0)), "[null,1.0]");
}

TEST(Paints, RampPositionsAndStops) {
  // The stop splits the ramp into two pieces that are interpolated separately: 0.25 is halfway
  // from 0 to 100 and gives 50, 0.75 is halfway from 100 to 200 and gives 150. Positions before
  // the start take the start colour.
  pl::RegionPaint p{pl::FillKind::Linear, {0, 0, 1, 0}, {{0.5f, {100, 0, 0}}}, {0, 0, 0}, {200, 0, 0}};
  EXPECT_FLOAT_EQ(p.color_at(0.25f, 0.3f)[0], 50.0f);
  EXPECT_FLOAT_EQ(p.color_at(0.75f, 0.3f)[0], 150.0f);
  EXPECT_FLOAT_EQ(p.color_at(-1.0f, 0)[0], 0.0f);
  EXPECT_FLOAT_EQ(p.color_at(0.5f, 0)[0], 100.0f);
  // Both end points coincide, so the axis has no length to divide by; the start colour is expected
  // everywhere.
  pl::RegionPaint same{pl::FillKind::Linear, {0.3, 0.3, 0.3, 0.3}, {}, {7, 0, 0}, {200, 0, 0}};
  EXPECT_FLOAT_EQ(same.color_at(0.9f, 0.1f)[0], 7.0f);
  // Radial positions are distances from the centre in units of the radii: (0.75, 0.5) lies 0.25 /
  // 0.5 = half way out. The corner (0, 0) lies about 1.41 radii out and is held at the end colour.
  pl::RegionPaint rad{pl::FillKind::Radial, {0.5, 0.5, 0.5, 0.5}, {}, {0, 0, 0}, {100, 0, 0}};
  EXPECT_FLOAT_EQ(rad.color_at(1.0f, 0.5f)[0], 100.0f);
  EXPECT_FLOAT_EQ(rad.color_at(0.0f, 0.0f)[0], 100.0f);
  EXPECT_FLOAT_EQ(rad.color_at(0.75f, 0.5f)[0], 50.0f);
}

TEST(CrackOffsets, APixelShowingTheOtherSidePullsTheCrack) {
  // Labels 0 | 1; the right pixel shows ink 0's colour exactly.
  auto g = filled(2, 1, {0, 0, 0});
  const pl::Palette palette{{0, 0, 0}, {200, 0, 0}};
  auto off = pl::crack_offsets(g, {0, 1}, palette, {});
  ASSERT_EQ(off.vertical.size(), 3u);
  // The right pixel is wholly the other ink, a fraction of 1, yet the crack moves only 0.95 of a
  // pixel; a positive offset moves it right.
  EXPECT_FLOAT_EQ(off.vertical[1], 0.95f);
  // Cracks on the image border have no second label and stay at 0. With a single row, that covers
  // every horizontal crack.
  EXPECT_EQ(off.vertical[0], 0.0f);
  EXPECT_EQ(off.horizontal, std::vector<float>(4, 0.0f));
  // Inks closer than 20: no shift.
  EXPECT_EQ(pl::crack_offsets(g, {0, 1}, {{0, 0, 0}, {19, 0, 0}}, {}).vertical[1], 0.0f);
  // A pixel with three differing neighbours gives a third of its fraction to each crack.
  EXPECT_EQ(pl::crack_counts({0, 1, 0, 1, 0, 1, 0, 1, 0}, 3, 3)[4], 4.0f);
  // A pixel without differing neighbours still counts 1, which keeps the count usable as a
  // divisor.
  EXPECT_EQ(pl::crack_counts({0, 0, 0, 0}, 2, 2)[0], 1.0f);
}

TEST(CrackOffsets, MixFractionIsTheShareOfTheOtherInkOverTheCrackCount) {
  // Pixel 1 (label 1, one differing neighbour) between ink 0 (0) and ink 1 (200): P at 150 lies a quarter
  // of the way from its own ink towards the other; P at (100, 100, 0) lies 100 from that line.
  const pl::Palette palette{{0, 0, 0}, {200, 0, 0}};
  const std::vector<float> counts{1.0f, 1.0f};
  // For 150 the share is (200 - 150) / 200 = 0.25. The second colour projects onto the middle of
  // the line between the inks, but lies too far off it to count as a mix, so it gives 0 and not
  // 0.5.
  struct Case { Cell p; float want; } cases[] = {{{150, 0, 0}, 0.25f}, {{100, 100, 0}, 0.0f}, {{0, 0, 0}, 1.0f}};
  for (const auto& c : cases) {
    auto g = filled(2, 1, {0, 0, 0});
    g.cells[1] = c.p;
    EXPECT_FLOAT_EQ(pl::mix_fraction(g, palette, {}, counts, 1, 1, 0), c.want);
  }
  const std::vector<float> three{1.0f, 3.0f};
  auto g = filled(2, 1, {0, 0, 0});
  // The pixel shows the other ink completely, so its whole share of 1 is split over three cracks.
  EXPECT_FLOAT_EQ(pl::mix_fraction(g, palette, {}, three, 1, 1, 0), 1.0f / 3.0f);
}

TEST(FitPieces, MergesTheSmallestPiecesIntoTheirSurroundings) {
  const auto g = filled(5, 1, {0, 0, 0});
  pl::Labels labels = {0, 1, 0, 2, 2};
  // Pieces are connected runs, not labels: the two separate 0s make this four pieces, so a limit
  // of 4 changes nothing.
  pl::fit_pieces(g, labels, 4);
  EXPECT_EQ(labels, (pl::Labels{0, 1, 0, 2, 2}));
  pl::fit_pieces(g, labels, 3);  // the first one-pixel piece goes to its only neighbour
  EXPECT_EQ(labels, (pl::Labels{1, 1, 0, 2, 2}));
  // A limit of 0 acts like 1, as one piece has to remain. From 1 1 0 2 2 the lone 0 must join the
  // 2s; had it joined the 1s, the pair of 2s would be the smallest piece and everything would end
  // as 1.
  for (std::uint64_t n : {0u, 1u}) {
    pl::Labels l = {0, 1, 0, 2, 2};
    pl::fit_pieces(g, l, n);
    EXPECT_EQ(l, pl::Labels(5, 2)) << n;
  }
}

TEST(GradientFit, APerfectTwoColourRampIsLinearWithStopsZeroAndOne) {
  const auto g = ramp(16, 4);
  std::vector<std::uint64_t> all(64);
  for (std::uint64_t i = 0; i < 64; ++i) all[i] = i;
  const auto fit = pl::fit_gradient(g, all, 5);
  ASSERT_EQ(fit.kind, pl::FillKind::Linear);
  ASSERT_EQ(fit.stops.size(), 2u);
  EXPECT_NEAR(fit.stops[0].offset, 0.0, 1e-12);
  EXPECT_NEAR(fit.stops[1].offset, 1.0, 1e-12);
  EXPECT_LT(fit.model_rms, 1e-3);
  // End points at the centres of the outer columns, on the mean row.
  const double a = std::min(fit.geometry[0], fit.geometry[2]), b = std::max(fit.geometry[0], fit.geometry[2]);
  EXPECT_NEAR(a, 0.5 / 16, 1e-9);
  EXPECT_NEAR(b, 15.5 / 16, 1e-9);
  EXPECT_NEAR(fit.geometry[1], 0.5, 1e-9);
  // Both stops are the ramp's own ends, so nothing is left between them.
  EXPECT_TRUE(pl::inner_stops(fit.stops).empty());
  // Seven pixels of a ramp are still flat; one colour is flat with no error.
  EXPECT_EQ(pl::fit_gradient(g, std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}, 5).kind, pl::FillKind::Flat);
  // Only the first 16 indices are passed, because the 4 × 4 picture has no more pixels.
  const auto one = pl::fit_gradient(filled(4, 4, {9, 9, 9}), std::vector<std::uint64_t>(all.begin(), all.begin() + 16), 5);
  EXPECT_EQ(one.kind, pl::FillKind::Flat);
  EXPECT_EQ(one.flat_rms, 0.0);
}

TEST(RampFit, SixteenSamplesCanBeARampFifteenCannot) {
  const auto g = ramp(8, 2);
  std::vector<std::uint64_t> idx(16);
  for (std::uint64_t i = 0; i < 16; ++i) idx[i] = i;
  std::vector<float> u, v;
  pl::normalised_coords(idx, 8, 2, u, v);
  auto colours = pl::gather_cells(idx, g);
  const auto fit = pl::fit_ramp(colours, u, v, 4.0);
  ASSERT_EQ(fit.kind, pl::FillKind::Linear);
  EXPECT_LT(fit.rms, 1e-3);
  EXPECT_NEAR(std::min(fit.geometry[0], fit.geometry[2]), 0.5 / 8, 1e-6);
  EXPECT_NEAR(fit.geometry[1], 0.5, 1e-6);
  // Only the colours drop to 15; u and v keep their 16 entries.
  colours.pop_back();
  EXPECT_EQ(pl::fit_ramp(colours, u, v, 4.0).kind, pl::FillKind::Flat);
}

TEST(PayloadStage, GradientBandsBecomeOnePaintedRegion) {
  // Five bands of a horizontal ramp, labelled 1 … 5 on a 60 × 40 image.
  const auto g = ramp(60, 40);
  pl::Labels labels(60 * 40);
  pl::Palette palette{{255, 255, 255}};
  // Each ink is taken from the top row at the band's column 6, which is enough because all rows
  // are equal. Ink 0 is white and no pixel uses it.
  for (int b = 0; b < 5; ++b) palette.push_back(g.cells[b * 12 + 6]);
  for (std::uint64_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::uint8_t>(1 + (i % 60) / 12);
  const auto doc = pl::run(g, labels, palette, {.gradients = true, .simplify = 0, .pieces = 1});
  const auto* paints = doc.find("paints");
  ASSERT_TRUE(paints) << tl::json::write(doc);
  ASSERT_EQ(paints->size(), 1u);
  // The entry is read by position, so the test does not depend on which label the joined region
  // keeps.
  EXPECT_EQ(*(*paints->as_object())[0].value.find("type"), tl::json::Value("linear"));
}

}  // namespace
