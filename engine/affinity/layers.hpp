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
#include "engine/affinity/paint.hpp"
#include "engine/affinity/text.hpp"

namespace tindrel_affinity {

// 0 Normal, 1 PassThrough; the values the engine lacks are carried through by number.
enum class LayerBlend : std::uint8_t {
  Normal = 0, PassThrough = 1, Multiply = 2, Screen = 4, Overlay = 5, Darken = 6, Lighten = 8, ColorDodge = 9,
  ColorBurn = 11, HardLight = 12, SoftLight = 13, Difference = 18, Exclusion = 19, Hue = 21, Saturation = 22,
  Luminosity = 23, Color = 24,
};

struct PixelImage {
  enum class Kind : std::uint8_t { Pixels = 0, ImageFile = 1, Nothing = 2 } kind = Kind::Nothing;
  std::vector<std::uint8_t> data;  // RGBA rows top to bottom, or the image file as stored
  Affine transform;                // image pixel to the parent's coordinates
  std::uint32_t width = 0, height = 0;
};

// What an object itself draws; the alternative's position is its tag (6 is not used).
struct LayerContent {
  struct Text {
    Rect frame;  // in the object's own coordinates
    std::vector<TextSpan> spans;
    double anchor_x = 0, anchor_y = 0;
    Affine transform;
    std::uint8_t alignment = 0;  // 0 left, 1 centre, 2 right, 3 the file's fourth value
    // The space after each line the text's U+2028 and U+2029 end, then after its last, in document
    // units; empty when the text has none.
    std::vector<double> space_after;
  };
  struct Layer {};
  struct Group {};
  struct Artboard {
    std::vector<Subpath> outlines;  // in document units
    std::vector<FillPaint> fills;
    std::vector<StrokeStyle> strokes;
    Rect rect;
    FillRule fill_rule = FillRule::NonZero;
  };
  struct Shape {
    std::vector<Subpath> outlines;  // in document units
    std::vector<FillPaint> fills;
    std::vector<StrokeStyle> strokes;
    FillRule fill_rule = FillRule::NonZero;
  };
  struct Unused {};
  struct Picture {
    PixelImage image;
  };
  struct Empty {};
  // Point text and frame text share their payload.
  std::variant<Text, Text, Layer, Group, Artboard, Shape, Unused, Picture, Empty> v{std::in_place_index<8>};
  bool empty() const { return v.index() == 8; }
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
// What the object draws by itself; `transform` is its composed transform, `parent_transform` that of
// the list it belongs to.
std::expected<LayerContent, AffinityError> convert_object(ConvertContext& ctx, std::size_t obj, std::uint32_t klass,
                                                          const Affine& transform, const Affine& parent_transform);
std::optional<LayerBlend> blend_of(std::uint16_t value, std::uint16_t set);
// The colour or gradient overlay effect `effect` applied to the converted layer `item` when it can
// be drawn exactly by repainting; false leaves the item as it was.
bool apply_overlay(ConvertContext& ctx, std::size_t effect, ImportedLayer& item);
// The outline effect `effect` laid beneath the children of the group or layer `item` as their
// widened copy when that draws it; false leaves the item as it was.
bool apply_outline(ConvertContext& ctx, std::size_t effect, ImportedLayer& item);

}  // namespace tindrel_affinity
