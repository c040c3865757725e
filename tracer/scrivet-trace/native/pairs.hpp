#pragma once
// Colour pairs: a colour with opacity as two OKLab triples (over white, and shifted as if over mid
// grey), so one distance compares colour and opacity at once; and the native palette built on them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "tracer/scrivet-trace/color/palette.hpp"

namespace scrivet_trace::native {

using Rgb = color::Rgb;

struct ColourPair {
  Rgb base{};
  Rgb shifted{};
};
using Six = std::array<float, 6>;

// A pixel composited over white with its alpha.
ColourPair pixel_pair(const Rgb& colour, float alpha);
bool same_pair(const ColourPair& a, const ColourPair& b);
// Whether pixel i > 0 is bit for bit pixel i - 1, colour and alpha.
bool same_pixel(std::span<const Rgb> colour, std::span<const float> alpha, std::size_t i);
// For each i < n, in parallel blocks: repeat(i) when same(i) (item i is bit for bit item i - 1) within a
// block, else fresh(i). Both must give item i what fresh(i) would, so the result does not depend on the
// blocks: flat art repeats a pixel along its rows.
template <class Same, class Fresh, class Repeat>
void for_each_repeat(std::size_t n, std::size_t grain, Same&& same, Fresh&& fresh, Repeat&& repeat) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
    fresh(r.begin());
    for (std::size_t i = r.begin() + 1; i != r.end(); ++i) {
      if (same(i)) repeat(i);
      else fresh(i);
    }
  });
}
ColourPair ink_pair(const color::Palette& palette, std::size_t ink);
float pair_distance(const ColourPair& p, const ColourPair& q);
float pair_alpha(const ColourPair& p);
std::uint64_t pair_key(const ColourPair& p);
// oklab_to_srgb of both triples, decoded to linear light when `linear`.
Six pair_rgb(const ColourPair& p, bool linear);
// Index of the nearest ink within `merge` (first of equally near), else UINT32_MAX.
std::uint32_t nearest_ink(const ColourPair& sample, std::span<const ColourPair> inks, float merge);

struct PairCandidate {
  std::uint64_t key = 0;
  std::uint32_t count = 0;
  ColourPair mean;
};

// The per-sample data the candidate tests read.
struct SampleData {
  std::span<const ColourPair> pairs;
  std::span<const Six> srgb_pairs;
  std::span<const Six> linear_pairs;
  std::span<const float> nearest;
  std::size_t n = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  std::uint64_t stride = 1;
  // Per sample, whether its pair is the one before's (empty: measured here).
  std::span<const std::uint8_t> sample_repeats;
  // A clean picture: a thin translucent candidate whose pixels run in lines is an outline's ink.
  bool clean = false;
  // Per ink, whether it was taken as such an outline's ink.
  std::span<const std::uint8_t> line_inks;
};

std::vector<color::BlendChord> blend_search(const ColourPair& c, std::span<const ColourPair> inks, float merge);
// The picture samples (indices into the stride's samples, in order) nearer to c than their nearest ink.
std::vector<std::uint32_t> claimed_samples(const ColourPair& c, const SampleData& s);
// Of the claimed samples, the share whose 4 neighbours c claims too; and the share whose 3 x 3
// neighbourhood reaches both sides of c on the chord.
float interior_fraction(const ColourPair& c, const SampleData& s, std::span<const std::uint32_t> claimed);
float straddle_fraction(const ColourPair& c, std::span<const ColourPair> inks, const color::BlendChord& chord,
                        const SampleData& s, std::span<const std::uint32_t> claimed);

struct CandidateVerdict {
  bool pass = true;
  bool silent = false;  // rejected without a debug line
  bool blend = false;
  float interior = 1;
  float straddle = 0;
  bool line = false;  // a thin translucent ink taken for the lines its pixels run in
};
// Of the claimed samples, the share with at least two claimed 8-neighbours: a line's pixels, not scatter.
float line_fraction(const ColourPair& c, const SampleData& s, std::span<const std::uint32_t> claimed_k);
// `claimed`, where given, is what claimed_samples(c, s) gives, listed already by the caller's own pass.
CandidateVerdict test_candidate(const ColourPair& c, std::span<const ColourPair> inks, const SampleData& s, float merge,
                                const std::vector<std::uint32_t>* claimed = nullptr);

// A colour seen over white at opacity `alpha`, with the white it lets through taken out, in OKLab.
Rgb own_colour(const Rgb& over_white, float alpha);

// Line art drawn in one ink whose anti-aliasing lies in the alpha channel: the palette's translucent
// inks whose colour, undone from over white, is an opaque ink's (within `reach` in OKLab) are that ink's
// coverage, not inks of their own. Returns the palette without them, in order.
color::Palette without_coverage_shades(const color::Palette& palette, float reach = 0.1f);

// `line_inks`, when given, gets per ink whether it was taken for a thin outline drawn at partial opacity.
color::Palette build_palette(std::span<const Rgb> colours, std::span<const float> alpha, std::size_t width,
                             std::size_t height, float merge_distance, std::uint64_t max_colours,
                             const color::NoiseParams& params, std::vector<std::uint8_t>* line_inks = nullptr);

}  // namespace scrivet_trace::native
