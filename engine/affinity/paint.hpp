#pragma once
// Fills, strokes and colours of Affinity objects read into the importer's own paint records; what
// cannot be represented is dropped or simplified with a warning.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "engine/affinity/context.hpp"

namespace tindrel_affinity {

struct PaintColour {
  std::uint64_t model = 0;  // 0 RGB, 1 CMYK, 2 grey, 3 Lab
  std::vector<double> components;  // the model's components, then the alpha (clamped to [0, 1])
  friend bool operator==(const PaintColour&, const PaintColour&) = default;
};

struct PaintStop {
  PaintColour colour;
  double position = 0;
  double midpoint = 0.5;
  friend bool operator==(const PaintStop&, const PaintStop&) = default;
};

struct FillPaint {
  struct Blank {
    friend bool operator==(const Blank&, const Blank&) = default;
  };
  struct Solid {
    PaintColour colour;
    friend bool operator==(const Solid&, const Solid&) = default;
  };
  struct Gradient {
    std::vector<PaintStop> stops;  // 1 to 1024
    Affine transform;              // gradient space to document units
    std::uint8_t kind = 0;         // 0 linear, 1 radial, 2 conical
    friend bool operator==(const Gradient&, const Gradient&) = default;
  };
  std::variant<Blank, Solid, Gradient> v;
  bool blank() const { return std::holds_alternative<Blank>(v); }
  friend bool operator==(const FillPaint&, const FillPaint&) = default;
};

struct StrokeStyle {
  std::optional<std::vector<double>> dash;  // absent: a solid line
  double phase = 0;
  FillPaint paint;
  double width = 0;
  double miter_limit = 4;
  bool behind_fill = false;
  std::uint8_t cap = 1;        // 0..2
  std::uint8_t join = 1;       // 0..1
  std::uint8_t alignment = 0;  // 0..2
};

struct ObjectAppearance {
  std::vector<FillPaint> fills;      // 0 or 1
  std::vector<StrokeStyle> strokes;  // 0 or 1
};

ObjectAppearance read_appearance(ConvertContext& ctx, std::size_t obj, const Affine& transform);
std::optional<FillPaint> read_fill_paint(ConvertContext& ctx, std::size_t fill, const Affine& transform);
// RGB colours come out in sRGB: converted from the document's RGB profile when it has one.
std::optional<PaintColour> read_colour(ConvertContext& ctx, std::size_t colour);
// The document's own RGB profile (the root's `RGBP`) into `ctx`; none, or one the colour engine
// can't read, leaves RGB colours as sRGB.
void read_document_profile(ConvertContext& ctx);
std::vector<FillPaint> read_object_fill(ConvertContext& ctx, std::size_t obj, const Affine& transform);
std::optional<std::size_t> active_list_item(const ObjectGraph& graph, std::size_t obj, std::uint32_t list_tag,
                                            std::uint32_t index_tag);

// h in turns; s and l in [0, 1].
std::array<double, 3> hsl_to_rgb(double h, double s, double l);
std::vector<std::vector<double>> stop_positions(std::span<const StreamValue> values);
std::vector<double> float_values(std::span<const StreamValue> values);
// Dash lengths and phase times the stroke width.
std::pair<std::vector<double>, double> scaled_dash(std::span<const double> lengths, double phase, double width);

}  // namespace tindrel_affinity
