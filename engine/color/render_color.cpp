/*
 * Converts colours for the renderer's composite and plate views and reworks finished pixels.
 * Paints and packed colours go through `color_to_cmyk_cached`, which looks in the calling thread's
 * memo before converting under the process-wide state. `recombine_separations` goes the other way:
 * it reads ink amounts back from the two plate renders and looks them up in the CMYK-to-XYZ table,
 * which is shared between threads behind a mutex. `proof_rendered_pixels` applies a proof table in
 * place, and `ink_view_color` works out a single colour for a chosen set of inks.
 */
#include "engine/color/render_color.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "common/hash.hpp"
#include "common/locks.hpp"
#include "engine/color/ops.hpp"

namespace tindrel_color {

namespace {
float clamp01(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 1.0f);
}
float quantise(float v) { return std::round(clamp01(v) * 255.0f) * 0.003921569f; }
std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(std::round(clamp01(v) * 255.0f)); }
// Callers deal with plate 0 beforehand; here it would come out as the C, M, Y plates.
Rgb3 plate_of(PlateMode plate, const Cmyk4& k) {
  if (plate == 2) return {1 - k[3], 1 - k[3], 1 - k[3]};
  return {1 - k[0], 1 - k[1], 1 - k[2]};
}
}  // namespace

std::size_t CmykMemo::KeyHash::operator()(const Key& k) const {
  tl::hash::Fnv1a64 h{tl::hash::kFnvShortBasis};
  for (std::uint32_t v : {k.tag, k.c0, k.c1, k.c2}) h.add(v);
  return static_cast<std::size_t>(h.h);
}

// Drops everything when the state handle differs, since stored values hold for one state only.
// Handles are compared, not settings, so an equal but newly made state also empties the memo. The
// size test comes before the lookup, so a full memo is cleared even if the colour was in it.
Cmyk4 CmykMemo::get(const cms::StateRef& state, const Color& color, const std::function<Cmyk4()>& convert) {
  if (state_ != state || map_.size() >= 4096) {
    map_.clear();
    state_ = state;
  }
  // The tag separates Lab from all other models, and only three components enter the key. Cmyk and
  // Gray colours must therefore not be passed in; `color_to_cmyk_cached` returns them earlier.
  // Components are compared by bits, so 0 and -0 are separate entries.
  Key key{color.model == ColorModel::Lab ? 1u : 0u, std::bit_cast<std::uint32_t>(color.c[0]),
          std::bit_cast<std::uint32_t>(color.c[1]), std::bit_cast<std::uint32_t>(color.c[2])};
  if (auto it = map_.find(key); it != map_.end()) return it->second;
  Cmyk4 v = convert();
  map_.emplace(key, v);
  return v;
}

Cmyk4 color_to_cmyk_cached(const Color& color) {
  const auto& v = color.c;
  if (color.model == ColorModel::Cmyk) return {v[0], v[1], v[2], v[3]};
  // Grey goes to black ink alone, its component taken directly as the ink amount.
  if (color.model == ColorModel::Gray) return {0, 0, 0, v[0]};
  auto state = cms::current();
  return tindrel_render::ink::cmyk_memo().get(
      state, color, [&] { return cms::color_to_cmyk(*state, color, state->settings.intent); });
}

std::array<float, 4> paint_rgba_for_render(PlateMode plate, const Color& color, float opacity) {
  Rgb3 rgb = tindrel_render::plate_rgb(plate, color);
  return {quantise(rgb[0]), quantise(rgb[1]), quantise(rgb[2]), quantise(opacity)};
}

// Reads the three low bytes as sRGB and goes through Lab, so the conversion shares the memo with
// Lab paints. Alpha is carried over untouched and plays no part in the colour.
std::uint32_t rgba8_transform(PlateMode plate, std::uint32_t rgba) {
  if (plate == 0) return rgba;
  Lab3 lab = srgb_to_lab(static_cast<float>(rgba & 0xFF) / 255.0f, static_cast<float>((rgba >> 8) & 0xFF) / 255.0f,
                         static_cast<float>((rgba >> 16) & 0xFF) / 255.0f);
  Rgb3 p = plate_of(plate, color_to_cmyk_cached(Color::lab(lab[0], lab[1], lab[2])));
  return static_cast<std::uint32_t>(byte_of(p[0])) | (static_cast<std::uint32_t>(byte_of(p[1])) << 8) |
         (static_cast<std::uint32_t>(byte_of(p[2])) << 16) | (rgba & 0xFF000000u);
}

}  // namespace tindrel_color

namespace tindrel_render {

tindrel_color::Rgb3 plate_rgb(tindrel_color::PlateMode plate, const tindrel_color::Color& color) {
  if (plate == 0) return tindrel_color::color_to_rgb(color);
  return tindrel_color::plate_of(plate, tindrel_color::color_to_cmyk_cached(color));
}

namespace ink {
tindrel_color::CmykMemo& cmyk_memo() {
  // One memo per thread, so `get` needs no lock; the reference must not be handed to another
  // thread.
  thread_local tindrel_color::CmykMemo memo;
  return memo;
}
}  // namespace ink

}  // namespace tindrel_render

namespace tindrel_color::cms {

namespace {
std::atomic<std::uint64_t> table_generations{0};

struct XyzCache {
  StateRef state;
  XyzTable table;
};
tl::Mutex<XyzCache>& xyz_cache() {
  static tl::Mutex<XyzCache> cache;
  return cache;
}
}  // namespace

// The first value returned is 1, which leaves the default generation 0 for a table that has not
// been built.
std::uint64_t next_table_generation() { return table_generations.fetch_add(1) + 1; }

XyzTable cmyk_to_xyz_table() {
  auto state = current();
  auto cache = xyz_cache().lock();
  // The lock covers the build too, so threads arriving together wait for one table of 83521
  // conversions. The null test is for the first call, when nothing has been built.
  if (cache->state == state && cache->table.table) return cache->table;
  auto table = std::make_shared<Grid4Table>();
  table->reserve(kGrid4TableSize);
  // Black runs fastest, matching the strides 4913, 289, 17, 1 in `grid4_lookup`.
  for (int c = 0; c <= 16; ++c)
    for (int m = 0; m <= 16; ++m)
      for (int y = 0; y <= 16; ++y)
        for (int k = 0; k <= 16; ++k) {
          Lab3 lab = to_lab_with(*state, {c * 0.0625f, m * 0.0625f, y * 0.0625f, k * 0.0625f});
          Xyz3 xyz = lab_to_xyz_d50(lab[0], lab[1], lab[2]);
          table->push_back({xyz[0], xyz[1], xyz[2], 0.0f});
        }
  cache->state = state;
  cache->table = XyzTable{std::move(table), next_table_generation()};
  return cache->table;
}

// Takes C, M, Y from the first render and K from the second, both with premultiplied RGBA pixels,
// and returns premultiplied sRGB. Alpha comes from the first render. Sizes that differ are cut to
// the shorter, and trailing bytes short of a pixel are dropped.
std::vector<std::uint8_t> recombine_separations(const std::vector<std::uint8_t>& p1, const std::vector<std::uint8_t>& p2,
                                                std::optional<std::uint32_t> paper) {
  XyzTable t = cmyk_to_xyz_table();
  std::array<std::uint8_t, 4> paper_bytes{}, paper1{}, paper2{};
  if (paper) {
    for (int i = 0; i < 4; ++i) paper_bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*paper >> (8 * i));
    Lab3 lab = srgb_to_lab(paper_bytes[0] / 255.0f, paper_bytes[1] / 255.0f, paper_bytes[2] / 255.0f);
    Cmyk4 k = color_to_cmyk_cached(Color::lab(lab[0], lab[1], lab[2]));
    // These are the bytes bare paper would have in each plate. Pixels matching both get the paper
    // colour itself, with no drift from the trip through CMYK and the grid.
    paper1 = {byte_of(1 - k[0]), byte_of(1 - k[1]), byte_of(1 - k[2]), paper_bytes[3]};
    std::uint8_t g = byte_of(1 - k[3]);
    paper2 = {g, g, g, paper_bytes[3]};
  }
  const std::size_t n = std::min(p1.size(), p2.size()) / 4;
  std::vector<std::uint8_t> out(n * 4, 0);
  bool have_prev = false;
  std::array<std::uint8_t, 4> prev_p{}, prev_q{}, prev_out{};
  for (std::size_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 4> P{p1[4 * i], p1[4 * i + 1], p1[4 * i + 2], p1[4 * i + 3]};
    std::array<std::uint8_t, 4> Q{p2[4 * i], p2[4 * i + 1], p2[4 * i + 2], p2[4 * i + 3]};
    std::uint8_t* o = out.data() + 4 * i;
    const std::uint8_t alpha = P[3];
    // The output was filled with zeros, so a fully transparent pixel is already right, and the
    // divisions by alpha below never see 0.
    if (alpha == 0) continue;
    if (have_prev && P == prev_p && Q == prev_q) {
      std::copy(prev_out.begin(), prev_out.end(), o);
      continue;
    }
    if (paper && P == paper1 && Q == paper2) {
      std::copy(paper_bytes.begin(), paper_bytes.end(), o);
      continue;
    }
    float a = static_cast<float>(alpha);
    // Undoes the premultiplication; for example 64 at alpha 128 gives 0.5, which is ink 0.5 after
    // the 1 - r below. The cap covers a channel larger than its alpha.
    float r = std::min(P[0] / a, 1.0f), g = std::min(P[1] / a, 1.0f), b = std::min(P[2] / a, 1.0f);
    float q = 1.0f;
    // Where the black plate is transparent, q stays 1, meaning no black ink.
    if (Q[3] != 0) {
      float v = static_cast<float>(Q[0]) / static_cast<float>(Q[3]);
      if (v < 1.0f) q = v;
    }
    auto xyz = grid4_lookup(*t.table, {clamp01(1 - r), clamp01(1 - g), clamp01(1 - b), clamp01(1 - q)});
    Rgb3 rgb = xyz_d50_to_srgb(xyz[0], xyz[1], xyz[2]);
    std::array<std::uint8_t, 4> res{};
    // Scaling by the alpha byte premultiplies and converts to bytes in one step.
    for (int c = 0; c < 3; ++c)
      res[static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>(std::min(255.0f, std::round(clamp01(rgb[static_cast<std::size_t>(c)]) * a)));
    res[3] = alpha;
    std::copy(res.begin(), res.end(), o);
    have_prev = true;
    prev_p = P;
    prev_q = Q;
    prev_out = res;
  }
  return out;
}

void proof_rendered_pixels(std::vector<std::uint8_t>& px, const RenderColorOptions& options) {
  // With an ink list set, pixels are left as they are, even when proof settings are given.
  if (!options.proof || options.inks) return;
  if (options.proof->mode == ProofMode::Srgb || options.proof->mode == ProofMode::MonitorRgb) return;
  auto table = proof_table(*current(), *options.proof);
  bool have_prev = false;
  std::uint32_t prev_in = 0, prev_out = 0;
  for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
    std::uint32_t alpha = px[i + 3];
    if (alpha == 0) continue;
    std::uint32_t in = px[i] | (px[i + 1] << 8) | (px[i + 2] << 16) | (alpha << 24);
    std::uint32_t res;
    // Runs of equal pixels reuse the last result; the comparison includes alpha because the result
    // is premultiplied.
    if (have_prev && in == prev_in) {
      res = prev_out;
    } else {
      std::uint32_t c[3] = {px[i], px[i + 1], px[i + 2]};
      if (alpha != 255)
        for (auto& x : c) x = std::min((x * 255 + alpha / 2) / alpha, 255u);
      std::uint32_t p = proof_rgba8(*table, c[0] | (c[1] << 8) | (c[2] << 16));
      std::uint32_t y[3] = {p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF};
      if (alpha != 255)
        for (auto& v : y) v = (v * alpha + 127) / 255;
      res = y[0] | (y[1] << 8) | (y[2] << 16) | (alpha << 24);
      have_prev = true;
      prev_in = in;
      prev_out = res;
    }
    px[i] = static_cast<std::uint8_t>(res);
    px[i + 1] = static_cast<std::uint8_t>(res >> 8);
    px[i + 2] = static_cast<std::uint8_t>(res >> 16);
  }
}

Color ink_view_color(const InkDocument& doc, const CmsState& state, const ProofSettings& proof,
                     const std::vector<std::string>& list, const Color& color, const std::optional<SwatchRef>& swatch) {
  Inks inks = doc.paint_inks(state, color, swatch, proof.intent);
  // The amount of an ink other than the four process ones. A registration colour prints on every
  // plate, so it answers any name with its C amount; otherwise only the colour's own spot has one.
  auto other_amount = [&](const std::string& name) -> std::optional<float> {
    if (inks.registration) return inks.c;
    if (inks.spot && *inks.spot == name) return inks.spot_tint;
    return std::nullopt;
  };
  Rgb3 rgb;
  // A single ink is shown as a grey plate, darker with more ink: 0.3 gives 0.7 in all channels. An
  // ink the colour does not use gives white.
  if (list.size() == 1) {
    const std::string& name = list[0];
    float amount = name == "Cyan"      ? inks.c
                   : name == "Magenta" ? inks.m
                   : name == "Yellow"  ? inks.y
                   : name == "Black"   ? inks.k
                                       : other_amount(name).value_or(0.0f);
    float v = 1.0f - amount;
    rgb = {v, v, v};
  } else {
    auto listed = [&](const char* n) { return std::find(list.begin(), list.end(), n) != list.end(); };
    // Process inks left out of the list count as 0, so an empty list shows the proof of no ink at
    // all.
    Cmyk4 cmyk{listed("Cyan") ? inks.c : 0.0f, listed("Magenta") ? inks.m : 0.0f, listed("Yellow") ? inks.y : 0.0f,
               listed("Black") ? inks.k : 0.0f};
    rgb = cmyk_to_srgb_proofed(state, cmyk, proof);
    for (const auto& name : list) {
      if (name == "Cyan" || name == "Magenta" || name == "Yellow" || name == "Black") continue;
      auto o = other_amount(name);
      if (!o || !(*o > 0.0f)) continue;
      auto spot = doc.spot_swatch_color(name);
      if (!spot) continue;
      Rgb3 s = color_to_rgb_with(state, *spot);
      // Each spot multiplies what lies beneath it, so the order of the list does not matter. A
      // tint of 0.5 with a spot channel of 0.2 scales by 1 - 0.5 * 0.8 = 0.6.
      for (int i = 0; i < 3; ++i) rgb[i] *= 1.0f - *o * (1.0f - s[i]);
    }
  }
  Rgb3 out = rgb_output(state, rgb);
  return Color::rgb(out[0], out[1], out[2]);
}

}  // namespace tindrel_color::cms
