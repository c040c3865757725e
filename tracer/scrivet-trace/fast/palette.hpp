#pragma once
// The fast palette: colours counted in a fixed grid of bins, a single leader-clustering pass over
// the solid bins in OKLab, a few minor colours that are no blend of others, and a label map in which
// pixels far from every ink take an ink from their neighbourhood.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-trace/fast/front.hpp"

namespace scrivet_trace::fast::palette {

struct FastPalette {
  std::vector<Rgb> lab;
  std::vector<Rgb> srgb;
  std::vector<float> coverage;
  std::vector<float> alpha;
  std::vector<std::uint16_t> labels;
  double noise = 0;  // the image's noise estimate (0 when too small to measure)
  bool block_coded = false;
  // A block-coded copy (opaque, more than two inks of its own): the noise its shared read's labels leave,
  // and the picture read smoothed when the shared inks were taken with it.
  bool smeared = false;
  double smeared_sigma = 0;
  std::vector<Rgb> read;
  std::vector<Rgb> read_lab;  // the same in OKLab
  bool line_ink = false;  // the hairline step added an ink
  // A smeared copy's inks that the shared read found far from every ink of the bins': small patches of
  // a colour of their own, which the blocks spread over bins under the minor colours' count. In sRGB.
  std::vector<Rgb> patches;
  // A block-coded copy of lines in one ink on a ground, whose shared read found a line of a shade
  // half-way between them (a map's grey graticule): its inks are the shared read's.
  bool blocky_lines = false;

  // The same inks as an ink palette (coverage as share).
  InkPalette inks() const { return {lab, srgb, coverage, alpha}; }
};

// Two OKLab triples; `shaded` darkens a translucent colour so opacity differences count.
struct ColorKey {
  Rgb plain{};
  Rgb shaded{};
};
using Rgba = std::array<float, 4>;

// Per colour bin (65536 in both bin modes): its pixels, those whose every in-image 4-neighbour shares
// the bin, those with at least one such neighbour, and the channel sums of all and of the interior ones.
struct BinStats {
  std::vector<std::uint32_t> count = std::vector<std::uint32_t>(65536, 0);
  std::vector<std::uint32_t> interior = std::vector<std::uint32_t>(65536, 0);
  std::vector<std::uint32_t> connected = std::vector<std::uint32_t>(65536, 0);
  std::vector<std::array<double, 4>> sum = std::vector<std::array<double, 4>>(65536, std::array<double, 4>{});
  std::vector<std::array<double, 4>> interior_sum =
      std::vector<std::array<double, 4>>(65536, std::array<double, 4>{});
};

// A colour of the first pass: its bins in joining order (the leader first), the leader's key, and
// the interior sums and counts of its bins.
struct PaletteCluster {
  std::vector<std::uint32_t> members;
  ColorKey key;
  std::array<double, 4> sum{};
  double weight = 0;
};

// Per bin: the palette colour whose key lies nearest its own (the first of equals), and whether that
// lies under the merge distance. Bins with no pixels keep 0 and 0.
struct BinLookup {
  std::uint16_t entry = 0;
  std::uint8_t near = 0;
};

ColorKey color_key(const Rgba& c, double mean_alpha);
float key_distance(const ColorKey& a, const ColorKey& b);

FastPalette build_palette(std::span<const Rgb> pixels, std::optional<std::span<const float>> alpha,
                          std::size_t width, std::size_t height, float merge, std::uint64_t colors);
// The same from the pixels' features as par_pixel_features makes them (alpha 1 without `with_alpha`).
FastPalette build_palette(std::span<const Rgb> pixels, std::span<const PixelFeature> features, bool with_alpha,
                          std::size_t width, std::size_t height, float merge, std::uint64_t colors);

// The noise of grain as the inks' flat insides show it, channel by channel, where the ink lies far enough
// from black and white that the noise is not clipped; 0 when too few pixels show it. The Laplacian
// measure reads the calmest pixels, and on a light ground noise clipped at white is the calmest of all
// (a diagram's +-16 copy read 5.4 levels against the 9.2 it has).
double flat_ink_noise(std::span<const Rgb> pixels, std::span<const std::uint16_t> labels, std::span<const Rgb> inks,
                      std::size_t width, std::size_t height);

struct LabelContext {
  std::span<const Rgba> samples;
  std::span<const std::uint16_t> bins;
  std::span<const BinLookup> lookup;
  std::span<const ColorKey> bin_keys;
  std::span<const Rgba> colours;
  std::span<const ColorKey> keys;
  std::size_t width = 0, height = 0;
  float far = 0;  // 3 x merge
  bool grain = false;  // the samples are a noisy picture smoothed
};
void label_row(std::size_t y, std::span<std::uint16_t> row, const LabelContext& ctx);
// The heaviest ink of the mix of ink `a` of `inks` and two others that `s` lies nearest, where it lies
// near one and that ink holds at least 0.6 of it; none otherwise.
std::optional<std::uint16_t> three_way(const Rgba& s, std::uint16_t a, std::span<const Rgba> inks);

// ---- list kernels ----
std::vector<PixelFeature> par_pixel_features(std::span<const Rgb> composited,
                                             std::optional<std::span<const float>> native_alpha, std::size_t begin,
                                             std::size_t end);
std::vector<std::uint32_t> populated_bins(std::span<const std::uint32_t> counts, std::size_t begin, std::size_t end);
void sort_bins_by_count(std::vector<std::uint32_t>& bins, std::span<const std::uint32_t> counts);
std::vector<std::uint32_t> free_bins_over(std::span<const std::uint32_t> counts, std::span<const std::uint8_t> taken,
                                          std::uint32_t threshold, std::size_t begin, std::size_t end);
void sort_bins_by_second_count(std::vector<std::uint32_t>& bins, std::span<const std::uint32_t> counts);
std::vector<Rgba> join_kept_entries(std::span<const Rgba> a, std::span<const Rgba> b, std::span<const std::uint8_t> keep,
                                    std::size_t skip);
std::vector<ColorKey> oklab_pairs(std::span<const Rgba> entries);

}  // namespace scrivet_trace::fast::palette
