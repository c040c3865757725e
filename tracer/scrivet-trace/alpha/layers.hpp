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

struct LayerSearch {
  double colour_sigma = 3.0 / 255.0;
  std::size_t max_layers = 4;
  std::size_t min_pixels = 4;
  std::size_t max_neighbours = 24;
  bool srgb_space = true;
};

struct TranslucentLayer {
  std::vector<std::size_t> members;
  double residual = 0;
  Rgb colour{};
  float alpha = 0;
};

struct TranslucentLayers {
  std::vector<TranslucentLayer> layers;
  std::vector<std::size_t> uncovered;
  std::vector<Rgb> ground_colours;
};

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
  bool is_adjacent(std::size_t a, std::size_t b) const;
};

struct OverlayFit {
  double alpha = 0;
  Colour64 c{};
};

TranslucentLayers detect_translucent_layers(std::span<const Rgb> colours, std::span<const std::size_t> areas,
                                            std::span<const std::pair<std::size_t, std::size_t>> adjacency,
                                            const LayerSearch& search);
double overlay_cost(const LayerContext& ctx, std::size_t covered, std::size_t ground, double alpha, const Colour64& c);
std::optional<OverlayFit> fit_overlay(const LayerContext& ctx, std::span<const std::pair<std::size_t, std::size_t>> pairs);
Colour64 transfer_slope(const Colour64& working, bool srgb_space);

}  // namespace scrivet_trace::alpha
