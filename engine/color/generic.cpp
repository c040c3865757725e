/*
 * Predicts the colour that a CMYK ink mix prints and fits Lab colours into the range those inks
 * can reach. The constructor turns the measured patches into XYZ corner colours with and without
 * black, and forward_xyz blends those corners for a given mix. The gamut tables come from running
 * that prediction over a grid of ink mixes on first use; max_chroma interpolates them, and
 * gamut_map uses both tables to pull colours inside. After construction just these tables change,
 * once, under the once flag, so a const model can be shared.
 */
#include "engine/color/generic.hpp"

#include <algorithm>
#include <cmath>

namespace tindrel_color::cms::generic {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Wraps degrees to 0..360.
float wrap_hue(float h) {
  h = std::fmod(h, 360.0f);
  if (h < 0.0f) h += 360.0f;
  // A tiny negative hue such as -1e-6 plus 360 rounds to exactly 360 in float; folding it to 0
  // keeps the result below 360.
  if (h >= 360.0f) h -= 360.0f;
  return h;
}

int hue_column(float wrapped) {
  // The negated test also sends NaN to column 0, since converting NaN to int is undefined. A hue
  // of 359 gives 71.8, so column 71.
  if (!(wrapped >= 0.0f)) return 0;
  return std::min(static_cast<int>(std::floor(wrapped / 5.0f)), kHueColumns - 1);
}

}  // namespace

GenericCmykModel::GenericCmykModel(GenericCmykParams params) : params_(std::move(params)) {
  for (int i = 0; i < 8; ++i) {
    const auto& p = params_.patches[static_cast<std::size_t>(i)];
    primaries_[static_cast<std::size_t>(i)] = lab_to_xyz_d50(p[0], p[1], p[2]);
  }
  paper_ = primaries_[0];
  Xyz3 black = lab_to_xyz_d50(params_.black[0], params_.black[1], params_.black[2]);
  for (int ch = 0; ch < 3; ++ch) {
    float dk = -std::log10(std::max(black[ch] / paper_[ch], 1e-6f));
    float n = std::max(2.0f * (1.0f - std::exp(-dk / 2.0f)), 1e-6f);
    for (std::size_t i = 0; i < 8; ++i) {
      float di = -std::log10(std::max(primaries_[i][ch] / paper_[ch], 1e-6f));
      // Densities add with saturation: bare paper (di = 0) gives exactly dk, while a darker patch
      // gets less than the plain sum dk + di.
      float first = 2.0f * (1.0f - std::exp(-(dk + di) / 2.0f)) * dk / n;
      // Black ink must not lighten a patch, so the result is at least the patch's own density.
      float dd = (std::isnan(first) || std::isnan(di)) ? first : std::max(first, di);
      primaries_k_[i][ch] = paper_[ch] * std::pow(10.0f, -dd);
    }
  }
  black_point_ = {1.0f, 1.0f, 1.0f};
  bool found = false;
  // Tries three heavy mixes that use up the ink limit and keeps the one with the lowest Y. With a
  // limit of 3, k = 0.8 leaves 2.2 for the other inks, about 0.733 each. This has to follow the
  // loops above, because forward_xyz reads the corners they fill.
  for (float k : {0.8f, 0.9f, 1.0f}) {
    float cmy = std::min(1.0f, std::max(0.0f, params_.ink_limit - k) / 3.0f);
    Xyz3 xyz = forward_xyz(*this, cmy, cmy, cmy, k);
    Xyz3 rel{kD50X * xyz[0] / paper_[0], xyz[1] / paper_[1], kD50Z * xyz[2] / paper_[2]};
    if (rel[1] < 1.0f && (!found || rel[1] < black_point_[1])) {
      black_point_ = rel;
      found = true;
    }
  }
}

const GenericCmykModel::GamutTables& GenericCmykModel::gamut() const {
  std::call_once(gamut_once_, [this] {
    auto t = std::make_unique<GamutTables>();
    std::array<float, kHueColumns> cusp_chroma{};
    cusp_chroma.fill(0.0f);
    t->cusp_lightness.fill(50.0f);
    const float limit = params_.ink_limit + 0.001f;
    for (int ik = 0; ik <= 5; ++ik) {
      float k = static_cast<float>(ik) * 0.2f;
      for (int ic = 0; ic <= 16; ++ic)
        for (int im = 0; im <= 16; ++im)
          for (int iy = 0; iy <= 16; ++iy) {
            float c = static_cast<float>(ic) / 16.0f, m = static_cast<float>(im) / 16.0f,
                  y = static_cast<float>(iy) / 16.0f;
            // The limit carries an allowance of 0.001, so rounding in the sum does not drop mixes
            // that lie exactly on it.
            if (c + m + y + k > limit) continue;
            Lab3 lab = cmyk_to_lab(*this, c, m, y, k);
            float chroma = std::hypot(lab[1], lab[2]);
            float hue = wrap_hue(std::atan2(lab[2], lab[1]) * 57.29578f);
            int row = std::clamp(static_cast<int>(std::round(lab[0] / 2.0f)), 0, kChromaRows - 1);
            int col = hue_column(hue);
            auto& cell = t->chroma_table[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
            cell = std::max(cell, chroma);
            if (chroma > cusp_chroma[static_cast<std::size_t>(col)]) {
              cusp_chroma[static_cast<std::size_t>(col)] = chroma;
              t->cusp_lightness[static_cast<std::size_t>(col)] = lab[0];
            }
          }
    }
    // Widening reads from a copy, so a high value spreads to its direct neighbours and no further.
    // Columns wrap: column 0 borrows from column 71.
    auto raw = t->chroma_table;
    for (int r = 0; r < kChromaRows; ++r)
      for (int c = 0; c < kHueColumns; ++c) {
        const auto& row = raw[static_cast<std::size_t>(r)];
        float v = row[static_cast<std::size_t>(c)];
        v = std::max(v, row[static_cast<std::size_t>((c + kHueColumns - 1) % kHueColumns)]);
        v = std::max(v, row[static_cast<std::size_t>((c + 1) % kHueColumns)]);
        t->chroma_table[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = v;
      }
    auto smoothed = t->chroma_table;
    for (int c = 0; c < kHueColumns; ++c) {
      auto at = [&](int r) { return smoothed[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]; };
      for (int r = 0; r < kChromaRows; ++r) {
        // An empty cell is interpolated between the nearest filled rows on both sides: with 20 in
        // row 10 and 40 in row 14, row 11 gets 25. Without a filled row on both sides it stays 0.
        if (at(r) > 0.0f) continue;
        int below = r - 1, above = r + 1;
        while (below >= 0 && !(at(below) > 0.0f)) --below;
        while (above < kChromaRows && !(at(above) > 0.0f)) ++above;
        float v = 0.0f;
        if (below >= 0 && above < kChromaRows) {
          float f = static_cast<float>(r - below) / static_cast<float>(above - below);
          v = at(below) + (at(above) - at(below)) * f;
        }
        t->chroma_table[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = v;
      }
    }
    gamut_ = std::move(t);
  });
  return *gamut_;
}

std::shared_ptr<const GenericCmykModel> model() {
  static const std::shared_ptr<const GenericCmykModel> instance =
      std::make_shared<const GenericCmykModel>(GenericCmykParams{});
  return instance;
}

Xyz3 forward_xyz(const GenericCmykModel& m, float c, float mg, float y, float k) {
  const auto& g = m.params().dot_gain;
  // Dot gain peaks at half coverage and leaves 0 and 1 alone: 0.5 with a gain of 0.2 becomes 0.7.
  auto gain = [](float v, float dg) {
    v = clamp01(v);
    return clamp01(v + 4.0f * dg * v * (1.0f - v));
  };
  float cc = gain(c, g[0]), mm = gain(mg, g[1]), yy = gain(y, g[2]), kk = gain(k, g[3]);
  // Each weight is the area share of one overprint when the inks overlap at random, and the eight
  // add up to 1. Their order has to match the bit order of the patches.
  float w[8] = {
      (1 - cc) * (1 - mm) * (1 - yy), cc * (1 - mm) * (1 - yy), (1 - cc) * mm * (1 - yy), cc * mm * (1 - yy),
      (1 - cc) * (1 - mm) * yy,       cc * (1 - mm) * yy,       (1 - cc) * mm * yy,       cc * mm * yy,
  };
  Xyz3 out{0.0f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < 8; ++i)
    for (int ch = 0; ch < 3; ++ch)
      out[ch] += w[i] * ((1.0f - kk) * m.primaries()[i][ch] + kk * m.primaries_k()[i][ch]);
  return out;
}

Lab3 cmyk_to_lab(const GenericCmykModel& m, float c, float mg, float y, float k) {
  Xyz3 xyz = forward_xyz(m, c, mg, y, k);
  const auto& p = m.paper();
  return lab_from_relative_xyz(xyz[0] / p[0], xyz[1] / p[1], xyz[2] / p[2]);
}

float max_chroma(const GenericCmykModel& m, float l, float hue_degrees) {
  const auto& t = m.gamut();
  float lc = std::clamp(l, 0.0f, 100.0f);
  if (std::isnan(lc)) lc = 0.0f;
  float r = lc / 2.0f;
  // Lightness 51 gives row 25.5, so rows 25 and 26 count half each; at 100 both rows are 50.
  int r0 = std::min(static_cast<int>(std::floor(r)), kChromaRows - 1);
  int r1 = std::min(r0 + 1, kChromaRows - 1);
  float fr = r - static_cast<float>(r0);
  float h = wrap_hue(hue_degrees);
  if (std::isnan(h)) h = 0.0f;
  h /= 5.0f;
  // Hue 358 lies between columns 71 and 0; the modulo closes the circle.
  int c0 = static_cast<int>(std::floor(h)) % kHueColumns;
  int c1 = (c0 + 1) % kHueColumns;
  float fh = h - std::floor(h);
  auto at = [&](int row, int col) {
    return t.chroma_table[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  };
  float lo = at(r0, c0) + (at(r0, c1) - at(r0, c0)) * fh;
  float hi = at(r1, c0) + (at(r1, c1) - at(r1, c0)) * fh;
  return lo + (hi - lo) * fr;
}

Lab3 gamut_map(const GenericCmykModel& m, const Lab3& in, int intent, bool bpc) {
  const auto& paper = m.paper();
  if (intent == 3) {
    Xyz3 xyz = lab_to_xyz_d50(in[0], in[1], in[2]);
    return lab_from_relative_xyz(xyz[0] / paper[0], xyz[1] / paper[1], xyz[2] / paper[2]);
  }
  if (intent == 1 && !bpc) return in;
  const auto& bk = m.black_point();
  Xyz3 xyz = lab_to_xyz_d50(in[0], in[1], in[2]);
  // Scales XYZ so that zero lands on the black point while the D50 white stays put. Intents 0 and
  // 2 do this whatever bpc says.
  float x = bk[0] + (1.0f - bk[0] / kD50X) * xyz[0];
  float y = bk[1] + (1.0f - bk[1]) * xyz[1];
  float z = bk[2] + (1.0f - bk[2] / kD50Z) * xyz[2];
  Lab3 lab = lab_from_relative_xyz(x / kD50X, y, z / kD50Z);
  if (intent == 1) return lab;

  float l = lab[0];
  float chroma = std::hypot(lab[1], lab[2]);
  // Near neutral there is no stable hue to look up, so the colour passes as it is.
  if (!(chroma > 0.001f)) return lab;
  float hr = std::atan2(lab[2], lab[1]);
  float hd = wrap_hue(hr * 57.29578f);
  float cusp = m.gamut().cusp_lightness[static_cast<std::size_t>(hue_column(hd))];
  if (intent == 2) {
    float bound = max_chroma(m, l, hd);
    // Chroma 80 against a bound of 60 moves the lightness a quarter of the way to the cusp.
    if (chroma > bound) l += (cusp - l) * clamp01((chroma - bound) / std::max(chroma, 1.0f));
    // The bound is looked up again because the lightness may have moved.
    float c2 = std::min(1.1f * chroma, 0.995f * max_chroma(m, l, hd));
    return {l, c2 * std::cos(hr), c2 * std::sin(hr)};
  }
  // Perceptual.
  float bound = std::max(max_chroma(m, l, hd), 1.0f);
  if (chroma > bound) l += (cusp - l) * 0.9f * clamp01((chroma - bound) / chroma);
  float f = std::max(max_chroma(m, l, hd), 1.0f);
  float s = chroma / f;
  // Soft knee: up to 0.75 of the bound, chroma keeps its proportion; above that it levels off
  // towards 1, so s = 1 gives about 0.908. The slope is 1 on both sides of the knee, which avoids
  // a visible edge.
  if (s > 0.75f) s = 0.75f + 0.25f * (1.0f - std::exp(-4.0f * (s - 0.75f)));
  return {l, 0.995f * f * s * std::cos(hr), 0.995f * f * s * std::sin(hr)};
}

}  // namespace tindrel_color::cms::generic

namespace tindrel_color::cms {
Cmyk4 inverted_channels(float r, float g, float b, float x) {
  auto inv = [](float v) { return std::clamp(1.0f - v, 0.0f, 1.0f); };
  return {inv(r), inv(g), inv(b), inv(x)};
}
}  // namespace tindrel_color::cms
