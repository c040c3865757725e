#pragma once
// What the palette search measures with: the distinct colours it reads, their distances to a colour and
// their sides of a chord in vector lanes, the chords between inks, and the sums by key.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"

namespace scrivet_trace::color::palette_kernels {

inline constexpr float kInf = std::numeric_limits<float>::infinity();

// `s` left-aligned in `w` columns (spaces appended), for the debug tables.
inline std::string pad_left(std::string s, std::size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

inline float dot(const Rgb& a, const Rgb& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Rgb sub(const Rgb& a, const Rgb& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// sRGB to linear light and back, channel by channel.
inline Rgb decode(const Rgb& c) { return {srgb_to_linear(c[0]), srgb_to_linear(c[1]), srgb_to_linear(c[2])}; }
inline Rgb encode(const Rgb& c) { return {linear_to_srgb(c[0]), linear_to_srgb(c[1]), linear_to_srgb(c[2])}; }

inline bool same_bits_channel(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Debug output, to stderr.
inline void write_line(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }

// No ink index, and no swatch.
inline constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
inline constexpr std::uint32_t kNoSwatch = std::numeric_limits<std::uint32_t>::max();

// The distinct colours the search reads (the samples and, on a picture, their 3 x 3 neighbourhoods),
// each once: a sample's distance to an ink, its nearest ink so far and its sRGB forms depend on its
// colour alone, so a candidate is measured once per colour instead of once per pixel.
struct Swatches {
  std::vector<std::uint32_t> id;  // per pixel, kNoSwatch where the search never reads it
  std::vector<Rgb> lab;
  std::vector<std::uint16_t> bin;  // each colour's histogram bin
  std::vector<std::uint32_t> weight;  // samples of this colour
  std::vector<std::uint32_t> spread_weight;  // of them, those the spread list takes
  // The colours whose nearest ink is read (the samples and their 4 neighbours), in groups of nearby
  // colours: those with a weight come first in each group.
  std::vector<std::uint32_t> measured;
  struct Group {
    std::size_t begin = 0, mid = 0, end = 0;
    Rgb lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
    float farthest = kInf;  // the largest nearest-ink distance in the group
  };
  std::vector<Group> groups;
  // Made the first time a neighbourhood needs them (`made`): never read before written, so not filled.
  std::unique_ptr<Rgb[]> srgb, linear;
  std::vector<std::uint8_t> made;

  // `bins` holds each pixel's histogram bin.
  Swatches(std::span<const Rgb> pixels, std::span<const std::uint16_t> bins, std::size_t touched)
      : id(scrivet_core::big_vector<std::uint32_t>(pixels.size(), kNoSwatch)) {
    // Slots for twice the colours there can be; a clean picture's few colours start in a small table
    // (its pages are written), which takes the full size once they overrun it.
    full_ = 64;
    while (full_ < 2 * touched) full_ *= 2;
    const std::size_t cap = std::min(full_, 2 * kFirstColours);
    table_.assign(cap, kNoSwatch);
    mask_ = cap - 1;
    half_ = cap / 2;
    pixels_ = pixels;
    pixel_bins_ = bins;
    // Room for every colour there can be, taken once (the pages only as they are written).
    lab.reserve(touched);
    bin.reserve(touched);
    weight.reserve(touched);
    spread_weight.reserve(touched);
  }
  // The colour of pixel i, added when new.
  [[gnu::always_inline]] std::uint32_t of(std::size_t i) {
    if (id[i] != kNoSwatch) return id[i];
    if (last_ != kNoSwatch && same_bits(last_lab_, pixels_[i])) return id[i] = last_;
    return look_up(i);
  }
  // Whether no colour of group g is nearer to c than its nearest ink so far. The distance to the group's
  // box is never more than a member's in f32 either: each rounding step is monotone.
  bool out_of_reach(const Group& g, const Rgb& c) const {
    auto gap = [](float v, float lo, float hi) { return v < lo ? lo - v : (v > hi ? v - hi : 0.0f); };
    const float d0 = gap(c[0], g.lo[0], g.hi[0]), d1 = gap(c[1], g.lo[1], g.hi[1]),
                d2 = gap(c[2], g.lo[2], g.hi[2]);
    return !(g.farthest > __builtin_sqrtf(d0 * d0 + d1 * d1 + d2 * d2));
  }
  // Groups the colours read (`read` per colour, or a weight) once every pixel is in; no colour may be added after.
  void finish(std::span<const std::uint8_t> read) {
    // Groups of 2 x 2 x 2 histogram bins, in group order, each group's colours with a weight first,
    // then by colour: the colours come in order, so one counting pass over the keys sorts them.
    constexpr std::uint32_t kKeys = 2 * 12 * 12 * 12, kUnread = kKeys;
    // No colour is looked up after this: the table's pages go to the buffers below (assigning {} would
    // keep them).
    table_ = std::vector<std::uint32_t>();
    std::vector<std::uint32_t> key(lab.size(), kUnread), first(kKeys + 1, 0);
    for (std::uint32_t u = 0; u < lab.size(); ++u) {
      if (weight[u] == 0 && !read[u]) continue;
      const std::uint32_t b = bin[u];
      const std::uint32_t g = (b / 576 / 2) * 144 + (b / 24 % 24 / 2) * 12 + b % 24 / 2;
      key[u] = 2 * g + (weight[u] == 0 ? 1 : 0);
      ++first[key[u] + 1];
    }
    for (std::uint32_t q = 0; q < kKeys; ++q) first[q + 1] += first[q];
    std::vector<std::uint32_t> keyed(first[kKeys]);
    measured.reserve(keyed.size());
    for (std::uint32_t u = 0; u < lab.size(); ++u)
      if (key[u] != kUnread) keyed[first[key[u]]++] = u;
    for (std::size_t q = 0; q < keyed.size(); ++q) {
      const std::uint32_t u = keyed[q];
      if (q == 0 || key[u] / 2 != key[keyed[q - 1]] / 2) groups.push_back({q, q, q});
      Group& g = groups.back();
      g.end = q + 1;
      if (weight[u] != 0) g.mid = q + 1;
      for (int a = 0; a < 3; ++a) {
        if (lab[u][a] < g.lo[a]) g.lo[a] = lab[u][a];
        if (lab[u][a] > g.hi[a]) g.hi[a] = lab[u][a];
      }
      measured.push_back(u);
    }
    srgb = std::make_unique_for_overwrite<Rgb[]>(lab.size());
    linear = std::make_unique_for_overwrite<Rgb[]>(lab.size());
    made.assign(lab.size(), 0);
  }

 private:
  static constexpr std::size_t kFirstColours = 1024;
  static std::size_t hash(const Rgb& c) {
    const std::uint32_t a = std::bit_cast<std::uint32_t>(c[0]), b = std::bit_cast<std::uint32_t>(c[1]),
                        d = std::bit_cast<std::uint32_t>(c[2]);
    std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ (d * 0x165667B19E3779F9ull);
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
  // The full table (or twice the slots), every colour placed again: an id does not depend on the table.
  [[gnu::noinline]] void grow() {
    const std::size_t cap = std::max(full_, 2 * table_.size());
    table_.assign(cap, kNoSwatch);
    mask_ = cap - 1;
    half_ = cap / 2;
    for (std::uint32_t u = 0; u < lab.size(); ++u) {
      std::size_t slot = hash(lab[u]) & mask_;
      while (table_[slot] != kNoSwatch) slot = (slot + 1) & mask_;
      table_[slot] = u;
    }
  }
  std::uint32_t look_up(std::size_t i) {
    const Rgb& c = pixels_[i];
    std::size_t slot = hash(c) & mask_;
    while (table_[slot] != kNoSwatch) {
      if (same_bits(lab[table_[slot]], c)) {
        last_lab_ = c;
        return id[i] = last_ = table_[slot];
      }
      slot = (slot + 1) & mask_;
    }
    const auto u = static_cast<std::uint32_t>(lab.size());
    table_[slot] = u;
    lab.push_back(c);
    bin.push_back(pixel_bins_[i]);
    weight.push_back(0);
    spread_weight.push_back(0);
    last_lab_ = c;
    if (u >= half_) grow();
    return id[i] = last_ = u;
  }
  std::span<const Rgb> pixels_;
  std::span<const std::uint16_t> pixel_bins_;
  std::vector<std::uint32_t> table_;
  std::size_t mask_ = 0, full_ = 0, half_ = 0;
  std::uint32_t last_ = kNoSwatch;
  Rgb last_lab_{};  // lab[last_]
};

// One chord's sides for colours e0..e1 given as planes: bit `below` where a colour lies before lo along
// the chord, `above` past hi. The arithmetic of dot(sub(c, A), dv) / dd in the same order (no operation
// fused), so each vector width gives the same bits.
struct ChordSpan {
  float a0, a1, a2, v0, v1, v2, dd, lo, hi;
  std::uint32_t below, above;
};
void chord_sides(const float* x0, const float* x1, const float* x2, std::uint32_t* word, std::size_t e0,
                 std::size_t e1, const ChordSpan& s);

// oklab_distance of colours from..to, given as planes, to c: the same operations in the same order.
void distances(const std::array<std::vector<float>, 3>& lab, std::vector<float>& out, std::size_t from,
               std::size_t to, const Rgb& c);

// The bodies of chord_sides and distances both instruction-set twins share, and the AVX2 twins
// (palette_kernels_avx2.cpp; call them only where scrivet_core::cpu::has_avx2() holds).
namespace lanes {

[[gnu::always_inline]] inline void chord_sides_lanes(const float* __restrict x0, const float* __restrict x1,
                                                     const float* __restrict x2, std::uint32_t* __restrict word,
                                                     std::size_t e0, std::size_t e1, const ChordSpan& s) {
  const float a0 = s.a0, a1 = s.a1, a2 = s.a2, v0 = s.v0, v1 = s.v1, v2 = s.v2, dd = s.dd, lo = s.lo, hi = s.hi;
  const std::uint32_t below = s.below, above = s.above;
  for (std::size_t e = e0; e < e1; ++e) {
    const float t = ((x0[e] - a0) * v0 + (x1[e] - a1) * v1 + (x2[e] - a2) * v2) / dd;
    word[e] |= (t < lo ? below : 0u) | (t > hi ? above : 0u);
  }
}

// oklab_distance of colours from..to, given as planes, to c: the same operations in the same order.
[[gnu::always_inline]] inline void distances_lanes(const float* __restrict l0, const float* __restrict l1,
                                                   const float* __restrict l2, float* __restrict out,
                                                   std::size_t from, std::size_t to, const Rgb& c) {
  const float c0 = c[0], c1 = c[1], c2 = c[2];
  for (std::size_t q = from; q < to; ++q) {
    const float d0 = l0[q] - c0, d1 = l1[q] - c1, d2 = l2[q] - c2;
    out[q] = __builtin_sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
  }
}

__attribute__((target("avx2"))) void chord_sides_avx2(const float* x0, const float* x1, const float* x2,
                                                      std::uint32_t* word, std::size_t e0, std::size_t e1,
                                                      const ChordSpan& s);
__attribute__((target("avx2"))) void distances_avx2(const float* l0, const float* l1, const float* l2, float* out,
                                                    std::size_t from, std::size_t to, const Rgb& c);

}  // namespace lanes

// Whether `c` lies past an ink on the ray to it from another, within `reach`: a line's darker core
// beyond its ink from the ground (a black map's #000000 past its #242424), not a colour of its own.
bool past_an_ink(const Rgb& c, std::span<const Rgb> inks, float reach);

// The chords between two inks (neither `skip`; one of them `with` unless that is kAny) that pass within
// `reach` of `centre`, mixed in linear light, then in sRGB.
std::vector<BlendChord> blend_chords(const Rgb& centre, std::span<const Rgb> ink_srgb, std::span<const Rgb> ink_linear,
                                     float reach, std::size_t skip, std::size_t with = kAny);

// ++counts[key[i]] and sums[key[i]] += values[i] for each i < n in order, where key[i] is not `skip`.
// A run of one key is added up in registers: each key's sum takes the same additions in the same order.
template <class Count>
void add_by_key(std::span<const std::uint16_t> key, std::span<const Rgb> values, std::size_t n, std::uint16_t skip,
                std::vector<Count>& counts, std::vector<std::array<double, 3>>& sums) {
  for (std::size_t i = 0; i < n;) {
    const std::uint16_t b = key[i];
    if (b == skip) {
      ++i;
      continue;
    }
    double s0 = sums[b][0], s1 = sums[b][1], s2 = sums[b][2];
    const std::size_t from = i;
    do {
      s0 += values[i][0];
      s1 += values[i][1];
      s2 += values[i][2];
      ++i;
    } while (i < n && key[i] == b);
    sums[b] = {s0, s1, s2};
    counts[b] += static_cast<Count>(i - from);
  }
}

}  // namespace scrivet_trace::color::palette_kernels
