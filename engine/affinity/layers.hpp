#pragma once
// The object tree of one spread turned into imported layers, depth first, under the nesting, count
// and cycle limits.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/affinity/context.hpp"

namespace tindrel_affinity {

// 0 Normal, 1 PassThrough; the values the engine lacks are carried through by number.
enum class LayerBlend : std::uint8_t {
  Normal = 0, PassThrough = 1, Multiply = 2, Screen = 4, Overlay = 5, Darken = 6, Lighten = 8, ColorDodge = 9,
  ColorBurn = 11, HardLight = 12, SoftLight = 13, Difference = 18, Exclusion = 19, Hue = 21, Saturation = 22,
  Luminosity = 23, Color = 24,
};

// What an object itself draws.
struct LayerContent {
  struct Empty {};
  std::variant<Empty> v;
};

struct PixelImage {
  enum class Kind : std::uint8_t { Nothing } kind = Kind::Nothing;
};

struct ImportedLayer {
  PixelImage mask;
  LayerContent content;
  std::string name;
  std::vector<ImportedLayer> children;
  std::optional<std::vector<Subpath>> clip_outlines;
  double opacity = 1;
  std::uint32_t klass = 0;
  bool visible = true;
  bool locked = false;
  LayerBlend blend = LayerBlend::Normal;
};

struct LayerList {
  std::vector<ImportedLayer> items;
  PixelImage mask;
};

inline constexpr std::uint64_t kMaxLayerDepth = 128;
inline constexpr std::uint64_t kMaxLayers = 500'000;

std::expected<LayerList, AffinityError> convert_layers(ConvertContext& ctx, std::size_t parent, const Affine& transform,
                                                       std::uint64_t depth);
// The layer blend of a `Blnd` value and set; none for a pair the importer does not know.
std::optional<LayerBlend> blend_of(std::uint16_t value, std::uint16_t set);

}  // namespace tindrel_affinity
