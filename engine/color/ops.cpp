/*
 * Converts single colours between models with display RGB as the hub: packing, mixing, hue and
 * most model changes go through color_to_rgb first. The process-wide colour state is read only for
 * Cmyk input and for a Lab target. A Cmyk target comes from the naive formula instead.
 */
#include "engine/color/ops.hpp"

#include <algorithm>
#include <cmath>

#include "engine/color/cms.hpp"

namespace tindrel_color {

Rgb3 color_to_rgb(const Color& color) {
  const auto& v = color.c;
  switch (color.model) {
    case ColorModel::Rgb: return {v[0], v[1], v[2]};
    case ColorModel::Cmyk: {
      auto state = cms::current();
      return cms::color_to_rgb_with(*state, color);
    }
    // Gray stores ink, not light: 0 is white, and ink 0.25 gives 0.75 in each channel.
    case ColorModel::Gray: return {1.0f - v[0], 1.0f - v[0], 1.0f - v[0]};
    case ColorModel::Lab: return lab_to_srgb(v[0], v[1], v[2]);
  }
  return {0.0f, 0.0f, 0.0f};
}

std::uint8_t unit_to_byte(float v) {
  // The negated test also catches NaN, whose cast to an integer would be undefined.
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) return 255;
  return static_cast<std::uint8_t>(std::round(v * 255.0f));
}

std::uint32_t color_to_rgba8(const Color& color, float opacity) {
  Rgb3 rgb = color_to_rgb(color);
  return static_cast<std::uint32_t>(unit_to_byte(rgb[0])) | (static_cast<std::uint32_t>(unit_to_byte(rgb[1])) << 8) |
         (static_cast<std::uint32_t>(unit_to_byte(rgb[2])) << 16) |
         (static_cast<std::uint32_t>(unit_to_byte(opacity)) << 24);
}

Color mix_rgb(const Color& a, const Color& b, float t) {
  Rgb3 p = color_to_rgb(a), q = color_to_rgb(b);
  return Color::rgb(p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2]));
}

std::array<float, 3> color_to_hsv(const Color& color) {
  Rgb3 c = color_to_rgb(color);
  float r = c[0], g = c[1], b = c[2];
  float mx = std::fmax(std::fmax(r, g), b);
  float mn = std::fmin(std::fmin(r, g), b);
  float delta = mx - mn;
  float s = mx > 0.0f ? delta / mx : 0.0f;
  float h = 0.0f;
  if (delta > 0.0f) {
    if (mx == r) {
      float q = std::fmod((g - b) / delta, 6.0f);
      // fmod keeps the sign of its dividend: (1, 0, 0.5) gives -0.5, which becomes 5.5 and so 330
      // degrees.
      if (q < 0.0f) q += 6.0f;
      h = 60.0f * q;
    } else if (mx == g) {
      h = 60.0f * ((b - r) / delta + 2.0f);
    } else {
      h = 60.0f * ((r - g) / delta + 4.0f);
    }
  }
  return {h, s, mx};
}

Cmyk4 cmyk_from_ps_record(const Color& color) {
  if (color.model == ColorModel::Cmyk) return {color.c[0], color.c[1], color.c[2], color.c[3]};
  Rgb3 rgb = color_to_rgb(color);
  return naive_rgb_to_cmyk(rgb[0], rgb[1], rgb[2]);
}

Color to_model(const Color& color, ColorModel target) {
  // An equal model returns early, which spares Cmyk and Gray values a lossy trip through RGB.
  if (color.model == target) return color;
  switch (target) {
    case ColorModel::Rgb: {
      Rgb3 v = color_to_rgb(color);
      return Color::rgb(v[0], v[1], v[2]);
    }
    case ColorModel::Cmyk: {
      Rgb3 v = color_to_rgb(color);
      Cmyk4 k = naive_rgb_to_cmyk(v[0], v[1], v[2]);
      return Color::cmyk(k[0], k[1], k[2], k[3]);
    }
    case ColorModel::Gray: {
      Rgb3 v = color_to_rgb(color);
      // The weighted sum is light, so its complement is the ink: pure red gives 1 - 0.299 = 0.701.
      return Color::gray(std::clamp(1.0f - (0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2]), 0.0f, 1.0f));
    }
    case ColorModel::Lab: {
      auto state = cms::current();
      Lab3 l = cms::color_to_lab(*state, color);
      return Color::lab(l[0], l[1], l[2]);
    }
  }
  return color;
}

Color to_model_of(const Color& color, const Color& model_of) { return to_model(color, model_of.model); }

}  // namespace tindrel_color
