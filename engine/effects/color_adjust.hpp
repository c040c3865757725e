#pragma once
// The six colour-adjustment effects as ready-to-run values, and their application to RGB floats,
// packed 8-bit pixels and document colours (kept in their own model).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "engine/color/color.hpp"
#include "engine/doc/effect.hpp"
#include "engine/effects/params.hpp"

namespace tindrel_effects {

enum class ToneChannel : std::uint8_t { All, Red, Green, Blue };
using ToneTable = std::array<float, 256>;

namespace adjust {
struct BrightnessContrast {
  float brightness = 0.0f, contrast = 0.0f;
};
struct Tone {
  ToneChannel channel = ToneChannel::All;
  std::shared_ptr<const ToneTable> table;  // shared by copies
};
struct HueSaturation {
  float hue = 0.0f, saturation = 0.0f, lightness = 0.0f;
  bool colorize = false;
};
struct ShiftToColor {
  std::array<float, 3> target{1.0f, 0.5f, 0.0f};
  float amount = 0.5f;
  bool preserve_lightness = true;
};
struct TemperatureTint {
  float temperature = 0.0f, tint = 0.0f;
};
}  // namespace adjust

using ColorAdjustment =
    std::variant<adjust::BrightnessContrast, adjust::Tone, adjust::HueSaturation, adjust::ShiftToColor,
                 adjust::TemperatureTint>;
using AdjustmentList = std::vector<ColorAdjustment>;

// None unless the id is one of the six.
std::optional<ColorAdjustment> read_color_adjustment(const tindrel_doc::Effect& effect);
inline tindrel_color::Color read_color_param(const tl::json::Value& params, tindrel_color::Color def) {
  return param_color(params, def);
}
ToneChannel read_tone_channel(const tl::json::Value& params);
ToneTable levels_table(float in_black, float in_white, float out_black, float out_white, float gamma);
ToneTable curves_table(std::span<const CurvePoint> points);
float eval_tone_curve(std::span<const CurvePoint> points, float x);
float curve_tangent(std::span<const CurvePoint> points, std::size_t j);

std::array<float, 3> adjust_rgb(std::span<const ColorAdjustment> list, std::array<float, 3> rgb);
// Red in bits 0-7, green 8-15, blue 16-23; bits 24-31 come back 0.
std::uint32_t adjust_packed_rgb(std::span<const ColorAdjustment> list, std::uint32_t rgb);
tindrel_color::Color adjust_color(std::span<const ColorAdjustment> list, const tindrel_color::Color& color);
std::array<float, 3> hsl_to_rgb(float h, float s, float l);

// The visible colour adjustments of a list, in order; none when there are none.
AdjustmentList color_adjustment_params_collect(std::span<const tindrel_doc::Effect> effects);
std::optional<AdjustmentList> color_adjustments_of(std::span<const tindrel_doc::Effect> effects);

}  // namespace tindrel_effects
