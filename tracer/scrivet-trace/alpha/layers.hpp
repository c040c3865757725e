#pragma once
// Translucent layers among traced regions: a flat semi-transparent shape over several grounds shows
// as regions that are each a neighbour composited under one layer colour and opacity.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/alpha/colour_steps.hpp"  // working_to_srgb

namespace scrivet_trace::alpha {

using Rgb = color::Rgb;
using Colour64 = std::array<double, 3>;

// How the search runs: the colour noise (0..1 channel units), at most `max_layers` layers, regions of
// at least `min_pixels` pixels, the `max_neighbours` largest neighbours of each region, and whether
// colours composite in sRGB values (else linear light).
struct LayerSearch {
  double colour_sigma = 3.0 / 255.0;
  std::size_t max_layers = 4;
  std::size_t min_pixels = 4;
  std::size_t max_neighbours = 24;
  bool srgb_space = true;
};

// One layer: the regions it covers (ascending), its colour (sRGB 0..1) and opacity (0.05..0.98), and the
// RMS of the fit in channel units.
struct TranslucentLayer {
  std::vector<std::size_t> members;
  double residual = 0;
  Rgb colour{};
  float alpha = 0;
};

// Every layer found in the order found, the regions no layer covers (ascending), and per region the
// colour it shows with the layers taken off (the region's own colour where none covers it).
struct TranslucentLayers {
  std::vector<TranslucentLayer> layers;
  std::vector<std::size_t> uncovered;
  std::vector<Rgb> ground_colours;
};

// The search's working state per region: colours in the working space, OKLab, curve slopes, noise scales
// and largest neighbours, with the adjacency of region pairs.
struct LayerContext {
  std::vector<Colour64> colours;
  std::vector<Rgb> oklab;
  std::vector<Colour64> slopes;
  std::vector<double> noise;
  std::vector<std::vector<std::size_t>> neighbours;
  LayerSearch search;
  std::vector<std::size_t> areas;
  std::unordered_set<std::uint64_t> adjacent;  // min * n + max
  double sigma2 = 0;
  // Whether regions a and b share a boundary (either order).
  bool is_adjacent(std::size_t a, std::size_t b) const;
};

// A layer's opacity and colour (working space) fitted to covered/ground pairs.
struct OverlayFit {
  double alpha = 0;
  Colour64 c{};
};

// Layers over regions given by their colours (sRGB 0..1), pixel areas and adjacent pairs (indices into
// `colours`; self pairs and ones out of range pass over). Nothing found when the areas don't match the colours.
TranslucentLayers detect_translucent_layers(std::span<const Rgb> colours, std::span<const std::size_t> areas,
                                            std::span<const std::pair<std::size_t, std::size_t>> adjacency,
                                            const LayerSearch& search);
// The chi-squared miss of region `covered` against `ground` under a layer of `alpha` and `c`; +inf when
// a noise scale is 0.
double overlay_cost(const LayerContext& ctx, std::size_t covered, std::size_t ground, double alpha, const Colour64& c);
// The weighted least-squares layer over (covered, ground) pairs; none for fewer than two pairs, grounds
// too alike, or an opacity or colour out of range.
std::optional<OverlayFit> fit_overlay(const LayerContext& ctx, std::span<const std::pair<std::size_t, std::size_t>> pairs);
// The slope of the sRGB curve at a linear colour (at least 0.2), all 1 when the space is sRGB.
Colour64 transfer_slope(const Colour64& working, bool srgb_space);

}  // namespace scrivet_trace::alpha
