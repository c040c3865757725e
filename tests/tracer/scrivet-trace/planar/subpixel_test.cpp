#include "tracer/scrivet-trace/planar/subpixel.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/own_process.hpp"
#include "tracer/scrivet-trace/planar/refine.hpp"

using namespace scrivet_trace;
using gradient::Rgb;

namespace {
// 8x6: columns 0..3 red, 4..7 blue; column 4 holds `mix` red over blue.
struct Step {
  std::vector<Rgb> rgb;
  std::vector<std::uint16_t> labels;
  explicit Step(float mix) {
    for (std::size_t i = 0; i < 48; ++i) {
      const std::size_t x = i % 8;
      Rgb c = x < 4 ? Rgb{1, 0, 0} : Rgb{0, 0, 1};
      if (x == 4) c = {mix, 0, 1 - mix};
      rgb.push_back(c);
      labels.push_back(x < 4 ? 0 : 1);
    }
  }
};
const planar::PlanarEdge* inner_edge(const planar::PlanarMap& m) {
  for (const auto& e : m.edges)
    if (e.left != planar::OUTSIDE_FACE && e.right != planar::OUTSIDE_FACE) return &e;
  return nullptr;
}
}  // namespace

TEST(Subpixel, AntiAliasedColumnMovesTheEdge) {
  for (float mix : {0.0f, 0.25f}) {
    Step s(mix);
    planar::PlanarMap m = planar::build_map(s.labels, 8, 6, 2);
    const planar::PlanarMap before = m;
    std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({1, 0, 0}), gradient::RegionFill::flat({0, 0, 1})};
    planar::refine_subpixel(m, s.rgb, fills, 1.0 / 255.0, false, AlphaInput{});
    const planar::PlanarEdge* e = inner_edge(m);
    ASSERT_NE(e, nullptr);
    for (std::size_t k = 1; k + 1 < e->points.size(); ++k) {
      EXPECT_NEAR(e->points[k].x, 3.5 + 0.25 * (mix > 0), 1e-6) << mix;
      EXPECT_GE(e->sigmas[k], 0.02);
      EXPECT_LE(e->sigmas[k], 2.0);
    }
    // Border edges stay exactly as built.
    for (std::size_t i = 0; i < m.edges.size(); ++i)
      if (m.edges[i].left == planar::OUTSIDE_FACE || m.edges[i].right == planar::OUTSIDE_FACE) {
        EXPECT_EQ(m.edges[i].points.size(), before.edges[i].points.size());
        for (std::size_t k = 0; k < m.edges[i].points.size(); ++k) {
          EXPECT_EQ(m.edges[i].points[k].x, before.edges[i].points[k].x);
          EXPECT_EQ(m.edges[i].sigmas[k], 0.5);
        }
      }
  }
}

TEST(Subpixel, LowContrastKeepsLatticePoints) {
  Step s(0.0f);
  for (auto& c : s.rgb) c = {0.5f, 0.5f, 0.5f};
  planar::PlanarMap m = planar::build_map(s.labels, 8, 6, 2);
  std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({0.5f, 0.5f, 0.5f}),
                                             gradient::RegionFill::flat({0.51f, 0.5f, 0.5f})};
  planar::refine_subpixel(m, s.rgb, fills, 1.0 / 255.0, false, AlphaInput{});
  const planar::PlanarEdge* e = inner_edge(m);
  for (std::size_t k = 0; k < e->points.size(); ++k) {
    EXPECT_EQ(e->points[k].x, 3.5);
    EXPECT_EQ(e->sigmas[k], 0.5);
  }
}

TEST(Subpixel, OpacityLiftsTheContrast) {
  // One grey on both sides; only the opacity plane shows the step (column 4 a quarter opaque).
  struct Row {
    const char* name;
    bool plane;
    double x;
  } rows[] = {{"no plane: lattice", false, 3.5}, {"plane: moved", true, 3.75}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Step s(0.0f);
    for (auto& c : s.rgb) c = {0.5f, 0.5f, 0.5f};
    planar::PlanarMap m = planar::build_map(s.labels, 8, 6, 2);
    std::vector<gradient::RegionFill> fills(2, gradient::RegionFill::flat({0.5f, 0.5f, 0.5f}));
    AlphaInput a;
    if (r.plane) {
      a.alpha_plane.emplace();
      for (std::size_t i = 0; i < 48; ++i) a.alpha_plane->push_back(i % 8 < 4 ? 1.0f : (i % 8 == 4 ? 0.25f : 0.0f));
      a.face_alpha = {1.0f, 0.0f};
    }
    planar::refine_subpixel(m, s.rgb, fills, 1.0 / 255.0, false, a);
    const planar::PlanarEdge* e = inner_edge(m);
    ASSERT_NE(e, nullptr);
    for (std::size_t k = 1; k + 1 < e->points.size(); ++k) EXPECT_NEAR(e->points[k].x, r.x, 1e-6);
  }
}

// A vertical line of black ink on white, lighter than its ink: the face's two sides keep the width its
// coverage sums to, about its centre, where the half-way crossings would make it a sliver (or, under
// one half, leave it a whole pixel wide).
TEST(Subpixel, HairlineFaceKeepsItsCoverageWidth) {
  struct Row {
    const char* name;
    float col5, col6;  // ink share of the line's two columns (the face holds column 6 only when it has ink)
    bool flagged;
    double left, right;
  } rows[] = {
      {"whole pixel", 1.0f, 0.0f, true, 4.5, 5.5},
      {"faint, usual rule", 0.6f, 0.0f, false, 5.0 - (1 - 0.5 / 0.6), 5.0 + (1 - 0.5 / 0.6)},
      {"faint", 0.6f, 0.0f, true, 5.0 - 0.3, 5.0 + 0.3},
      {"under one half", 0.4f, 0.0f, true, 5.0 - 0.2, 5.0 + 0.2},
      {"spread over two columns", 0.3f, 0.3f, true, 5.5 - 0.3, 5.5 + 0.3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::size_t W = 12, H = 8;
    const bool two = r.col6 > 0;
    std::vector<Rgb> rgb;
    std::vector<std::uint16_t> labels;
    for (std::size_t i = 0; i < W * H; ++i) {
      const std::size_t x = i % W;
      const float ink = x == 5 ? r.col5 : x == 6 ? r.col6 : 0.0f;
      rgb.push_back({1 - ink, 1 - ink, 1 - ink});
      labels.push_back(x < 5 ? 0 : (x == 5 || (two && x == 6)) ? 1 : 2);
    }
    planar::PlanarMap m = planar::build_map(labels, W, H, 3);
    const std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({1, 1, 1}),
                                                     gradient::RegionFill::flat({0, 0, 0}),
                                                     gradient::RegionFill::flat({1, 1, 1})};
    const std::vector<std::uint8_t> line = {0, 1, 0};
    planar::refine_subpixel(m, rgb, fills, 1.0 / 255.0, false, AlphaInput{},
                            r.flagged ? std::span<const std::uint8_t>(line) : std::span<const std::uint8_t>{});
    int sides = 0;
    for (const auto& e : m.edges) {
      if (e.left == planar::OUTSIDE_FACE || e.right == planar::OUTSIDE_FACE) continue;
      const bool left_side = e.left == 0 || e.right == 0;
      ++sides;
      for (std::size_t k = 1; k + 1 < e.points.size(); ++k)
        EXPECT_NEAR(e.points[k].x, left_side ? r.left : r.right, 1e-6) << (left_side ? "left" : "right");
    }
    EXPECT_EQ(sides, 2);
  }
}

TEST(Subpixel, EdgeOffsetAndFraction) {
  EXPECT_DOUBLE_EQ(planar::edge_offset(0.5, 1, 0), 0.0);
  EXPECT_DOUBLE_EQ(planar::edge_offset(0.75, 1, 0), 0.25);
  EXPECT_DOUBLE_EQ(planar::edge_offset(0.25, 1, 0), -0.25);
  std::vector<Rgb> rgb = {{1, 0, 0}, {0, 0, 1}};
  planar::FractionSampler s;
  s.width = 2;
  s.height = 1;
  s.rgb = rgb;
  s.cb = {0, 0, 1};
  s.diff = {1, 0, -1};
  s.d = 2;
  EXPECT_DOUBLE_EQ(*planar::sample_fraction(s, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(*planar::sample_fraction(s, 0.5, 0), 0.5);
  EXPECT_FALSE(planar::sample_fraction(s, 5, 5));
}

// At every pixel centre, inside and on the border, with and without opacity, the one-pixel read gives
// sample_fraction's value to the bit, signed zeros among the colours included.
TEST(Subpixel, CentreReadIsTheBlendAtAPixelCentre) {
  const std::size_t W = 6, H = 5;
  std::uint32_t seed = 11;
  auto next = [&] { return static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
  std::vector<Rgb> rgb;
  std::vector<float> alpha;
  for (std::size_t i = 0; i < W * H; ++i) {
    Rgb c{next(), next(), next()};
    if (i % 7 == 3) c = {-0.0f, 0.0f, -0.0f};
    rgb.push_back(c);
    alpha.push_back(i % 5 == 1 ? -0.0f : next());
  }
  for (const bool with_alpha : {false, true}) {
    planar::FractionSampler s;
    s.width = W;
    s.height = H;
    s.rgb = rgb;
    s.cb = {0.2f, 0.0f, 0.7f};
    s.diff = {0.5f, -0.25f, -0.6f};
    s.d = 0.5f * 0.5f + 0.25f * 0.25f + 0.6f * 0.6f;
    if (with_alpha) s.alpha = alpha, s.al = 0.9f, s.ar = 0.1f;
    for (std::size_t y = 0; y < H; ++y)
      for (std::size_t x = 0; x < W; ++x) {
        const auto want = planar::sample_fraction(s, double(x), double(y));
        const auto got = planar::sample_fraction_at_centre(s, double(x), double(y));
        ASSERT_EQ(got.has_value(), want.has_value()) << x << "," << y;
        if (want) {
          EXPECT_EQ(std::signbit(*got), std::signbit(*want)) << x << "," << y;
          EXPECT_EQ(*got, *want) << x << "," << y;
        }
      }
  }
}

// The inline rounding is std::round's, bit for bit: halves, the doubles either side of them, signed
// zeros, the edge of 2^52 and past it, and a spread of values along the normal's reach.
TEST(Subpixel, RoundHalfAwayIsStdRound) {
  std::vector<double> vs = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, 0.49999999999999994, -0.49999999999999994,
                            4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 1e300,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::denorm_min()};
  for (const double h : {0.5, 1.5, 10.5, 511.5, 4096.5}) vs.insert(vs.end(), {std::nextafter(h, 0.0), std::nextafter(h, 1e9)});
  for (int k = -4000; k <= 4000; ++k) vs.push_back(k * 0.12345678901);
  for (const double v : vs) {
    const double got = planar::round_half_away(v), want = std::round(v);
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << v;
    EXPECT_EQ(got, want) << v;
  }
  EXPECT_TRUE(std::isnan(planar::round_half_away(std::nan(""))));
}

// Inside, at the border, just off and far off the picture: every read is the weighted blend of the
// pixels it covers, summed in pixel order, as the plain formula gives it.
TEST(Subpixel, FractionIsTheBilinearBlendEverywhere) {
  const std::size_t W = 5, H = 4;
  std::vector<Rgb> rgb;
  std::vector<float> alpha;
  for (std::size_t i = 0; i < W * H; ++i) {
    const float v = static_cast<float>(i) / static_cast<float>(W * H);
    rgb.push_back({v, 1 - v, 0.5f * v});
    alpha.push_back(1 - 0.3f * v);
  }
  planar::FractionSampler s;
  s.width = W;
  s.height = H;
  s.rgb = rgb;
  s.cb = {0.1f, 0.9f, 0.05f};
  s.diff = {0.7f, -0.7f, 0.35f};
  s.d = 0.7f * 0.7f * 2 + 0.35f * 0.35f;
  auto plain = [&](double x, double y) -> std::optional<double> {
    const float xf = static_cast<float>(x), yf = static_cast<float>(y);
    const auto x0 = static_cast<std::int64_t>(std::floor(xf)), y0 = static_cast<std::int64_t>(std::floor(yf));
    const float fx = xf - static_cast<float>(x0), fy = yf - static_cast<float>(y0);
    const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    float ws = 0, a = 0;
    Rgb c{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const std::int64_t px = x0 + (k & 1), py = y0 + (k >> 1);
      if (px < 0 || py < 0 || px >= static_cast<std::int64_t>(W) || py >= static_cast<std::int64_t>(H)) continue;
      const auto i = static_cast<std::size_t>(py) * W + static_cast<std::size_t>(px);
      ws += w[k];
      for (int q = 0; q < 3; ++q) c[q] += w[k] * rgb[i][q];
      if (!s.alpha.empty()) a += w[k] * alpha[i];
    }
    if (!(ws > 1e-6f)) return std::nullopt;
    float v = 0;
    for (int q = 0; q < 3; ++q) v += (c[q] / ws - s.cb[q]) * s.diff[q];
    if (!s.alpha.empty()) v += (a / ws - s.ar) * (s.al - s.ar);
    return std::clamp(static_cast<double>(v / s.d), 0.0, 1.0);
  };
  for (const bool with_alpha : {false, true}) {
    s.alpha = with_alpha ? std::span<const float>(alpha) : std::span<const float>{};
    s.al = 1.0f, s.ar = 0.7f;
    for (double y = -1.5; y <= 4.5; y += 0.375)
      for (double x = -1.5; x <= 5.5; x += 0.3125) {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        const auto got = planar::sample_fraction(s, x, y), want = plain(x, y);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (got) {
          EXPECT_EQ(*got, *want);
        }
      }
  }
}

// The profile across a hairline reads from a pixel and a half outside it: where that runs off the
// picture there is no profile (the usual rule decides).
TEST(Subpixel, HairlineProfileNeedsItsOuterSamples) {
  const std::size_t W = 12, H = 8;
  struct Row {
    const char* name;
    std::size_t ink_column;
    double at;
    bool read;
  } rows[] = {{"inside", 5, 4.4, true}, {"at the border", 0, -0.6, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Rgb> rgb;
    for (std::size_t i = 0; i < W * H; ++i) rgb.push_back(i % W == r.ink_column ? Rgb{0, 0, 0} : Rgb{1, 1, 1});
    planar::FractionSampler s;
    s.width = W;
    s.height = H;
    s.rgb = rgb;
    s.cb = {0, 0, 0};
    s.diff = {1, 1, 1};
    s.d = 3;
    const auto side = planar::hairline_side(s, planar::Point{r.at, 3.0}, planar::Point{1, 0}, false);
    ASSERT_EQ(side.has_value(), r.read);
    // The line's side lies a tenth of a pixel on from the point.
    if (side) {
      EXPECT_NEAR(*side, 0.1, 1e-6);
    }
  }
}

// SCRIVET_DUMP_CONTOUR is read once per process: each case runs in a process of its own.
TEST(SubpixelSwitch, DumpAppendsOneBlockPerRefinedEdge) {
  TL_TEST_IN_OWN_PROCESS();
  const std::string path = testing::TempDir() + "subpixel-dump.txt";
  ::setenv("SCRIVET_DUMP_CONTOUR", path.c_str(), 1);
  Step s(0.25f);
  std::vector<gradient::RegionFill> fills = {gradient::RegionFill::flat({1, 0, 0}), gradient::RegionFill::flat({0, 0, 1})};
  for (int run = 0; run < 2; ++run) {
    planar::PlanarMap m = planar::build_map(s.labels, 8, 6, 2);
    planar::refine_subpixel(m, s.rgb, fills, 1.0 / 255.0, false, AlphaInput{});
  }
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 16u);  // the one inner edge of 7 points, twice
  EXPECT_EQ(lines[0], "# edge 7 closed false");
  EXPECT_EQ(lines[8], "# edge 7 closed false");
  EXPECT_TRUE(lines[2].starts_with("3.750000 0.500000 ")) << lines[2];
}
