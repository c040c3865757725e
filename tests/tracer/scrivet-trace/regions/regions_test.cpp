#include "tracer/scrivet-trace/regions/regions.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <stdlib.h>
#include <utility>

#include "tests/common/own_process.hpp"

using namespace scrivet_trace::regions;
using scrivet_trace::color::Palette;

namespace {
Palette palette(std::vector<Rgb> srgb) {
  Palette p;
  p.srgb = srgb;
  p.oklab.resize(srgb.size());
  p.share.assign(srgb.size(), 0);
  p.alpha.assign(srgb.size(), 1);
  return p;
}

// The labels and colours of a w x h picture whose pixel (x, y) is what `at(x, y)` gives, white (label 0)
// where it gives nothing.
struct Picture {
  std::vector<std::uint16_t> labels;
  std::vector<Rgb> colours;
};
template <class At>
Picture picture(std::size_t w, std::size_t h, At&& at) {
  Picture out{std::vector<std::uint16_t>(w * h, 0), std::vector<Rgb>(w * h, Rgb{1, 1, 1})};
  for (std::size_t i = 0; i < w * h; ++i)
    if (const std::optional<std::pair<std::uint16_t, Rgb>> px = at(i % w, i / w))
      out.labels[i] = px->first, out.colours[i] = px->second;
  return out;
}
}  // namespace

TEST(BlendFit, PairsAndTriangles) {
  std::vector<Rgb> bw = {{0, 0, 0}, {1, 1, 1}};
  BlendFit half = blend_fit({0.5f, 0.5f, 0.5f}, bw);
  ASSERT_TRUE(half.found);
  EXPECT_EQ(half.dominant, 1u);  // t = 0.5 takes the second
  EXPECT_EQ(half.residual, 0.0f);
  EXPECT_EQ(blend_fit({0.3f, 0.3f, 0.3f}, bw).dominant, 0u);
  std::vector<Rgb> same = {{0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}};
  EXPECT_FALSE(blend_fit({0.5f, 0.5f, 0.5f}, same).found);
  EXPECT_FALSE(blend_fit({0.5f, 0.5f, 0.5f}, std::span<const Rgb>(bw).first(1)).found);
  std::vector<Rgb> rgb = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  BlendFit tri = blend_fit({0.2f, 0.2f, 0.6f}, rgb);
  ASSERT_TRUE(tri.found);
  EXPECT_NEAR(tri.residual, 0.0f, 1e-6);
  EXPECT_EQ(tri.dominant, 2u);
}

// A lettering's stroke pixel split off in a blend ink: by count the white round it takes it; with
// `dark_strokes` the darker ink it touches, as near its own, keeps it in the stroke.
TEST(Despeckle, DarkStrokeSpeckJoinsTheStrokeNotTheGround) {
  const std::vector<Rgb> inks = {{1.0f, 0.0f, 0.0f}, {0.6f, -0.15f, 0.1f}, {0.45f, -0.05f, 0.08f}};
  const std::vector<std::uint16_t> start = {0, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  for (const bool dark : {false, true}) {
    std::vector<std::uint16_t> m = start;
    despeckle(m, 4, 3, 2, false, false, inks, {}, false, false, dark);
    EXPECT_EQ(m[5], dark ? 2 : 0) << dark;
    EXPECT_EQ(m[1], 2);
  }
}

TEST(Despeckle, SpeckTakesMostContactsSmallerOnTie) {
  // 3x3: centre 9, neighbours up/left = 5 and right/down = 3.
  std::vector<std::uint16_t> m = {7, 5, 7, 5, 9, 3, 7, 3, 7};
  auto keep = m;
  despeckle(m, 3, 3, 0);
  despeckle(m, 3, 3, 1);
  EXPECT_EQ(m, keep);
  despeckle(m, 3, 3, 2);
  EXPECT_EQ(m[4], 3);
  std::vector<std::uint16_t> whole(4, 2);
  despeckle(whole, 2, 2, 10);
  EXPECT_EQ(whole, (std::vector<std::uint16_t>(4, 2)));
  // Labels up to the last 16-bit one count alike, and the ground is the most frequent of them.
  std::vector<std::uint16_t> high = {65535, 65535, 65535, 65535, 40000, 40000, 40000, 65535, 40000, 9, 40000, 65535};
  despeckle(high, 4, 3, 2, false, false, {}, {}, false, true);
  EXPECT_EQ(high[9], 40000);
}

TEST(Despeckle, SpeckOfInkJoinsItsBlendNotTheGround) {
  // A stroke on white (0): a pixel of its ink (1) under two of the blend (2) of the two, beside three
  // of the ground. By count it goes to the ground; with the inks it stays in the stroke, as the blend.
  // A speck of the blend under the ink still goes to the ground, which does not lie between them.
  const std::vector<Rgb> inks = {{1.0f, 0, 0}, {0.4f, -0.1f, 0.05f}, {0.7f, -0.05f, 0.025f}};
  const std::vector<std::uint16_t> ink_speck = {0, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  auto by_count = ink_speck, by_ink = ink_speck;
  despeckle(by_count, 4, 3, 2);
  EXPECT_EQ(by_count[5], 0);
  despeckle(by_ink, 4, 3, 2, false, false, inks);
  EXPECT_EQ(by_ink[5], 2);
  std::vector<std::uint16_t> blend_speck = {0, 1, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  despeckle(blend_speck, 4, 3, 2, false, false, inks);
  EXPECT_EQ(blend_speck[5], 0);
}

TEST(Despeckle, InGrainACoreJoinsItsBlendOnlyOnATieAcrossIt) {
  // A speck of ink (1) between two pixels of the blend (2), left and right, and the ground (0) above and
  // below: by count a tie, which the ground took. In grain it joins the blend, when that is a body's ink
  // (the block on the right has an inside); not a line ink's, nor a blend only above it.
  const std::vector<Rgb> inks = {{1.0f, 0, 0}, {0.4f, -0.1f, 0.05f}, {0.7f, -0.05f, 0.025f}};
  const std::vector<std::uint16_t> body = {0, 0, 0, 0, 0, 0, 0,  //
                                           0, 2, 0, 0, 2, 2, 2,  //
                                           0, 2, 1, 2, 2, 2, 2,  //
                                           0, 0, 0, 0, 2, 2, 2,  //
                                           0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint16_t> line = body;
  for (std::size_t i : {11u, 12u, 13u, 25u, 26u, 27u}) line[i] = 0;
  const std::vector<std::uint16_t> above = {0, 2, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  struct Case {
    std::vector<std::uint16_t> map;
    std::size_t w, speck;
    bool ties;
    std::uint16_t want;
  };
  for (const Case& c : {Case{body, 7, 16, true, 2}, Case{body, 7, 16, false, 0}, Case{line, 7, 16, true, 0},
                        Case{above, 4, 5, true, 0}}) {
    auto m = c.map;
    despeckle(m, c.w, m.size() / c.w, 2, false, true, c.ties ? std::span<const Rgb>(inks) : std::span<const Rgb>{},
              {}, c.ties);
    EXPECT_EQ(m[c.speck], c.want) << "speck " << c.speck << " ties " << c.ties;
  }
}

TEST(Despeckle, DiagonalLineStaysWhenAsked) {
  // A one-pixel diagonal of 1 on 0 and a lone pixel of 2: single pixels under 4-connectivity.
  std::vector<std::uint16_t> m(25, 0);
  for (std::size_t k = 0; k < 4; ++k) m[k * 5 + k] = 1;
  m[4 * 5 + 0] = 2;
  auto kept = m;
  despeckle(kept, 5, 5, 3, true);
  auto line = m;
  line[4 * 5 + 0] = 0;
  EXPECT_EQ(kept, line);
  despeckle(m, 5, 5, 3);
  EXPECT_EQ(m, std::vector<std::uint16_t>(25, 0));
}

TEST(Despeckle, SingleStepBetweenLongerRunsStays) {
  // A crisp shallow line of 1 on 0: runs of three, one and three pixels meeting at corners. The single
  // pixel is under the speck size, its neighbours are not: it is still a step of the line.
  std::vector<std::uint16_t> m(8 * 4, 0);
  for (std::size_t x = 0; x < 3; ++x) m[0 * 8 + x] = 1;
  m[1 * 8 + 3] = 1;
  for (std::size_t x = 4; x < 7; ++x) m[2 * 8 + x] = 1;
  m[3 * 8 + 0] = 2;  // a lone speck of another ink, touching nothing of its own
  auto kept = m;
  despeckle(kept, 8, 4, 3, true);
  auto line = m;
  line[3 * 8 + 0] = 0;
  EXPECT_EQ(kept, line);
}

TEST(Despeckle, GrainKeepsOnlyStepsBetweenThinPieces) {
  // A one-pixel diagonal of 1 on 0 and a speck of 2 at the corner of a block of 2. In grain whole
  // chains would keep such specks: only a pixel between two thin pieces of its label stays, so the
  // diagonal loses its two ends.
  const std::size_t w = 9;
  std::vector<std::uint16_t> m(w * w, 0);
  for (std::size_t k = 0; k < 5; ++k) m[k * w + k] = 1;
  for (std::size_t y = 5; y < 8; ++y)
    for (std::size_t x = 5; x < 8; ++x) m[y * w + x] = 2;
  m[4 * w + 8] = 2;
  auto steps = m;
  despeckle(steps, w, w, 2, false, true);
  auto want = m;
  want[0] = want[4 * w + 4] = want[4 * w + 8] = 0;
  EXPECT_EQ(steps, want);
  auto chains = m;
  despeckle(chains, w, w, 2, true);
  EXPECT_EQ(chains, m);
}

TEST(Despeckle, GrainKeepsAStepMeetingACrossedLineOnItsGround) {
  // A grey (1) graticule on white 0, two lines crossing (one inside pixel) with a diagonal running off
  // it in single-pixel steps. The step at the graticule's corner meets it and the next step: a line with
  // a crossing is still thin, and the step stays. Beside a black (2) block too it is an edge's blend, and
  // goes; the last step meets one piece only and goes either way.
  const std::size_t w = 14, h = 12;
  for (const bool edge : {false, true}) {
    SCOPED_TRACE(edge ? "beside an edge" : "on the ground");
    std::vector<std::uint16_t> m(w * h, 0);
    for (std::size_t x = 0; x < w; ++x) m[8 * w + x] = 1;
    for (std::size_t y = 0; y < h; ++y) m[y * w + 2] = 1;
    m[7 * w + 9] = 1;
    for (std::size_t k = 0; k < 3; ++k) m[(6 - k) * w + 10 + k] = 1;
    for (std::size_t y = 3; y < 6 && edge; ++y)
      for (std::size_t x = 8; x < 11; ++x) m[y * w + x] = 2;
    auto got = m;
    despeckle(got, w, h, 2, false, true);
    EXPECT_EQ(got[6 * w + 10] == 1, !edge);
    EXPECT_EQ(got[5 * w + 11], 1);
    EXPECT_NE(got[4 * w + 12], 1);
    EXPECT_EQ(got[7 * w + 9], 1);
  }
}

TEST(Despeckle, HalfwayLineChainStaysOnItsGround) {
  // A one-pixel grey diagonal of 2 on white 0, beside a block of black 1: grey lies half-way between
  // them, a map's graticule. Its chain stays with the half-way lines, and its one pixel beside the black
  // (a blend at an edge, touching two inks) goes to the white.
  const std::size_t w = 9;
  std::vector<std::uint16_t> m(w * w, 0);
  for (std::size_t y = 0; y < w; ++y)
    for (std::size_t x = 7; x < w; ++x) m[y * w + x] = 1;
  for (std::size_t k = 0; k < 7; ++k) m[k * w + k] = 2;
  const std::vector<Rgb> inks = {{1, 1, 1}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}};
  const HalfwayLines lines = halfway_lines(m, w, w, inks);
  EXPECT_TRUE(lines.holds(2, 0));
  EXPECT_TRUE(lines.holds(2, 1));
  EXPECT_FALSE(lines.holds(0, 2));
  EXPECT_FALSE(lines.holds(1, 0));
  auto kept = m;
  despeckle(kept, w, w, 2, false, false, {}, lines);
  auto want = m;
  want[6 * w + 6] = 0;
  EXPECT_EQ(kept, want);
  auto lost = m;
  despeckle(lost, w, w, 2);
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(lost[k * w + k], 0);
}

TEST(Despeckle, LineJointOfTwoInksStaysWithTheGroundAcrossIt) {
  // A one-pixel line on white 0 drawn in grey 2 and then black 1: its grey pixel at (3,3) meets the grey
  // run at a corner and the black at its side, with white above and below it.
  const std::size_t w = 9, joint = 3 * w + 3;
  std::vector<std::uint16_t> m(w * w, 0);
  m[2 * w + 1] = m[2 * w + 2] = m[joint] = 2;
  m[3 * w + 4] = m[3 * w + 5] = m[4 * w + 6] = m[4 * w + 7] = m[4 * w + 8] = 1;
  auto kept = m;
  despeckle(kept, w, w, 2, false, false, {}, {}, false, true);
  EXPECT_EQ(kept, m);
  auto lost = m;
  despeckle(lost, w, w, 2);
  EXPECT_EQ(lost[joint], 0);
  // Beside a block of black (ringing at an edge) the white lies across it no more: it goes.
  auto edge = m;
  edge[4 * w + 3] = edge[5 * w + 3] = 1;
  despeckle(edge, w, w, 2, false, false, {}, {}, false, true);
  EXPECT_EQ(edge[joint], 0);
}

// A one-pixel grey diagonal 120 px long across white, crossed every 8 px by a two-pixel black line
// that it overdraws: each of its pixels is a component of its own, a blend of the black and the white
// it touches. Absorbed, and its pixels reassigned, it fell into dashes; in grain it stays.
TEST(Absorb, DiagonalLineAcrossLinesOfAnotherInkStaysInGrain) {
  const std::size_t w = 120;
  const Palette p = palette({{1, 1, 1}, {0, 0, 0}, {0.5f, 0.5f, 0.45f}});
  const std::vector<float> a(w * w, 1.0f);
  const Picture pic = picture(w, w, [](std::size_t x, std::size_t y) -> std::optional<std::pair<std::uint16_t, Rgb>> {
    if (x == y) return std::pair{std::uint16_t{2}, Rgb{0.55f, 0.55f, 0.55f}};
    if (x % 8 < 2) return std::pair{std::uint16_t{1}, Rgb{0, 0, 0}};
    return std::nullopt;
  });
  const double sigma = 8.0 / 255.0;
  for (const bool grain : {false, true}) {
    auto absorbed = pic.labels, reassigned = pic.labels;
    absorb_thin_regions(absorbed, pic.colours, a, w, w, p, sigma, grain);
    reassign_boundary_pixels(reassigned, pic.colours, a, w, w, p, sigma, grain);
    // A pixel with black on its left.
    EXPECT_EQ(absorbed[58 * w + 58] == 2, grain);
    EXPECT_EQ(reassigned[58 * w + 58] == 2, grain);
  }
}

// The lines of the labels the memo was last asked about are kept; other labels are worked out anew.
// The stages that share one memo move the same pixels as without it.
TEST(LinePixels, MemoAnswersOnlyForTheSameLabels) {
  const std::size_t w = 120;
  const Picture pic = picture(w, w, [](std::size_t x, std::size_t y) -> std::optional<std::pair<std::uint16_t, Rgb>> {
    if (x == y) return std::pair{std::uint16_t{2}, Rgb{0.55f, 0.55f, 0.55f}};
    if (x % 8 < 2) return std::pair{std::uint16_t{1}, Rgb{0, 0, 0}};
    return std::nullopt;
  });
  const std::vector<std::uint8_t> diagonal = line_pixels(pic.labels, w, w);
  EXPECT_EQ(diagonal[58 * w + 58], 1);
  EXPECT_EQ(diagonal[58 * w + 60], 0);
  auto cut = pic.labels;
  for (std::size_t k = 0; k < w; k += 2) cut[k * w + k] = 0;  // the diagonal in single pixels: no line
  const std::vector<std::uint8_t> none = line_pixels(cut, w, w);
  EXPECT_EQ(std::count(none.begin(), none.end(), std::uint8_t{1}), 0);
  LinePixelsMemo memo;
  for (const std::vector<std::uint16_t>* labels : {&pic.labels, &pic.labels, &std::as_const(cut), &pic.labels})
    EXPECT_EQ(line_pixels(memo, *labels, w, w), line_pixels(*labels, w, w));
  const Palette p = palette({{1, 1, 1}, {0, 0, 0}, {0.5f, 0.5f, 0.45f}});
  const std::vector<float> a(w * w, 1.0f);
  auto alone = pic.labels, shared = pic.labels;
  absorb_thin_regions(alone, pic.colours, a, w, w, p, 8.0 / 255.0, true);
  reassign_boundary_pixels(alone, pic.colours, a, w, w, p, 8.0 / 255.0, true);
  absorb_thin_regions(shared, pic.colours, a, w, w, p, 8.0 / 255.0, true, false, &memo);
  reassign_boundary_pixels(shared, pic.colours, a, w, w, p, 8.0 / 255.0, true, &memo);
  EXPECT_EQ(shared, alone);
}

TEST(Absorb, GreySeamVanishes) {
  const std::size_t w = 12, h = 8;
  std::vector<std::uint16_t> m(w * h);
  std::vector<Rgb> c(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t x = i % w;
    m[i] = x < 6 ? 0 : (x == 6 ? 2 : 1);
    c[i] = x < 6 ? Rgb{0, 0, 0} : (x == 6 ? Rgb{0.4f, 0.4f, 0.4f} : Rgb{1, 1, 1});
  }
  std::vector<float> a(w * h, 1.0f);
  Palette p = palette({{0, 0, 0}, {1, 1, 1}, {0.4f, 0.4f, 0.4f}});
  EXPECT_EQ(absorb_thin_regions(m, c, a, w, h, p, 0.0), 1u);
  for (std::size_t y = 0; y < h; ++y) EXPECT_EQ(m[y * w + 6], 0);
}

TEST(Absorb, ThinRegionWithOneNeighbourStays) {
  const std::size_t w = 8, h = 4;
  std::vector<std::uint16_t> m(w * h, 0);
  std::vector<Rgb> c(w * h, Rgb{0, 0, 0});
  for (std::size_t x = 0; x < w; ++x) {
    m[w + x] = 1;
    c[w + x] = {0.5f, 0.5f, 0.5f};
  }
  std::vector<float> a(w * h, 1.0f);
  Palette p = palette({{0, 0, 0}, {0.5f, 0.5f, 0.5f}});
  EXPECT_EQ(absorb_thin_regions(m, c, a, w, h, p, 0.0), 0u);
  EXPECT_EQ(m[w], 1);
}

// Whether a one-pixel grey line `length` px long across white (row 2 of 5, 120 wide), with black where
// `black(x, y)` says, keeps its middle through the absorption at noise `sigma`.
template <class Black>
bool grey_line_stays(double sigma, Black&& black, std::size_t length = 120, bool block_coded = false) {
  const std::size_t w = 120, h = 5;
  const Palette p = palette({{1, 1, 1}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}});
  const std::vector<float> a(w * h, 1.0f);
  Picture pic = picture(w, h, [&](std::size_t x, std::size_t y) -> std::optional<std::pair<std::uint16_t, Rgb>> {
    if (y == 2 && x < length) return std::pair{std::uint16_t{2}, Rgb{0.5f, 0.5f, 0.5f}};
    if (black(x, y)) return std::pair{std::uint16_t{1}, Rgb{0, 0, 0}};
    return std::nullopt;
  });
  absorb_thin_regions(pic.labels, pic.colours, a, w, h, p, sigma, false, block_coded);
  return pic.labels[2 * w + length / 2] == 2;
}

constexpr double kNoisy = 8.0 / 255.0;

// Touched by two black specks, the line stays: in noise specks like these sit along any line, and in a
// clean picture they are lines it crosses, with the ground on both its sides. A grey seam between black
// and white goes in noise too.
TEST(Absorb, LineOnAGroundTouchedBySpecksStays) {
  const auto specks = [](std::size_t x, std::size_t y) { return y == 1 && (x == 30 || x == 90); };
  EXPECT_TRUE(grey_line_stays(0.0, specks));
  EXPECT_TRUE(grey_line_stays(kNoisy, specks));
  const std::size_t w = 120, h = 5;
  const Palette p = palette({{1, 1, 1}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}});
  const std::vector<float> a(w * h, 1.0f);
  std::vector<std::uint16_t> m(w * h);
  std::vector<Rgb> c(w * h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::size_t y = i / w;
    m[i] = y < 2 ? 1 : (y == 2 ? 2 : 0);
    c[i] = y < 2 ? Rgb{0, 0, 0} : (y == 2 ? Rgb{0.5f, 0.5f, 0.5f} : Rgb{1, 1, 1});
  }
  EXPECT_EQ(absorb_thin_regions(m, c, a, w, h, p, kNoisy), 1u);
}

// Crossed every 8 px by a two-pixel black line that it overdraws, a quarter of its contacts are black,
// but white lies on both sides of it: it stays, in a clean picture as in noise (a map's grey graticule
// across its coasts). A piece 40 px long goes in grain, where specks pass for one, but stays in a
// block-coded copy (a JPEG's curved graticule, cut into such pieces, came out in dashes).
TEST(Absorb, LineCrossingLinesOfAnotherInkStays) {
  const auto crossings = [](std::size_t x, std::size_t) { return x % 8 < 2; };
  EXPECT_TRUE(grey_line_stays(0.0, crossings));
  EXPECT_TRUE(grey_line_stays(kNoisy, crossings));
  EXPECT_TRUE(grey_line_stays(0.0, crossings, 40));
  EXPECT_FALSE(grey_line_stays(kNoisy, crossings, 40));
  EXPECT_TRUE(grey_line_stays(kNoisy, crossings, 40, true));
}

TEST(Reassign, BoundaryPixelMovesToDominantInk) {
  // A dark-grey pixel labelled white beside black moves to black; an exact half-distance tie stays.
  std::vector<std::uint16_t> m = {0, 1, 1, 0, 1, 1};
  std::vector<Rgb> c = {{0, 0, 0}, {0.1f, 0.1f, 0.1f}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}};
  std::vector<float> a(6, 1.0f);
  Palette p = palette({{0, 0, 0}, {1, 1, 1}});
  EXPECT_EQ(reassign_boundary_pixels(m, c, a, 3, 2, p, 0.05), 1u);
  EXPECT_EQ(m, (std::vector<std::uint16_t>{0, 0, 1, 0, 1, 1}));
}

TEST(Reassign, MovesSpreadOnePixelAPassForFourPasses) {
  // Two rows of black, six dark greys labelled white, then white: each pass the grey beside black
  // moves, and the next one sees black only then. Four passes move four of them.
  const std::size_t w = 8, h = 2;
  std::vector<std::uint16_t> m(w * h, 1);
  std::vector<Rgb> c(w * h, Rgb{0.1f, 0.1f, 0.1f});
  for (std::size_t y = 0; y < h; ++y) {
    m[y * w] = 0;
    c[y * w] = {0, 0, 0};
    c[y * w + w - 1] = {1, 1, 1};
  }
  const std::vector<float> a(w * h, 1.0f);
  const Palette p = palette({{0, 0, 0}, {1, 1, 1}});
  EXPECT_EQ(reassign_boundary_pixels(m, c, a, w, h, p, 0.05), 8u);
  const std::vector<std::uint16_t> row = {0, 0, 0, 0, 0, 1, 1, 1};
  for (std::size_t y = 0; y < h; ++y)
    EXPECT_EQ(std::vector<std::uint16_t>(m.begin() + static_cast<std::ptrdiff_t>(y * w),
                                         m.begin() + static_cast<std::ptrdiff_t>((y + 1) * w)),
              row);
}

TEST(Split, NumbersInRasterOrderAndJoinsTheSurplusToItsInk) {
  std::vector<std::uint16_t> m = {1, 1, 2, 3, 1, 2};
  RegionSplit s = split_regions(m, 3, 2);
  EXPECT_EQ(s.component_map, (std::vector<std::uint16_t>{0, 0, 1, 2, 0, 1}));
  EXPECT_EQ(s.component_labels, (std::vector<std::uint64_t>{1, 2, 3}));
  // A U whose arms meet only in its last row is one region, numbered by its first pixel.
  const std::vector<std::uint16_t> u = {1, 0, 1, 1, 0, 1, 1, 1, 1};
  s = split_regions(u, 3, 3);
  EXPECT_EQ(s.component_map, (std::vector<std::uint16_t>{0, 1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(s.component_labels, (std::vector<std::uint64_t>{1, 0}));
  // A checkerboard of 65,536 single pixels: the last one cannot be numbered in u16 and joins the last
  // region of its ink, so every pixel keeps its ink.
  const std::size_t w = 256, h = 256;
  std::vector<std::uint16_t> chk(w * h);
  for (std::size_t i = 0; i < w * h; ++i) chk[i] = static_cast<std::uint16_t>(((i % w) + (i / w)) % 2);
  s = split_regions(chk, w, h);
  ASSERT_EQ(s.component_labels.size(), 65535u);
  for (std::size_t i = 0; i < w * h; ++i) ASSERT_EQ(s.component_labels.at(s.component_map[i]), chk[i]) << i;
  EXPECT_EQ(s.component_map.back(), 65533u);
  // A surplus piece of an ink no kept region has joins the region left of it.
  std::vector<std::uint16_t> tail(65537);
  for (std::size_t i = 0; i + 1 < tail.size(); ++i) tail[i] = static_cast<std::uint16_t>(i % 2);
  tail.back() = 2;
  s = split_regions(tail, tail.size(), 1);
  ASSERT_EQ(s.component_labels.size(), 65535u);
  EXPECT_EQ(s.component_map[65535], 65533u);  // ink 1 kept last in region 65,533 (ink 0 in 65,534)
  EXPECT_EQ(s.component_map.back(), s.component_map[65535]);
  std::vector<std::uint16_t> row(65535);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint16_t>(i % 2);
  EXPECT_EQ(split_regions(row, row.size(), 1).component_labels.size(), 65535u);
}

TEST(Components, NumberedByFirstPixelWithListsInReadingOrder) {
  // A U of label 1 whose arms meet two rows down, and label 0 and 2 pieces beside it; corners do not join.
  const std::vector<std::uint16_t> m = {1, 0, 1, 0, 2,  //
                                        1, 0, 1, 0, 2,  //
                                        1, 1, 1, 0, 0,  //
                                        0, 2, 0, 0, 2};
  const Components c = label_components(m, 5, 4);
  EXPECT_EQ(c.comp, (std::vector<std::uint32_t>{0, 1, 0, 2, 3, 0, 1, 0, 2, 3, 0, 0, 0, 2, 2, 4, 5, 2, 2, 6}));
  const std::vector<std::vector<std::uint64_t>> lists = {
      {0, 2, 5, 7, 10, 11, 12}, {1, 6}, {3, 8, 13, 14, 17, 18}, {4, 9}, {15}, {16}, {19}};
  ASSERT_EQ(c.pixels.size(), lists.size());
  for (std::size_t k = 0; k < lists.size(); ++k)
    EXPECT_EQ(std::vector<std::uint64_t>(c.pixels[k].begin(), c.pixels[k].end()), lists[k]) << k;
  EXPECT_EQ(label_components({}, 0, 0).pixels.size(), 0u);
}

TEST(RaiseRidge, HalfInkStepOfALineStaysWithIt) {
  // Black (0) on white (1): a blot with an inside, a grey pixel P beside it, and a line going on from
  // the pixel diagonally above P. P is lighter than the black before and after it on that diagonal, but
  // it is the step that holds the line to the blot. Q, a grey pixel inside the blot, cuts nothing.
  const std::size_t w = 9, h = 6;
  std::vector<std::uint16_t> m(w * h, 1);
  std::vector<Rgb> c(w * h, Rgb{1, 1, 1});
  auto ink = [&](std::size_t x, std::size_t y, float grey) {
    m[y * w + x] = 0;
    c[y * w + x] = {grey, grey, grey};
  };
  for (std::size_t y = 0; y < 5; ++y)
    for (std::size_t x = 0; x < 3; ++x) ink(x, y, 0);
  for (std::size_t x = 4; x < 9; ++x) ink(x, 1, 0);
  const std::size_t P = 2 * w + 3, Q = 3 * w + 1;
  ink(3, 2, 0.45f);
  ink(1, 3, 0.45f);
  const std::vector<Rgb> inks = {{0, 0, 0}, {1, 1, 1}};
  for (const bool keep : {false, true}) {
    auto got = m;
    EXPECT_EQ(raise_ridge_pixels(got, c, inks, w, h, 0.1, keep), keep ? 1u : 2u) << keep;
    EXPECT_EQ(got[P], keep ? 0 : 1) << keep;
    EXPECT_EQ(got[Q], 1) << keep;
  }
}

TEST(RaiseRidge, FaintStepJoiningALineTakesItsInk) {
  // A line of black (0) on white (1) with a gap of one grey pixel P, four tenths ink, in a blur of a
  // quarter ink: a rise of 0.15 across the line, under the usual 0.2, but P joins two pieces.
  const std::size_t w = 9, h = 9;
  std::vector<std::uint16_t> m(w * h, 1);
  std::vector<Rgb> c(w * h, Rgb{1, 1, 1});
  for (std::size_t x = 0; x < w; ++x)
    if (x != 3) {
      m[4 * w + x] = 0;
      c[4 * w + x] = {0, 0, 0};
    }
  const std::size_t P = 4 * w + 3;
  c[P] = {0.6f, 0.6f, 0.6f};
  for (const std::size_t j : {P - w - 1, P - w, P - w + 1, P + w - 1, P + w, P + w + 1}) c[j] = {0.75f, 0.75f, 0.75f};
  const std::vector<Rgb> inks = {{0, 0, 0}, {1, 1, 1}};
  for (const bool keep : {false, true}) {
    auto got = m;
    EXPECT_EQ(raise_ridge_pixels(got, c, inks, w, h, 0.1, keep), keep ? 1u : 0u) << keep;
    EXPECT_EQ(got[P], keep ? 0 : 1) << keep;
  }
}

TEST(RaiseRidge, FaintAlphaLineJoinsFromAQuarterOfItsInk) {
  // A faint black (0) line on white (1) down column 5, its pixels in turn 0.4 and 0.27 ink, all labelled
  // white: the 0.4 pixels are ridges, the 0.27 ones lie between two of them once they are raised. With
  // the join share of a quarter the line is whole (the top pixel, joining nothing, stays); without it, in
  // five dashes. A lone 0.27 pixel joins nothing and stays either way.
  const std::size_t w = 12, h = 12, lone = 9 * w + 2;
  std::vector<std::uint16_t> m(w * h, 1);
  std::vector<Rgb> c(w * h, Rgb{1, 1, 1});
  for (std::size_t y = 1; y <= 10; ++y) {
    const float ink = y % 2 == 0 ? 0.4f : 0.27f;
    c[y * w + 5] = {1 - ink, 1 - ink, 1 - ink};
  }
  c[lone] = {0.73f, 0.73f, 0.73f};
  const std::vector<Rgb> inks = {{0, 0, 0}, {1, 1, 1}};
  struct Row {
    double join;
    std::uint64_t raised;
  } rows[] = {{0, 5}, {0.25, 9}};
  for (const Row& r : rows) {
    auto got = m;
    EXPECT_EQ(raise_ridge_pixels(got, c, inks, w, h, 0.3, true, 0, kRidgeShare, nullptr, r.join), r.raised) << r.join;
    for (std::size_t y = 3; y <= 10 && r.join > 0; ++y) EXPECT_EQ(got[y * w + 5], 0) << y;
    EXPECT_EQ(got[w + 5], 1) << r.join;
    EXPECT_EQ(got[lone], 1) << r.join;
  }
}

TEST(RaiseRidge, InABlockCodedCopyARidgeNeedsMoreThanTheRinging) {
  // Two pieces of a black (0) line on white (1) a pixel apart: the pixel between, its ink share as given,
  // joins them by the clean share, but a block-coded copy's ringing lends the ground about a third.
  const std::size_t w = 9, h = 7, P = 3 * w + 4;
  struct Row {
    float share;
    double least;
    bool raised;
  } rows[] = {{0.34f, kRidgeShare, true}, {0.34f, kBlockRidgeShare, false}, {0.45f, kBlockRidgeShare, true}};
  const std::vector<Rgb> inks = {{0, 0, 0}, {1, 1, 1}};
  for (const Row& r : rows) {
    std::vector<std::uint16_t> m(w * h, 1);
    std::vector<Rgb> c(w * h, Rgb{1, 1, 1});
    for (std::size_t x = 0; x < w; ++x)
      if (x != 4) m[3 * w + x] = 0, c[3 * w + x] = {0, 0, 0};
    c[P] = Rgb{1 - r.share, 1 - r.share, 1 - r.share};
    auto got = m;
    EXPECT_EQ(raise_ridge_pixels(got, c, inks, w, h, 0.1, true, 0, r.least), r.raised ? 1u : 0u) << r.least;
    EXPECT_EQ(got[P], r.raised ? 0 : 1) << r.least;
  }
}

TEST(RaiseRidge, InGrainOnlyARaiseThatJoinsALineStays) {
  // Black (0) on white (1) in grain of about 9 levels: a line drawn between columns 5 and 6 is half ink
  // in each, labelled white from row 3 to row 8 between its whole ends (or a sliver of a light blue, 2);
  // each of those rows takes the ink and the line is one piece again. Pixels a little under half ink
  // along a whole line's side (row 5, every other one lighter) are ridges along it, raised by the clean
  // rules; in grain they only thicken the line and stay. Outside line art the black is an outline, the
  // darkest ink and a line's, and is mended the same; not where a black body (columns 8 to 10) has it.
  const std::size_t w = 12, h = 12;
  struct Row {
    const char* name;
    bool between_pixels;  // else along a whole line's side, without grain
    std::uint16_t cut;    // the label of the cut
    double noise;
    bool raised;
    bool line_art = true;
    bool body = false;
  } rows[] = {{"a line between two pixels, cut by its grain", true, 1, 0.035, true},
              {"the same cut by a sliver of a light ink", true, 2, 0.035, true},
              {"half ink along a whole line", false, 1, 0.035, false},
              {"the same by the clean rules", false, 1, 0.0, true},
              {"an outline cut outside line art", true, 1, 0.035, true, false},
              {"the same where the black is a body's", true, 1, 0.035, false, false, true}};
  const std::vector<Rgb> inks = {{0, 0, 0}, {1, 1, 1}, {0.85f, 0.94f, 0.97f}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::uint32_t seed = 7;
    auto px = [&](float v) {
      Rgb c;
      for (float& k : c) {
        seed = seed * 1664525u + 1013904223u;
        const float g = r.between_pixels ? (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.12f : 0.0f;
        k = std::clamp(v + g, 0.0f, 1.0f);
      }
      return c;
    };
    const Picture p = picture(w, h, [&](std::size_t x, std::size_t y) -> std::optional<std::pair<std::uint16_t, Rgb>> {
      const bool line = r.between_pixels ? x == 5 || x == 6 : y == 4;
      if ((line && !(r.between_pixels && y >= 3 && y <= 8)) || (r.body && x >= 8 && x <= 10))
        return std::pair{std::uint16_t{0}, px(0.05f)};
      const float v = line ? 0.5f : !r.between_pixels && y == 5 ? (x % 2 ? 0.7f : 0.45f) : 1.0f;
      return std::pair{line ? r.cut : std::uint16_t{1}, px(v)};
    });
    auto got = p.labels;
    const std::uint64_t n = raise_ridge_pixels(got, p.colours, inks, w, h, 0.1, r.line_art, r.noise);
    EXPECT_EQ(n > 0, r.raised) << n;
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < w * h; ++i) changed += got[i] != p.labels[i];
    EXPECT_EQ(changed, n);
    if (!r.between_pixels || !r.raised) continue;
    for (std::size_t i = 0; i < w * h; ++i) {
      if (i % w != 5 && i % w != 6) {
        EXPECT_EQ(got[i], p.labels[i]) << i;
      }
    }
    for (std::size_t y = 3; y <= 8; ++y) EXPECT_TRUE(got[y * w + 5] == 0 || got[y * w + 6] == 0) << y;
  }
}

TEST(RaiseRidge, InGrainAMapsCoastJoinsAcrossANeckOutsideLineArt) {
  // Two black bodies on white meet across one pixel of four tenths ink labelled white, in grain (0.035)
  // outside line art. With grey graticule lines half-way between them, a map, the neck takes the black;
  // without them the picture is flat art, whose edges stay. The grey lies on the blend of the two, so the
  // neck is as much its blend with the white: it still takes the black where the grey is the first ink.
  // A neck off the blend by more than the noise read (on the luma) but within the noise its graticule's
  // pixels show channel by channel takes it too, only where the two bodies lie apart.
  const std::size_t w = 40, h = 24, neck = 5 * w + 5;
  struct Row {
    const char* name;
    bool map = true, grey_first = false, off_blend = false, noisy_lines = false, joined = false, raised = true;
  } rows[] = {{"a map"},
              {"flat art", false, false, false, false, false, false},
              {"the grey the first ink", true, true},
              {"off the blend within its lines' noise", true, false, true, true},
              {"the same without the lines' noise", true, false, true, false, false, false},
              {"the same where the bodies join elsewhere", true, false, true, true, true, false},
              {"on the blend where they join elsewhere", true, false, false, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::uint16_t black = r.grey_first ? 1 : 0, white = r.grey_first ? 2 : 1, grey = r.grey_first ? 0 : 2;
    std::vector<std::uint16_t> m(w * h, white);
    std::vector<Rgb> c(w * h, Rgb{1, 1, 1});
    for (std::size_t y = 1; y < 10; ++y)
      for (std::size_t x = 2; x < 9; ++x)
        if (y != 5 || (r.joined && x == 2)) m[y * w + x] = black, c[y * w + x] = {0, 0, 0};
    c[neck] = r.off_blend ? Rgb{0.70f, 0.52f, 0.64f} : Rgb{0.62f, 0.62f, 0.62f};
    std::uint32_t seed = 11;
    auto grain = [&] {
      seed = seed * 1664525u + 1013904223u;
      return r.noisy_lines ? (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.2f : 0.0f;
    };
    for (std::size_t x = 12; x < w && r.map; x += 2)
      for (std::size_t y = 0; y < h; ++y)
        m[y * w + x] = grey, c[y * w + x] = {0.5f + grain(), 0.5f + grain(), 0.5f + grain()};
    std::vector<Rgb> inks(3);
    inks[black] = {0, 0, 0}, inks[white] = {1, 1, 1}, inks[grey] = {0.5f, 0.5f, 0.5f};
    auto got = m;
    EXPECT_EQ(raise_ridge_pixels(got, c, inks, w, h, 0, false, 0.035), r.raised ? 1u : 0u);
    EXPECT_EQ(got[neck], r.raised ? black : white);
  }
}

TEST(BridgeCorners, LinePiecesWithABlotJoinWhenTheirInsideIsSmall) {
  // Two lines of 0 on 1 meeting only at a corner, each with a 3 x 3 blot at its far end: both pieces have
  // an inside (one pixel of 18), so they count as shapes and stay apart; under a share of a tenth they
  // are lines, and the grey pixel beside the corner joins them.
  const std::size_t w = 30, h = 8;
  std::vector<std::uint16_t> m(w * h, 1);
  std::vector<Rgb> c(w * h, Rgb{1, 1, 1});
  auto ink = [&](std::size_t x, std::size_t y) {
    m[y * w + x] = 0;
    c[y * w + x] = {0, 0, 0};
  };
  for (std::size_t x = 1; x <= 12; ++x) ink(x, 3);
  for (std::size_t y = 2; y <= 4; ++y)
    for (std::size_t x = 1; x <= 3; ++x) ink(x, y);
  for (std::size_t x = 13; x <= 27; ++x) ink(x, 4);
  for (std::size_t y = 3; y <= 5; ++y)
    for (std::size_t x = 25; x <= 27; ++x) ink(x, y);
  const std::size_t bridge = 3 * w + 13;
  c[bridge] = {0.6f, 0.6f, 0.6f};
  auto apart = m;
  EXPECT_EQ(bridge_corner_contacts(apart, c, w, h, false), 0u);
  EXPECT_EQ(apart, m);
  auto joined = m;
  EXPECT_EQ(bridge_corner_contacts(joined, c, w, h, false, 0.1), 1u);
  EXPECT_EQ(joined[bridge], 0);
}

// SCRIVET_ABSDBG is read once per process: each case runs in a process of its own.
TEST(AbsorbSwitch, DebugLineForAThickComponent) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_ABSDBG", "1", 1);
  std::vector<std::uint16_t> m(36, 0);
  for (std::size_t y = 1; y < 5; ++y)
    for (std::size_t x = 1; x < 5; ++x) m[y * 6 + x] = 1;
  std::vector<Rgb> c(36, Rgb{0, 0, 0});
  std::vector<float> a(36, 1.0f);
  Palette p = palette({{0, 0, 0}, {1, 1, 1}});
  testing::internal::CaptureStderr();
  absorb_thin_regions(m, c, a, 6, 6, p, 0.0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("abs: comp area 16 NOT thin (interior 4)\n"), std::string::npos) << err;
  // The frame: its four corner pixels are interior (their only neighbours are in the frame).
  EXPECT_NE(err.find("abs: comp area 20 NOT thin (interior 4)\n"), std::string::npos) << err;
}

TEST(ComponentContacts, StopAtAFifthInnerDecidesThinnessAsTheFullWalk) {
  // Label maps of few labels (big blobs) to many (specks): a walk stopped at a fifth of the pixels inner
  // says thin exactly when the full walk does, and then gives the same counts.
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const std::size_t kinds : {2u, 3u, 6u}) {
    const std::size_t w = 23, h = 17;
    std::vector<std::uint16_t> labels(w * h);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        labels[y * w + x] = next() % 4 == 0 ? static_cast<std::uint16_t>((next() >> 8) % kinds)
                                            : static_cast<std::uint16_t>(((x / 5) + (y / 4)) % kinds);
    const Components comps = label_components(labels, w, h);
    std::vector<std::uint64_t> full(kinds), stopped(kinds);
    for (std::size_t c = 0; c < comps.pixels.size(); ++c) {
      const std::uint64_t size = comps.pixels[c].size();
      const ComponentContacts a = component_contacts(comps, c, labels, w, h, full);
      const ComponentContacts b = component_contacts(comps, c, labels, w, h, stopped, size / 5 + (size % 5 != 0));
      EXPECT_EQ(a.interior * 5 < size, b.interior * 5 < size) << c;
      if (a.interior * 5 < size) {
        EXPECT_EQ(a.contacts, b.contacts);
        EXPECT_EQ(a.interior, b.interior);
        EXPECT_EQ(full, stopped);
      }
    }
  }
}

// A stage given the labels' components relabels as it does without them, and hands on the components of
// the labels it leaves exactly when it leaves them as they were (emptied otherwise); one not given them
// hands them on alike.
TEST(Labelled, StagesRelabelAsWithoutAndHandOnTheComponentsOfUnchangedLabels) {
  // Black and white halves with a grey seam between them, a white speck in the black, and two black
  // lines on the white meeting at a corner with a grey pixel beside it; each stage is run with and
  // without the part it changes.
  const std::size_t w = 16, h = 10;
  auto make = [&](bool seam, bool speck, bool corner) {
    return picture(w, h, [&](std::size_t x, std::size_t y) -> std::optional<std::pair<std::uint16_t, Rgb>> {
      if (seam && x == 8) return std::pair{std::uint16_t{2}, Rgb{0.4f, 0.4f, 0.4f}};
      const std::pair<std::uint16_t, Rgb> black{1, Rgb{0, 0, 0}};
      if (x < 8) return speck && x == 3 && y == 4 ? std::nullopt : std::optional{black};
      if (corner && ((y == 3 && x >= 9 && x <= 11) || (y == 4 && x >= 12 && x <= 15))) return black;
      if (corner && y == 3 && x == 12) return std::pair{std::uint16_t{0}, Rgb{0.6f, 0.6f, 0.6f}};
      return std::nullopt;
    });
  };
  const Palette p = palette({{1, 1, 1}, {0, 0, 0}, {0.4f, 0.4f, 0.4f}});
  const std::vector<float> opaque(w * h, 1.0f);
  auto same = [](const Components& a, const Components& b) {
    return a.comp == b.comp && a.pixels.flat == b.pixels.flat && a.pixels.start == b.pixels.start;
  };
  auto same_pieces = [](const scrivet_trace::fast::faces::Components& a,
                        const scrivet_trace::fast::faces::Components& b) {
    return a.component == b.component && a.area == b.area && a.label == b.label;
  };
  auto check = [&](const Picture& pic, bool expect, auto label, auto alike, auto run) {
    std::vector<std::uint16_t> plain = pic.labels;
    run(plain, pic.colours, nullptr);
    const bool changes = plain != pic.labels;
    EXPECT_EQ(changes, expect);
    for (const bool given : {false, true}) {
      std::vector<std::uint16_t> got = pic.labels;
      auto labelled = given ? label(pic.labels) : decltype(label(pic.labels)){};
      run(got, pic.colours, &labelled);
      EXPECT_EQ(got, plain) << given;
      // Emptied only where the labels changed (a stage of passes may hand on its last pass's).
      if (changes && alike(labelled, decltype(label(pic.labels)){})) continue;
      EXPECT_TRUE(alike(labelled, label(got))) << given;
    }
  };
  auto components = [&](const std::vector<std::uint16_t>& l) { return label_components(l, w, h); };
  auto pieces = [&](const std::vector<std::uint16_t>& l) { return scrivet_trace::fast::faces::components(l, w, h); };
  for (const bool on : {false, true}) {
    check(make(false, on, false), on, components, same, [&](auto& l, const auto&, Components* c) {
      despeckle(l, w, h, 2, false, false, {}, {}, false, false, false, c);
    });
    check(make(on, false, false), on, components, same, [&](auto& l, const auto& colours, Components* c) {
      absorb_thin_regions(l, colours, opaque, w, h, p, 0.0, false, false, nullptr, c);
    });
    check(make(false, false, on), on, pieces, same_pieces,
          [&](auto& l, const auto& colours, scrivet_trace::fast::faces::Components* c) {
            bridge_corner_contacts(l, colours, w, h, false, 0.0, c);
          });
    check(make(false, false, on), on, pieces, same_pieces,
          [&](auto& l, const auto& colours, scrivet_trace::fast::faces::Components* c) {
            raise_ridge_pixels(l, colours, p.srgb, w, h, 0.1, true, 0, kRidgeShare, c);
          });
  }
  // The split reads the components it is given as its own labelling would.
  const Picture pic = make(true, true, true);
  const auto given = pieces(pic.labels);
  const RegionSplit a = split_regions(pic.labels, w, h), b = split_regions(pic.labels, w, h, &given);
  EXPECT_EQ(a.component_map, b.component_map);
  EXPECT_EQ(a.component_labels, b.component_labels);
}

// label_components' components in fast::faces' form are fast::faces::components' own, numbered alike.
TEST(Components, AsPiecesNumberedAsTheFastLabelling) {
  std::uint32_t seed = 11;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const std::size_t kinds : {1u, 2u, 5u}) {
    const std::size_t w = 19, h = 13;
    std::vector<std::uint16_t> labels(w * h);
    for (std::size_t i = 0; i < labels.size(); ++i)
      labels[i] = next() % 3 == 0 ? static_cast<std::uint16_t>((next() >> 8) % kinds)
                                  : static_cast<std::uint16_t>(((i % w) / 4 + (i / w) / 3) % kinds);
    const scrivet_trace::fast::faces::Components got = as_pieces(label_components(labels, w, h), labels);
    const scrivet_trace::fast::faces::Components want = scrivet_trace::fast::faces::components(labels, w, h);
    EXPECT_EQ(got.component, want.component) << kinds;
    EXPECT_EQ(got.area, want.area) << kinds;
    EXPECT_EQ(got.label, want.label) << kinds;
  }
}

// Its own label, then the other labels of its 8 neighbours in reading order, four at most: inside the
// picture and along its border alike.
TEST(NearLabels, OwnThenNeighboursInReadingOrder) {
  std::uint32_t seed = 5;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const std::size_t w = 9, h = 7;
  for (const std::uint16_t kinds : {2, 4, 9}) {
    std::vector<std::uint16_t> labels(w * h);
    for (auto& l : labels) l = static_cast<std::uint16_t>((next() >> 8) % kinds);
    for (std::size_t i = 0; i < w * h; ++i) {
      std::vector<std::uint16_t> want{labels[i]};
      const long x = static_cast<long>(i % w), y = static_cast<long>(i / w);
      for (long yy = y - 1; yy <= y + 1; ++yy)
        for (long xx = x - 1; xx <= x + 1; ++xx) {
          if (xx < 0 || yy < 0 || xx >= static_cast<long>(w) || yy >= static_cast<long>(h)) continue;
          const std::uint16_t l = labels[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)];
          if (want.size() < 4 && std::find(want.begin(), want.end(), l) == want.end()) want.push_back(l);
        }
      const NearLabels got = near_labels(labels, w, h, i);
      EXPECT_EQ(std::vector<std::uint16_t>(got.labels.begin(), got.labels.begin() + got.count), want) << i;
    }
  }
}

// The run end found eight labels at a time is the one found label by label: runs of every length from
// every start, across the eight-label steps and the row's end.
TEST(LabelRunEnd, AsLabelByLabel) {
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const std::size_t w : {1u, 7u, 8u, 9u, 16u, 17u, 40u}) {
    std::vector<std::uint16_t> row(w);
    for (int trial = 0; trial < 20; ++trial) {
      for (std::size_t x = 0; x < w; ++x)
        row[x] = x > 0 && (next() >> 8) % 12 != 0 ? row[x - 1] : static_cast<std::uint16_t>((next() >> 8) % 3);
      for (std::size_t x = 0; x < w; ++x) {
        std::size_t want = x + 1;
        while (want < w && row[want] == row[x]) ++want;
        EXPECT_EQ(label_run_end(row.data(), x, w), want) << w << " " << x;
      }
    }
  }
}

// The three labels touched most are the first three of all sorted by count, most first, ties in label
// order: counts with many ties, few labels and many.
TEST(TopNeighbours, FirstThreeOfAllSorted) {
  std::uint32_t seed = 3;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const std::size_t labels : {0u, 1u, 2u, 3u, 4u, 9u, 40u})
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<std::uint64_t> counts(labels);
      for (auto& c : counts) c = (next() >> 8) % 4 == 0 ? 0 : (next() >> 8) % 5;
      auto want = neighbour_counts(counts);
      std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
      if (want.size() > 3) want.resize(3);
      EXPECT_EQ(top_neighbours(counts), want) << labels << " " << trial;
    }
}
