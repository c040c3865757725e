// The palette search's kernels; their AVX2 twins, chosen at run time, are in palette_kernels_avx2.cpp.
#include "tracer/scrivet-trace/color/palette_kernels.hpp"

#include <algorithm>
#include <cstddef>

#include "tracer/scrivet-core/cpu.hpp"

namespace scrivet_trace::color::palette_kernels {

using namespace lanes;

void chord_sides(const float* x0, const float* x1, const float* x2, std::uint32_t* word, std::size_t e0,
                 std::size_t e1, const ChordSpan& s) {
  if (scrivet_core::cpu::has_avx2()) return chord_sides_avx2(x0, x1, x2, word, e0, e1, s);
  chord_sides_lanes(x0, x1, x2, word, e0, e1, s);
}

void distances(const std::array<std::vector<float>, 3>& lab, std::vector<float>& out, std::size_t from,
               std::size_t to, const Rgb& c) {
  if (scrivet_core::cpu::has_avx2()) return distances_avx2(lab[0].data(), lab[1].data(), lab[2].data(), out.data(), from, to, c);
  distances_lanes(lab[0].data(), lab[1].data(), lab[2].data(), out.data(), from, to, c);
}


// Whether `c` lies past an ink on the ray to it from another, within `reach`: a line's darker core
// beyond its ink from the ground (a black map's #000000 past its #242424), not a colour of its own.
bool past_an_ink(const Rgb& c, std::span<const Rgb> inks, float reach) {
  for (std::size_t i = 0; i < inks.size(); ++i)
    for (std::size_t j = 0; j < inks.size(); ++j) {
      if (i == j) continue;
      const Rgb dv = sub(inks[j], inks[i]);
      const float dd = dot(dv, dv);
      if (!(dd > 1e-9f)) continue;
      const Rgb dc = sub(c, inks[i]);
      const float t = dot(dc, dv) / dd;
      if (!(t > 1.0f)) continue;
      const Rgb off = {dc[0] - t * dv[0], dc[1] - t * dv[1], dc[2] - t * dv[2]};
      if (dot(off, off) <= reach * reach) return true;
    }
  return false;
}

std::vector<BlendChord> blend_chords(const Rgb& centre, std::span<const Rgb> ink_srgb, std::span<const Rgb> ink_linear,
                                     float reach, std::size_t skip, std::size_t with) {
  std::vector<BlendChord> chords;
  if (ink_srgb.size() < 2) return chords;
  const Rgb cs = oklab_to_srgb(centre);
  const Rgb cs_linear = decode(cs);
  auto pair = [&](std::size_t i, std::size_t j, bool linear) {
    if (i == skip || j == skip) return;
    const Rgb& A = linear ? ink_linear[i] : ink_srgb[i];
    const Rgb& B = linear ? ink_linear[j] : ink_srgb[j];
    const Rgb& c = linear ? cs_linear : cs;
    const Rgb dv = sub(B, A);
    const float dd = dot(dv, dv);
    if (dd < 1e-9f) return;
    const float t = dot(sub(c, A), dv) / dd;
    if (!(t >= 0.04f && t <= 0.96f)) return;
    Rgb mix{};
    for (int q = 0; q < 3; ++q) mix[q] = std::clamp(A[q] + t * dv[q], 0.0f, 1.0f);
    if (linear) mix = encode(mix);
    const float chord = oklab_distance(centre, srgb_to_oklab(mix));
    if (chord <= reach) chords.push_back({i, j, linear, chord});
  };
  for (int pass = 0; pass < 2; ++pass) {
    const bool linear = pass == 0;
    // With one end given, its pairs alone, in the order of the full scan.
    if (with != kAny) {
      for (std::size_t i = 0; with < ink_srgb.size() && i < ink_srgb.size(); ++i)
        if (i != with) pair(std::min(i, with), std::max(i, with), linear);
      continue;
    }
    for (std::size_t i = 0; i < ink_srgb.size(); ++i)
      for (std::size_t j = i + 1; j < ink_srgb.size(); ++j) pair(i, j, linear);
  }
  return chords;
}

}  // namespace scrivet_trace::color::palette_kernels
