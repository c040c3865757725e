#pragma once
// Colour analysis behind layer tracing: the seed palette of an image, its label map at a working scale,
// the piece limit, and the black-on-white image of one layer.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace app_lib::colours {

using Rgb8 = std::array<std::uint8_t, 3>;
inline constexpr std::uint8_t kNoColour = 255;

struct PaletteAnalysis {
  std::optional<std::uint64_t> background;  // the entry covering the border
  std::vector<std::uint8_t> labels;         // width x height, kNoColour for a pixel without colour
  std::vector<Rgb8> palette;
  std::vector<std::uint64_t> counts;  // per entry
  std::vector<std::uint64_t> rank;    // per entry: position in the palette order
  double scale = 1.0;                 // working size / source size
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Mean of `plane` over the clipped (2r + 1) square around every position.
std::vector<float> box_mean(std::span<const float> plane, std::size_t width, std::size_t height, std::uint64_t r);

// Labels a working-size copy of the image with the given palette; nothing for an empty palette or a
// short buffer.
std::optional<PaletteAnalysis> label_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::vector<Rgb8> palette, std::int32_t max_side,
                                           std::int64_t pixel_budget);

// 1 for each cluster that is a blend: not solid (8 core < count), its mean between two solid clusters' and
// most of its pixels in `map` (cluster indices, row-major) with both of them within 3 pixels.
std::vector<std::uint8_t> mark_blends(std::span<const std::array<float, 3>> means, std::span<const std::uint64_t> counts,
                                      std::span<const std::uint64_t> cores, std::span<const std::uint32_t> map,
                                      std::uint32_t width, std::uint32_t height);

// Seed palette of at most `colours` flat colours (anti-aliasing blends left out), then label_image.
std::optional<PaletteAnalysis> analyse_palette(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height, std::uint64_t colours);

// (neighbour id, shared border) pairs -> (chosen id, its border, its colour distance).
std::optional<std::tuple<std::uint32_t, std::uint32_t, float>> best_neighbour(
    std::span<const std::pair<std::uint32_t, std::uint32_t>> neighbours, const std::array<float, 3>& colour,
    std::span<const Rgb8> palette, std::span<const std::uint8_t> piece_labels);

// Merges the least significant pieces into neighbours until at most `pieces` non-background pieces remain.
void limit_pieces(PaletteAnalysis& analysis, std::uint64_t pieces);

struct LayerImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One layer in black on white with a 2-pixel margin, widened by `radius` into the layers above it.
LayerImage layer_image(const PaletteAnalysis& analysis, std::uint64_t index, std::uint64_t radius);

}  // namespace app_lib::colours
