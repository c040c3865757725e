#pragma once
// Operator groups of the object-stream parser: colours and gradients, layers, raster images.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/eps/import/ai/read.hpp"

namespace tindrel_eps::import::ai::read {

struct CustomColour {
  std::string name;
  tindrel_color::Color base;
  float tint = 1.0f;
  tindrel_color::Color tinted;
};
// The named colour of a gradient stop whose colour-style operand stands at `s`.
std::optional<CustomColour> read_custom_color(std::span<const BodyValue> values, std::size_t s, bool rgb);

void colour_operator(Reader& r, std::string_view op, std::span<const BodyValue> ops);
void gradient_operator(Reader& r, std::string_view op, std::span<const BodyValue> ops);

// `Lb` and `Ln` on the innermost container when it is a layer.
void layer_settings(Reader& r, std::span<const BodyValue> ops);
void layer_name(Reader& r, std::span<const BodyValue> ops);

// A raster image of a Data token with its operands.
Status read_raster_image(Reader& r, std::span<const BodyValue> ops, std::string_view data);

}  // namespace tindrel_eps::import::ai::read
