/*
 * Shows how an sRGB colour would look under a proof setting, and makes that fast enough for pixels
 * by sampling it on a grid. `proof_rgb` is the exact conversion; `proof_table` runs it at 17
 * points per channel and keeps the result under `proof_key`; `grid3_lookup` and `proof_rgba8` then
 * interpolate in that table. `grid4_lookup` does the same for tables with four inputs and four
 * outputs. The order in which a table is filled must match the strides used to read it.
 */
#include "engine/color/proof.hpp"

#include <algorithm>
#include <cmath>

#include "common/locks.hpp"
#include "common/numbers.hpp"
#include "engine/color/ops.hpp"

namespace tindrel_color::cms {

namespace {

// NaN is tested first because std::clamp would pass it through, and converting it to an integer
// index later is undefined.
float clamp01(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 1.0f);
}

// Applies the matrix to linear light, then encodes again. The clamp is needed because some
// coefficients are negative: pure blue under `kProtanopia` gives red -0.204868, which becomes 0.
Rgb3 dichromat(const Rgb3& c, const float m[3][3]) {
  float lin[3] = {srgb_decode(c[0]), srgb_decode(c[1]), srgb_decode(c[2])};
  Rgb3 out{};
  for (int i = 0; i < 3; ++i)
    out[i] = srgb_encode(clamp01(m[i][0] * lin[0] + m[i][1] * lin[1] + m[i][2] * lin[2]));
  return out;
}

// Each row sums to 1 within rounding, here and in the next matrix, so greys stay grey.
constexpr float kProtanopia[3][3] = {{0.152286f, 1.052583f, -0.204868f},
                                     {0.114503f, 0.786281f, 0.099216f},
                                     {-0.003882f, -0.048116f, 1.051998f}};
constexpr float kDeuteranopia[3][3] = {{0.367322f, 0.860646f, -0.227968f},
                                       {0.280085f, 0.672501f, 0.047413f},
                                       {-0.011820f, 0.042940f, 0.968881f}};

}  // namespace

Rgb3 proof_rgb(const CmsState& state, const Rgb3& srgb, const ProofSettings& proof) {
  Rgb3 c{clamp01(srgb[0]), clamp01(srgb[1]), clamp01(srgb[2])};
  switch (proof.mode) {
    case ProofMode::WorkingCmyk: {
      Cmyk4 k = rgb_to_cmyk_by_model(state.cmyk, c, proof.intent, state.settings.bpc);
      return cmyk_to_srgb_with(state, k, proof.simulate_paper);
    }
    case ProofMode::Cmyk: {
      auto model = cmyk_model_by_name(proof.cmyk);
      // An unknown profile name shows the colour unproofed instead of failing.
      if (!model) return c;
      Cmyk4 k = rgb_to_cmyk_by_model(*model, c, proof.intent, state.settings.bpc);
      return cmyk_to_srgb_by_model(*model, k, proof.simulate_paper);
    }
    case ProofMode::LegacyMacRgb: {
      Rgb3 out{};
      // Decodes with a plain 1.8 power and encodes for sRGB, which lightens midtones: 0.5 becomes
      // about 0.287 linear, then about 0.57 on the standard sRGB curve.
      for (int i = 0; i < 3; ++i) out[i] = srgb_encode(std::pow(c[i], 1.8f));
      return out;
    }
    case ProofMode::Srgb:
    case ProofMode::MonitorRgb: return c;
    case ProofMode::Protanopia: return dichromat(c, kProtanopia);
    case ProofMode::Deuteranopia: return dichromat(c, kDeuteranopia);
  }
  return c;
}

std::string proof_key(const CmsState& state, const ProofSettings& proof) {
  // Names carry their length so that no text inside a name can fake a separator.
  auto text = [](const std::string& s) { return tl::num::integer(static_cast<std::uint64_t>(s.size())) + ":" + s; };
  // The key is made of settings, not of the state's address, so separate states with equal
  // settings share a table. Any new setting that changes what `proof_rgb` returns must be added
  // here, or stale tables will be served.
  const auto& s = state.settings;
  std::string key = text(s.rgb) + "," + text(s.cmyk) + "," + tl::num::integer(static_cast<std::int64_t>(s.intent)) +
                    "," + (s.bpc ? "1" : "0");
  key += "|" + tl::num::integer(static_cast<std::int64_t>(proof.mode));
  // The profile name counts in this mode only; elsewhere a different `proof.cmyk` still finds the
  // same table.
  if (proof.mode == ProofMode::Cmyk) key += "," + text(proof.cmyk);
  key += "|" + tl::num::integer(static_cast<std::int64_t>(proof.intent));
  key += std::string("|") + (proof.simulate_paper ? "1" : "0");
  return key;
}

namespace {
using TableList = std::vector<std::pair<std::string, std::shared_ptr<const ProofTable>>>;
tl::Mutex<TableList>& table_cache() {
  static tl::Mutex<TableList> cache;
  return cache;
}
}  // namespace

std::shared_ptr<const ProofTable> proof_table(const CmsState& state, const ProofSettings& proof) {
  std::string key = proof_key(state, proof);
  // Held through the build as well, so threads wanting the same table wait for one build instead
  // of each making 4913 conversions.
  auto list = table_cache().lock();
  for (const auto& [k, t] : *list)
    if (k == key) return t;
  auto table = std::make_shared<ProofTable>();
  table->reserve(kProofTableSize);
  // Blue runs fastest, which puts r, g, b at 289 r + 17 g + b as `grid3_lookup` expects. The step
  // 0.0625 is 1/16, exact in a float.
  for (int r = 0; r <= 16; ++r)
    for (int g = 0; g <= 16; ++g)
      for (int b = 0; b <= 16; ++b)
        table->push_back(proof_rgb(state,
                                   {static_cast<float>(r) * 0.0625f, static_cast<float>(g) * 0.0625f,
                                    static_cast<float>(b) * 0.0625f},
                                   proof));
  // At most 8 tables are kept, and the one added first goes, however recently it was used. Callers
  // still holding it keep it alive through their pointer.
  if (list->size() >= 8) list->erase(list->begin());
  std::shared_ptr<const ProofTable> shared = std::move(table);
  list->emplace_back(std::move(key), shared);
  return shared;
}

Rgb3 grid3_lookup(const ProofTable& table, const Rgb3& v) {
  int idx[3];
  float frac[3];
  for (int i = 0; i < 3; ++i) {
    // For example 0.53125 becomes 8.5: cell 8, fraction 0.5. An input of 1 gives cell 16 with
    // fraction 0.
    float x = clamp01(v[i]) * 16.0f;
    float fl = std::floor(x);
    idx[i] = static_cast<int>(fl);
    frac[i] = x - fl;
  }
  Rgb3 out{0.0f, 0.0f, 0.0f};
  for (int corner = 0; corner < 8; ++corner) {
    float w = 1.0f;
    std::size_t at = 0;
    const std::size_t stride[3] = {289, 17, 1};
    for (int i = 0; i < 3; ++i) {
      // The first channel takes the highest bit: corner 5 (binary 101) is the upper neighbour in r
      // and b and the lower one in g.
      int d = (corner >> (2 - i)) & 1;
      w *= d ? frac[i] : 1.0f - frac[i];
      at += static_cast<std::size_t>(idx[i] + d) * stride[i];
    }
    // More than a shortcut: at an input of 1 the upper neighbour would be point 17, outside the
    // grid. Its weight is exactly 0, so it is skipped before the table is read.
    if (w == 0.0f) continue;
    const auto& e = table.at(at);
    for (int i = 0; i < 3; ++i) out[i] += w * e[i];
  }
  return out;
}

std::uint32_t proof_rgba8(const ProofTable& table, std::uint32_t rgba) {
  Rgb3 in{static_cast<float>(rgba & 0xFF) / 255.0f, static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
          static_cast<float>((rgba >> 16) & 0xFF) / 255.0f};
  Rgb3 out = grid3_lookup(table, in);
  return static_cast<std::uint32_t>(unit_to_byte(out[0])) | (static_cast<std::uint32_t>(unit_to_byte(out[1])) << 8) |
         (static_cast<std::uint32_t>(unit_to_byte(out[2])) << 16);
}

std::array<float, 4> grid4_lookup(const Grid4Table& table, const std::array<float, 4>& v) {
  int idx[4];
  float frac[4];
  for (int i = 0; i < 4; ++i) {
    float x = v[i];
    if (std::isnan(x) || x < 0.0f) x = 0.0f;
    else if (x > 1.0f) x = 16.0f;
    else x *= 16.0f;
    // Capped at 15, unlike the three-channel lookup: an input of 1 becomes cell 15 with fraction
    // 1, so point 16 takes the full weight and no index passes the grid's end.
    int fl = std::min(static_cast<int>(std::floor(x)), 15);
    idx[i] = fl;
    frac[i] = x - static_cast<float>(fl);
  }
  std::array<float, 4> out{0.0f, 0.0f, 0.0f, 0.0f};
  const std::size_t stride[4] = {4913, 289, 17, 1};
  for (int corner = 0; corner < 16; ++corner) {
    float w = 1.0f;
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      int d = (corner >> (3 - i)) & 1;
      w *= d ? frac[i] : 1.0f - frac[i];
      at += static_cast<std::size_t>(idx[i] + d) * stride[i];
    }
    if (!(w > 0.0f)) continue;
    const auto& e = table.at(at);
    for (int i = 0; i < 4; ++i) out[i] += w * e[i];
  }
  return out;
}

// Byte i feeds input i and receives output i, so the top byte is transformed like the others and
// not kept as alpha.
std::uint32_t transform_rgba8(const Grid4Table& table, std::uint32_t value) {
  std::array<float, 4> in{};
  for (int i = 0; i < 4; ++i) in[i] = static_cast<float>((value >> (8 * i)) & 0xFF) / 255.0f;
  auto out = grid4_lookup(table, in);
  std::uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= static_cast<std::uint32_t>(unit_to_byte(out[i])) << (8 * i);
  return r;
}

}  // namespace tindrel_color::cms
