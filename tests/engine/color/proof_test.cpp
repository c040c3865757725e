/*
 * Pins the values a soft proof must give, first for single colours and then for the sampled grids
 * used on packed pixels. Colour tests call proof_rgb on the current state. Grid tests fill tables
 * by hand so that a result shows which cell was read. The cache test takes tables from proof_table
 * and compares pointers, then compares keys, so its order of calls matters.
 */
#include "engine/color/proof.hpp"

#include <gtest/gtest.h>

#include "engine/color/profiles.hpp"

using namespace tindrel_color;
using namespace tindrel_color::cms;

namespace {
ProofSettings mode(ProofMode m, std::string name = {}) {
  ProofSettings p;
  p.mode = m;
  p.cmyk = std::move(name);
  return p;
}
}  // namespace

TEST(Proof, FixedModes) {
  auto s = current();
  EXPECT_EQ(proof_rgb(*s, {1.2f, -0.1f, 0.5f}, mode(ProofMode::Srgb)), (Rgb3{1, 0, 0.5f}));
  EXPECT_EQ(proof_rgb(*s, {1.2f, -0.1f, 0.5f}, mode(ProofMode::MonitorRgb)), (Rgb3{1, 0, 0.5f}));
  Rgb3 mac = proof_rgb(*s, {0, 0.5f, 1}, mode(ProofMode::LegacyMacRgb));
  EXPECT_EQ(mac[0], 0.0f);
  // 0.5 to the power 1.8 is about 0.287, which the sRGB curve encodes as about 0.572.
  EXPECT_NEAR(mac[1], 0.572f, 1e-3);
  // This is the float just below 1, so the exact compare also pins the rounding of the encoding.
  EXPECT_EQ(mac[2], 0.99999994f);
  for (auto m : {ProofMode::Protanopia, ProofMode::Deuteranopia}) {
    Rgb3 w = proof_rgb(*s, {1, 1, 1}, mode(m));
    Rgb3 b = proof_rgb(*s, {0, 0, 0}, mode(m));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(w[i], 1.0f, 1e-5);
      EXPECT_NEAR(b[i], 0.0f, 1e-6);
    }
  }
}

TEST(Proof, CmykModes) {
  auto s = current();
  Rgb3 in{0.3f, 0.6f, 0.2f};
  // An unknown profile name falls back to the input clamped to 0..1.
  EXPECT_EQ(proof_rgb(*s, {1.5f, 0.6f, -2}, mode(ProofMode::Cmyk, "No Such CMYK")), (Rgb3{1, 0.6f, 0}));
  Rgb3 dev = proof_rgb(*s, in, mode(ProofMode::Cmyk, "Device CMYK (uncalibrated)"));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(dev[i], in[i], 1e-6);
  Rgb3 soft{0.45f, 0.55f, 0.4f};  // well inside the printing gamut
  Rgb3 work = proof_rgb(*s, soft, mode(ProofMode::WorkingCmyk));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(work[i], soft[i], 0.03f);
  ProofSettings paper = mode(ProofMode::WorkingCmyk);
  paper.simulate_paper = true;
  Rgb3 white = proof_rgb(*s, {1, 1, 1}, paper);
  EXPECT_LT(white[0], 1.0f);
}

TEST(Proof, GridLookups) {
  ProofTable t(kProofTableSize);
  // The stored value is the index, 289 * r + 17 * g + b on 17 points per axis.
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = {static_cast<float>(i), 0, 1};
  EXPECT_EQ(grid3_lookup(t, {1, 1, 1}), (Rgb3{4912, 0, 1}));
  EXPECT_EQ(grid3_lookup(t, {0.0625f, 0.125f, 0.25f}), (Rgb3{289 + 34 + 4, 0, 1}));
  EXPECT_EQ(grid3_lookup(t, {2, -1, 0}), (Rgb3{16 * 289, 0, 1}));
  // Half way between two grid points along blue.
  EXPECT_NEAR(grid3_lookup(t, {0, 0, 0.03125f})[0], 0.5f, 1e-6);

  Grid4Table g(kGrid4TableSize);
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = {static_cast<float>(i), 0, 0, 1};
  EXPECT_EQ(grid4_lookup(g, {1, 0, 0, 0})[0], 16.0f * 4913);
  // The last corner is 17^4 - 1 = 83520.
  EXPECT_EQ(grid4_lookup(g, {1, 1, 1, 1})[0], 83520.0f);
  EXPECT_EQ(grid4_lookup(g, {0, 0, 0, 0}), (std::array<float, 4>{0, 0, 0, 1}));
  // Bytes: index 255 of every channel is the last corner.
  Grid4Table ident(kGrid4TableSize);
  for (int a = 0; a < 17; ++a)
    for (int b = 0; b < 17; ++b)
      for (int c = 0; c < 17; ++c)
        for (int d = 0; d < 17; ++d)
          ident[static_cast<std::size_t>(4913 * a + 289 * b + 17 * c + d)] = {a / 16.0f, b / 16.0f, c / 16.0f, d / 16.0f};
  // 0x80 lands at about 8.03 on the 0..16 axis, so this also checks interpolation between points.
  EXPECT_EQ(transform_rgba8(ident, 0xFF804000u), 0xFF804000u);
}

TEST(Proof, PackedProofDropsAlpha) {
  auto s = current();
  auto t = proof_table(*s, mode(ProofMode::Srgb));
  ASSERT_EQ(t->size(), kProofTableSize);
  EXPECT_EQ(proof_rgba8(*t, 0xFF336699u), 0x00336699u);
  EXPECT_EQ(proof_rgba8(*t, 0x12FFFFFFu), 0x00FFFFFFu);
}

TEST(Proof, TableCacheEvictsFirstIn) {
  auto s = current();
  ProofSettings first = mode(ProofMode::LegacyMacRgb);
  first.intent = RenderingIntent::Saturation;
  // Holding t1 keeps its address taken, so a rebuilt table cannot match it by chance.
  auto t1 = proof_table(*s, first);
  EXPECT_EQ(t1.get(), proof_table(*s, first).get());
  ProofSettings flags[8];
  for (int i = 0; i < 8; ++i) {
    flags[i] = mode(i % 2 ? ProofMode::Protanopia : ProofMode::Deuteranopia);
    // Two modes times four intents give eight distinct settings, enough to push the first one out.
    flags[i].intent = static_cast<RenderingIntent>(i / 2);
    flags[i].simulate_paper = true;
    proof_table(*s, flags[i]);
    if (i == 3) {
      EXPECT_EQ(t1.get(), proof_table(*s, first).get());  // used last, still first in
    }
  }
  EXPECT_NE(t1.get(), proof_table(*s, first).get());
  // Keys tell the proof CMYK name apart.
  EXPECT_NE(proof_key(*s, mode(ProofMode::Cmyk, "a")), proof_key(*s, mode(ProofMode::Cmyk, "b")));
  EXPECT_EQ(proof_key(*s, mode(ProofMode::Srgb)), proof_key(*s, mode(ProofMode::Srgb)));
}
