#pragma once
// The inks of one trace and the colour-candidate palette builder of the composited colour driver.
#include <cstddef>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "tracer/scrivet-trace/color/science.hpp"

namespace scrivet_trace::color {

// Four parallel lists; the ink count is oklab.size(); a missing alpha reads as 1.
// Per ink: its OKLab and sRGB (0..1) colour, its share of the pixels and its opacity.
struct Palette {
  std::vector<Rgb> oklab;
  std::vector<Rgb> srgb;
  std::vector<float> share;
  std::vector<float> alpha;

  std::size_t size() const { return oklab.size(); }
  float alpha_of(std::size_t i) const { return i < alpha.size() ? alpha[i] : 1.0f; }
};

// The picture's noise as the palette search takes it: `sigma` the colour noise, `noise_guard` a factor
// on how far a blend may miss, `same_ink` the CIEDE2000 difference under which a candidate is an ink
// already kept.
struct NoiseParams {
  double sigma = 0;
  double log_scale = 0;  // 0.5 ln(max(width * height, 2))
  float noise_guard = 1;
  float same_ink = 0;
  // Compression artefacts were found: inks that turn out to be blends of later ones are dropped.
  bool smeared = false;
  // The picture's own noise was measured over kNoisy (not raised from a lossy copy's labels).
  bool grain = false;
};

// A populated histogram bin: its pixel count, bin number (oklab_bin) and mean OKLab colour.
struct ColourCandidate {
  std::uint32_t count = 0;
  std::uint32_t bin = 0;
  Rgb centre{};
};

// A candidate's place between two inks (by index), mixed in linear light or in sRGB: `chord` its OKLab
// distance from their mix.
struct BlendChord {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool linear = false;
  float chord = 0;
};

// The first j >= i (and at most `end`) where values[j] is not `run` bit for bit: four places (48 bytes) at
// a time against the colour repeated four times. Called once a run is found, out of line, so that a
// picture without runs keeps its own loop.
[[gnu::noinline]] inline std::size_t run_end_after(std::span<const Rgb> values, std::size_t i, std::size_t end,
                                                   const Rgb& run) {
  std::uint32_t c[3];
  std::memcpy(c, run.data(), 12);
  const auto a = static_cast<int>(c[0]), b = static_cast<int>(c[1]), d = static_cast<int>(c[2]);
  const __m128i p0 = _mm_setr_epi32(a, b, d, a), p1 = _mm_setr_epi32(b, d, a, b), p2 = _mm_setr_epi32(d, a, b, d);
  const char* const base = reinterpret_cast<const char*>(values.data());
  for (; i + 4 <= end; i += 4) {
    const char* at = base + 12 * i;
    const __m128i e0 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), p0);
    const __m128i e1 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), p1);
    const __m128i e2 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32)), p2);
    if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(e0, e1), e2)) != 0xFFFF) break;
  }
  for (; i != end && same_bits(values[i], run); ++i) {
  }
  return i;
}

// For each i of `values`, in parallel blocks: repeat(i) when values[i] is bit for bit values[i - 1]
// within a block (flat art repeats a colour along its rows), else fresh(i). Both must give pixel i the
// value fresh(i) would, so the result does not depend on the blocks.
template <class Fresh, class Repeat>
void for_each_run(std::span<const Rgb> values, Fresh&& fresh, Repeat&& repeat) {
  if (values.empty()) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), 4096),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      fresh(r.begin());
                      for (std::size_t i = r.begin() + 1; i != r.end(); ++i) {
                        if (same_bits(values[i], values[i - 1])) repeat(i);
                        else fresh(i);
                      }
                    });
}

// As for_each_run with value(i) a pure function of values[i]'s bits, put(i, value(i)) for each i: each block
// keeps the values of the last colours it met (a direct-mapped slot per colour), so that a colour met
// again after others is not worked out again (anti-aliased art alternates few colours along its rows).
// A block that has missed 512 times (noise) stops keeping them. A run is read to its end before it is
// put, so put must not write `values`.
template <class T, class Value, class Put>
void for_each_colour(std::span<const Rgb> values, Value&& value, Put&& put) {
  if (values.empty()) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), 4096),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      struct Slot {
                        Rgb key{};
                        bool used = false;
                        T value{};
                      };
                      std::array<Slot, 256> slots{};
                      std::size_t misses = 0;
                      auto look_up = [&](std::size_t i) -> const T& {
                        const Rgb& c = values[i];
                        const std::uint64_t h = std::bit_cast<std::uint32_t>(c[0]) * 0x9E3779B97F4A7C15ull ^
                                                std::bit_cast<std::uint32_t>(c[1]) * 0xC2B2AE3D27D4EB4Full ^
                                                std::bit_cast<std::uint32_t>(c[2]) * 0x165667B19E3779F9ull;
                        Slot& s = slots[h >> 56];
                        if (!s.used || !same_bits(s.key, c)) {
                          s = {c, true, value(i)};
                          ++misses;
                        }
                        return s.value;
                      };
                      T last = look_up(r.begin());
                      put(r.begin(), last);
                      // The rest of a run found at i: `last` put over it, i left past it.
                      auto put_run = [&](std::size_t& i, const Rgb& run) {
                        const std::size_t e = run_end_after(values, i + 1, r.end(), run);
                        for (; i != e; ++i) put(i, last);
                      };
                      // While the memo is kept, `run` holds values[i - 1]'s bits (a copy the writes cannot
                      // reach), and a run of one colour is put without the miss count's test.
                      Rgb run = values[r.begin()];
                      std::size_t i = r.begin() + 1;
                      if (i != r.end() && same_bits(values[i], run)) put_run(i, run);
                      while (i != r.end() && misses < 512) {
                        run = values[i];
                        last = look_up(i);
                        put(i, last);
                        if (++i != r.end() && same_bits(values[i], run)) put_run(i, run);
                      }
                      for (; i != r.end(); ++i) {
                        if (!same_bits(values[i], values[i - 1])) last = value(i);
                        put(i, last);
                      }
                    });
}

// The OKLab distance of `c` (OKLab) to the mix of `a` and `b` (sRGB, mixed there as renderers blend) where
// it lies a tenth of the way or more from each and has a lightness between theirs; infinity elsewhere.
float mix_distance(const Rgb& c, const Rgb& a, const Rgb& b);
// 0.5 ln(max(width × height, 2)).
double log_scale_for(std::size_t width, std::size_t height);
// Every k-th pixel: 1 up to 65536 pixels (or width 0), else the smallest k >= ceil(n / 65536) coprime to width.
std::uint64_t sampling_stride(std::uint64_t n, std::uint64_t width);
// Populated bins of the OKLab histogram, most populous first, then by bin.
std::vector<ColourCandidate> colour_candidates(std::span<const Rgb> oklab);

// The palette of the first `n` pixels (sRGB 0..1) of a width × height picture: at most `colors` inks
// (`merge` the OKLab merge distance: colours nearer than it count as one).
Palette palette_from_candidates(std::span<const Rgb> pixels, std::size_t n, std::size_t width, std::size_t height,
                                float merge, std::uint64_t colors, const NoiseParams& noise);
// The OKLab colour of each pixel.
std::vector<Rgb> oklab_plane(std::span<const Rgb> pixels);
// The same, converted in the pixels' own buffer.
std::vector<Rgb> oklab_plane_in_place(std::vector<Rgb>&& pixels);
// colour_candidates of an OKLab plane with each pixel's bin, kept for another palette of the same plane.
struct OklabHistogram {
  std::vector<ColourCandidate> candidates;
  std::vector<std::uint16_t> bins;
};
OklabHistogram oklab_histogram(std::span<const Rgb> oklab);
// palette_from_candidates on the first lab.size() pixels, given as their oklab_plane; `histogram`, when
// given, is oklab_histogram(lab).
Palette palette_from_oklab(std::span<const Rgb> lab, std::size_t width, std::size_t height, float merge,
                           std::uint64_t colors, const NoiseParams& noise, const OklabHistogram* histogram = nullptr);

// Splits inks whose pixels sit at two or more distinct opacities; returns the number of inks added.
std::uint64_t split_alpha_modes(std::span<std::uint16_t> labels, std::size_t label_len, Palette& palette,
                                std::span<const float> alpha, std::size_t alpha_len);

// The fast tracer's form: every run of alpha values (cut where neighbours differ by more than 0.15)
// is a level, its value the run's mean; no tightness or share test. Labels stay valid indices.
void split_opacity_levels(std::span<std::uint16_t> labels, Palette& palette, std::span<const float> alpha);

}  // namespace scrivet_trace::color
