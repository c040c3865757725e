#pragma once
// The input's transparency measured face by face (clear faces, uniform opacities, linear alpha ramps),
// and the translucent-layer search over the faces of the planar map.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tracer/scrivet-cli/alpha.hpp"
#include "tracer/scrivet-cli/alpha_input.hpp"
#include "tracer/scrivet-cli/args.hpp"
#include "tracer/scrivet-trace/alpha/layers.hpp"
#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_cli::alpha {

FaceAlpha face_alpha(const FloatImage& image, const args::RunSettings& settings, const std::optional<AlphaInput>& input,
                     std::size_t faces, std::span<const std::uint16_t> labels, std::size_t width, std::size_t height);

std::optional<AlphaRamp> fit_alpha_ramp(std::size_t face, std::span<const std::uint16_t> labels,
                                        std::span<const float> alpha, std::span<const Rgb> colours, const Rgb& matte,
                                        std::size_t width, std::size_t height);

// One colour a face of first..end: its flat fill, else its palette colour, else black.
std::vector<Rgb> face_colours(std::span<const scrivet_trace::gradient::RegionFill> fills,
                              std::span<const std::uint64_t> palette_index, std::span<const Rgb> palette,
                              std::size_t first, std::size_t end);

// (left, right) of every edge between two different faces below `faces`, sorted, duplicates removed.
std::vector<std::pair<std::size_t, std::size_t>> adjacent_face_pairs(
    const std::vector<scrivet_trace::planar::PlanarEdge>& edges, std::size_t faces);

// The search's fixed settings; only `srgb_space` changes between the two searches.
scrivet_trace::alpha::LayerSearch translucency_config(bool srgb);

using LayerSearchFn = std::function<scrivet_trace::alpha::TranslucentLayers(
    std::span<const Rgb>, std::span<const std::size_t>, std::span<const std::pair<std::size_t, std::size_t>>,
    const scrivet_trace::alpha::LayerSearch&)>;

// Nothing unless `find_layers` is on and a search finds a layer. The linear-light answer wins with at
// least as many layers. Prints its lines unless `quiet`.
std::optional<TranslucentLayers> translucent_layers(const args::RunSettings& settings,
                                                    const scrivet_trace::planar::PlanarMap& map,
                                                    std::span<const std::uint64_t> palette_index,
                                                    std::span<const scrivet_trace::gradient::RegionFill> fills,
                                                    std::span<const Rgb> palette, std::span<const std::uint16_t> labels,
                                                    const LayerSearchFn& search = {});

}  // namespace scrivet_cli::alpha
