#include "engine/color/generic.hpp"
#include "engine/color/solve_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

using namespace tindrel_color;
using namespace tindrel_color::cms::generic;

namespace {
void expect_lab(const Lab3& got, const Lab3& want, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}
}  // namespace

TEST(GenericModel, ForwardModelMatchesReferencePoints) {
  auto m = model();
  EXPECT_EQ(m.get(), model().get());
  expect_lab(cmyk_to_lab(*m, 0, 0, 0, 0), {100, 0, 0}, 1e-4f);
  expect_lab(cmyk_to_lab(*m, 0, 0, 0, 1), {21.25f, 0.70f, -0.33f}, 0.05f);
  expect_lab(cmyk_to_lab(*m, 1, 0, 0, 0), {59.56f, -39.07f, -55.68f}, 0.05f);
  expect_lab(cmyk_to_lab(*m, 0, 0, 0, 0.5f), {61.98f, 0.12f, -0.05f}, 0.05f);
  expect_lab(cmyk_to_lab(*m, 1, 1, 1, 1), {6.73f, 0.53f, -0.31f}, 0.05f);
}

TEST(GenericModel, PaperAndBlackPoint) {
  auto m = model();
  EXPECT_NEAR(m->paper()[0], 0.79743f, 1e-4);
  EXPECT_NEAR(m->paper()[1], 0.82967f, 1e-4);
  EXPECT_NEAR(m->paper()[2], 0.65769f, 1e-4);
  EXPECT_NEAR(m->black_point()[0], 0.00974f, 2e-5);
  EXPECT_NEAR(m->black_point()[1], 0.00964f, 2e-5);
  EXPECT_NEAR(m->black_point()[2], 0.00767f, 2e-5);
}

TEST(GenericModel, SeparationOfPaperAndInkLimit) {
  auto m = model();
  EXPECT_EQ(lab_to_cmyk(*m, {100, 0, 0}), (Cmyk4{0, 0, 0, 0}));
  EXPECT_EQ(lab_to_cmyk(*m, {99.99f, 0.009f, -0.009f}), (Cmyk4{0, 0, 0, 0}));
  const float nan = std::nanf("");
  for (Lab3 lab : {Lab3{0, 0, 0}, Lab3{10, 5, -5}, Lab3{30, 60, 40}, Lab3{50, -40, 20}, Lab3{75, 10, 80},
                   Lab3{nan, 0, 0}, Lab3{50, nan, nan}}) {
    Cmyk4 k = lab_to_cmyk(*m, lab);
    EXPECT_LE(k[0] + k[1] + k[2] + k[3], 3.0f + 1e-4f);
    for (float v : k) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
}

TEST(GenericModel, SeparationInvertsInGamutColours) {
  auto m = model();
  for (Cmyk4 ink : {Cmyk4{0.3f, 0.2f, 0.1f, 0}, Cmyk4{0.6f, 0.1f, 0.5f, 0}, Cmyk4{0.05f, 0.7f, 0.6f, 0}}) {
    Lab3 lab = cmyk_to_lab(*m, ink[0], ink[1], ink[2], ink[3]);
    Cmyk4 sep = lab_to_cmyk(*m, lab);
    Lab3 back = cmyk_to_lab(*m, sep[0], sep[1], sep[2], sep[3]);
    expect_lab(back, lab, 0.5f);
  }
}

// The damped solve from 1 - sRGB stops at a squared Lab distance of 1e-4 and, out of gamut, where
// its damping gives up: the inks it reaches, in gamut, at black and beyond the gamut's corners.
TEST(GenericModel, SeparationIsTheDampedSolveFromOneMinusSrgb) {
  auto m = model();
  struct Row {
    Lab3 lab;
    Cmyk4 want;
  };
  for (const Row& r : {Row{{70, -20, 40}, {0.456253946f, 0.0849963054f, 0.762529314f, 0}},
                       Row{{0, -128, 112}, {1, 0, 1, 1}},
                       Row{{5, 32, -32}, {0.532492697f, 1, 0, 0.826540172f}},
                       Row{{50, 0, 0}, {0.408622205f, 0.277782053f, 0.315967232f, 0.302249759f}},
                       Row{{0, 0, 0}, {0.666666687f, 0.666666687f, 0.666666687f, 1}}}) {
    const Cmyk4 got = lab_to_cmyk(*m, r.lab);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(got[i], r.want[i], 2e-7f) << r.lab[0] << " " << r.lab[1] << " " << r.lab[2] << " ink " << i;
  }
}

TEST(GenericModel, GamutMappingByIntent) {
  auto m = model();
  Lab3 green{60, -100, 60};
  EXPECT_EQ(gamut_map(*m, green, 1, false), green);
  Lab3 p = gamut_map(*m, green, 0, false);
  float hp = std::atan2(p[2], p[1]) * 57.29578f;
  EXPECT_LT(std::hypot(p[1], p[2]), 0.995f * std::max(max_chroma(*m, p[0], hp), 1.0f) + 1e-3f);
  Lab3 s = gamut_map(*m, green, 2, false);
  float hs = std::atan2(s[2], s[1]) * 57.29578f;
  EXPECT_LE(std::hypot(s[1], s[2]), 0.995f * max_chroma(*m, s[0], hs) + 1e-3f);
  // Black point compensation lifts black to the model's black.
  Lab3 b = gamut_map(*m, {0, 0, 0}, 1, true);
  EXPECT_NEAR(b[0], 116.0f * std::cbrt(m->black_point()[1]) - 16.0f, 1e-3);
  // Absolute colorimetric makes the D50 white relative to paper.
  Lab3 a = gamut_map(*m, {100, 0, 0}, 3, false);
  EXPECT_GT(a[0], 100.0f);
}

TEST(GenericModel, HueWrapsBetweenLastAndFirstColumn) {
  auto m = model();
  const auto& t = m->gamut();
  float c71 = t.chroma_table[25][71], c0 = t.chroma_table[25][0];
  float want = c71 + (c0 - c71) * ((359.9f / 5.0f) - 71.0f);
  EXPECT_NEAR(max_chroma(*m, 50.0f, 359.9f), want, 1e-3);
  EXPECT_NEAR(max_chroma(*m, 50.0f, -0.1f), max_chroma(*m, 50.0f, 359.9f), 1e-3);
  EXPECT_EQ(cms::inverted_channels(0.2f, 1.5f, -1, 0.5f), (Cmyk4{0.8f, 0, 1, 0.5f}));
}

namespace {
float lab_distance(const Lab3& a, const Lab3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
}  // namespace

// In gamut, the solve lands on the target from far starts, bounds included: within the Lab
// distance 0.01 at which it stops (squared 1e-4).
TEST(GenericModel, SolveReachesInGamutTargets) {
  auto m = model();
  struct Case {
    std::array<float, 3> inks;
    float k;
    std::array<float, 3> start;
  };
  for (const Case& c : {Case{{0.3f, 0.2f, 0.1f}, 0.0f, {1, 1, 1}}, Case{{0.0f, 0.7f, 1.0f}, 0.0f, {0.5f, 0, 0}},
                        Case{{0.9f, 0.05f, 0.6f}, 0.4f, {0, 1, 0}}, Case{{1.0f, 1.0f, 0.0f}, 0.0f, {0, 0, 0}},
                        Case{{0.25f, 0.5f, 0.75f}, 0.9f, {0.5f, 0.5f, 0.5f}}}) {
    const Lab3 target = cmyk_to_lab(*m, c.inks[0], c.inks[1], c.inks[2], c.k);
    const auto got = solve_cmy(*m, target, c.k, c.start);
    EXPECT_LT(lab_distance(cmyk_to_lab(*m, got[0], got[1], got[2], c.k), target), 1e-2f)
        << c.inks[0] << " " << c.inks[1] << " " << c.inks[2] << " k " << c.k;
  }
}

// Out of gamut, the solve ends no farther from the target than the best of an exhaustive 1/32 grid
// of inks (the grid is the oracle; the solve may land between its points), give or take 0.05 %:
// the damped solve stops where its damping gives up.
TEST(GenericModel, SolveOutOfGamutIsNoWorseThanExhaustiveSearch) {
  auto m = model();
  for (Lab3 target : {Lab3{60, -100, 60}, Lab3{59.06f, 86.69f, -62.45f}, Lab3{25.64f, 37.98f, -75.83f},
                      Lab3{95, 0, 80}, Lab3{5, 0, 0}}) {
    for (float k : {0.0f, 0.5f}) {
      float best = 1e9f;
      for (int c = 0; c <= 32; ++c)
        for (int mg = 0; mg <= 32; ++mg)
          for (int y = 0; y <= 32; ++y)
            best = std::min(best, lab_distance(cmyk_to_lab(*m, c / 32.0f, mg / 32.0f, y / 32.0f, k), target));
      const Rgb3 rgb = lab_to_srgb(target[0], target[1], target[2]);
      const auto got = solve_cmy(*m, target, k, {1 - rgb[0], 1 - rgb[1], 1 - rgb[2]});
      for (float v : got) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
      }
      EXPECT_LE(lab_distance(cmyk_to_lab(*m, got[0], got[1], got[2], k), target), best * 1.0005f + 1e-3f)
          << target[0] << " " << target[1] << " " << target[2] << " k " << k;
    }
  }
}

// The lane solve is bit for bit the one-colour solve, in both instruction-set twins, on colours
// that take every road of the solve: gamut corners, neutrals, near-black, out of gamut (bounds
// held, descent steps), under each intent's gamut mapping, at several blacks and starts; batches
// of every length up to past the lane count, so slots refill and idle slots run.
TEST(GenericModel, LaneSolveIsBitIdenticalToTheOneColourSolve) {
  auto m = model();
  std::vector<Lab3> raw;
  for (int r = 0; r <= 255; r += 255)
    for (int g = 0; g <= 255; g += 255)
      for (int b = 0; b <= 255; b += 255) raw.push_back(srgb_to_lab(r / 255.0f, g / 255.0f, b / 255.0f));
  for (float v : {0.0f, 1.0f / 255, 2.0f / 255, 5.0f / 255, 0.02f, 0.18f, 0.5f, 0.99f, 254.0f / 255})
    raw.push_back(srgb_to_lab(v, v, v));
  for (const Lab3& lab : {Lab3{60, -100, 60}, Lab3{59.06f, 86.69f, -62.45f}, Lab3{25.64f, 37.98f, -75.83f},
                          Lab3{95, 0, 80}, Lab3{5, 0, 0}, Lab3{0, 0, 0}, Lab3{1, 3, -3}, Lab3{100, 0, 0},
                          Lab3{99.995f, 0.005f, 0}, Lab3{50, 127, 127}, Lab3{30, -128, -128}, Lab3{88, -60, 90}})
    raw.push_back(lab);
  std::vector<Lab3> labs;
  for (int intent = 0; intent < 4; ++intent)
    for (bool bpc : {false, true})
      for (const Lab3& lab : raw) labs.push_back(gamut_map(*m, lab, intent, bpc));
  std::vector<SolveJob> jobs;
  for (const Lab3& lab : labs) {
    const Rgb3 rgb = lab_to_srgb(lab[0], lab[1], lab[2]);
    for (float k : {0.0f, 0.3f, 0.97f, 1.0f}) {
      jobs.push_back({lab, k, {1 - rgb[0], 1 - rgb[1], 1 - rgb[2]}});
      jobs.push_back({lab, k, {0, 1, 0.5f}});
    }
  }
  for (bool portable : {true, false}) {
    for (std::size_t len : {std::size_t{1}, std::size_t{7}, std::size_t{9}, jobs.size()}) {
      std::vector<std::array<float, 3>> got(len);
      solve_cmy_lanes(*m, std::span(jobs).first(len), got, portable);
      for (std::size_t i = 0; i < len; ++i) {
        const auto want = solve_cmy(*m, jobs[i].target, jobs[i].k, jobs[i].start);
        ASSERT_EQ(std::memcmp(&got[i], &want, sizeof want), 0) << "job " << i << " portable " << portable;
      }
    }
    std::vector<Cmyk4> seps(labs.size());
    lab_to_cmyk_many(*m, labs, seps, portable);
    for (std::size_t i = 0; i < labs.size(); ++i) {
      const Cmyk4 want = lab_to_cmyk(*m, labs[i]);
      ASSERT_EQ(std::memcmp(&seps[i], &want, sizeof want), 0) << "colour " << i << " portable " << portable;
    }
  }
}

// The vector evaluations of the model (eight colours with a black each, four points of one colour,
// each in both instruction-set builds) give `cmyk_to_lab` bit for bit, on a 1/8 grid of inks with
// the solve's difference probes beside it, at several blacks.
TEST(GenericModel, VectorModelEvaluationIsBitIdenticalToCmykToLab) {
  namespace sk = solve_kernel;
  auto m = model();
  const sk::Shared shared{{m->params().dot_gain[0], m->params().dot_gain[1], m->params().dot_gain[2]},
                          {m->paper()[0], m->paper()[1], m->paper()[2]}};
  std::vector<float> levels;
  for (int i = 0; i <= 8; ++i)
    for (float d : {0.0f, 0.001f, -0.001f}) levels.push_back(std::clamp(i / 8.0f + d, 0.0f, 1.0f));
  const bool avx2 = sk::has_avx2();
  std::size_t checked = 0;
  for (float k : {0.0f, 0.3f, 0.97f, 1.0f}) {
    const auto at = solve_model::at_black(*m, k);
    sk::Block block{};
    for (int s = 0; s < sk::kLanes; ++s)
      for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 8; ++i) block.q[ch][i][s] = at.q[ch][i];
    for (float c : levels)
      for (float mg : levels) {
        // Eight yellows at a time through the eight-lane kernels, four through the four-point ones.
        for (std::size_t y0 = 0; y0 < levels.size(); y0 += sk::kLanes) {
          float v4[3][4] = {};
          for (int s = 0; s < sk::kLanes; ++s) {
            const float y = levels[std::min(levels.size() - 1, y0 + static_cast<std::size_t>(s))];
            block.v[0][s] = c, block.v[1][s] = mg, block.v[2][s] = y;
            if (s < 4) v4[0][s] = c, v4[1][s] = mg, v4[2][s] = y;
          }
          for (bool portable : {true, false}) {
            if (!portable && !avx2) continue;
            sk::Block b = block;
            float lab4[3][4];
            if (portable) {
              sk::evaluate_portable(b, shared);
              sk::evaluate4_portable(at, v4, lab4);
            } else {
              sk::evaluate_avx2(b, shared);
              sk::evaluate4_avx2(at, v4, lab4);
            }
            for (int s = 0; s < sk::kLanes; ++s) {
              const Lab3 want = cmyk_to_lab(*m, b.v[0][s], b.v[1][s], b.v[2][s], k);
              const Lab3 got{b.lab[0][s], b.lab[1][s], b.lab[2][s]};
              ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0)
                  << c << " " << mg << " " << b.v[2][s] << " k " << k << " portable " << portable;
              if (s < 4) {
                const Lab3 got4{lab4[0][s], lab4[1][s], lab4[2][s]};
                ASSERT_EQ(std::memcmp(&got4, &want, sizeof want), 0)
                    << c << " " << mg << " " << b.v[2][s] << " k " << k << " portable " << portable << " four";
              }
              ++checked;
            }
          }
        }
      }
  }
  EXPECT_GT(checked, 20000u);
}

// The AVX2 cube root against the one-float cube root on every mantissa at five exponents, one for
// each remainder of the exponent's third (-2 to 2), which is all the vector code chooses between.
TEST(GenericModel, AvxCubeRootMatchesTheOneFloatCubeRootOnEveryMantissa) {
#if defined(__x86_64__)
  namespace sk = solve_kernel;
  if (!sk::has_avx2()) GTEST_SKIP() << "no AVX2 on this machine";
  std::size_t differ = 0;
  for (std::uint32_t biased : {124u, 125u, 126u, 127u, 128u}) {
    for (std::uint32_t mant = 0; mant < (1u << 23); mant += 8) {
      float in[8], out[8];
      for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint32_t b = (biased << 23) | (mant + i);
        std::memcpy(&in[i], &b, sizeof b);
      }
      sk::F8 v, r;
      std::memcpy(&v, in, sizeof v);
      sk::cube_root8_avx2(v, r);
      std::memcpy(out, &r, sizeof r);
      for (int i = 0; i < 8; ++i) {
        const float want = solve_model::cube_root(in[i]);
        if (std::memcmp(&out[i], &want, sizeof want) != 0 && ++differ <= 5)
          ADD_FAILURE() << "cube root of " << in[i] << ": " << out[i] << " not " << want;
      }
    }
  }
  EXPECT_EQ(differ, 0u);
#else
  GTEST_SKIP() << "AVX2 is x86-64 only";
#endif
}
