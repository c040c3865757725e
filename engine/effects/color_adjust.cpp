/*
 * Turns colour-adjustment effects into plain values and runs colours through them. Reading
 * resolves the parameters, clamps them and scales them to small floats; levels and curves are
 * baked into a 256-entry table at that point, so applying them is a lookup. Packed pixels and
 * document colours both go through adjust_rgb, which runs the list in order on RGB floats.
 * Document colours are then converted back to the model they came in.
 */
#include "engine/effects/color_adjust.hpp"

#include <algorithm>
#include <cmath>

#include "engine/color/ops.hpp"
#include "engine/effects/catalogue.hpp"

namespace tindrel_effects {

using tindrel_color::Color;
using tl::json::Value;
using Rgb = std::array<float, 3>;

namespace {

// NaN becomes the lower bound, because std::clamp would let it through; infinities clamp to the
// nearer bound.
float num(const Value& params, std::string_view name, double def, double lo, double hi) {
  const double v = param_f64(params, name, def);
  return static_cast<float>(std::isnan(v) ? lo : std::clamp(v, lo, hi));
}
// A missing value gives def, while a value that is neither a boolean nor a number gives other.
bool flag(const Value& params, std::string_view name, bool def, bool other) {
  const Value* v = params.is_object() ? params.find(name) : nullptr;
  if (!v) return def;
  if (v->is_bool()) return *v->as_bool();
  if (v->is_number()) return *v->as_f64() != 0.0;
  return other;
}
// Infinity also becomes 0 here, not 1.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
float fmod360(float h) {
  float r = std::fmod(h, 360.0f);
  return r < 0 ? r + 360.0f : r;
}

struct Hsl {
  float h, s, l;
};
// Hue is in degrees, saturation and lightness in 0 to 1. For (1, 0.5, 0), l is 0.5, s is 1 and h
// is 0.5 * 60 = 30.
Hsl rgb_to_hsl(Rgb c) {
  const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  const float l = (mx + mn) / 2, d = mx - mn;
  // Near-greys have no usable hue, and returning here avoids dividing by a spread of almost 0.
  if (d <= 1e-6f) return {0, 0, l};
  const float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  float h;
  if (mx == c[0]) h = (c[1] - c[2]) / d + (c[1] < c[2] ? 6.0f : 0.0f);
  else if (mx == c[1]) h = (c[2] - c[0]) / d + 2;
  else h = (c[0] - c[1]) / d + 4;
  return {h * 60, s, l};
}

float tone(const ToneTable& t, float v) {
  const float x = clamp01(v) * 255;
  // Index 254 is the highest start, so that i + 1 stays inside the table: v = 1 gives i = 254 with
  // weight 1, which is t[255]. v = 0.5 lands halfway between t[127] and t[128].
  const int i = std::min(static_cast<int>(std::floor(x)), 254);
  return t[i] + (x - i) * (t[i + 1] - t[i]);
}

// Visitor with one overload per adjustment, holding the input colour. Results may leave 0 to 1;
// adjust_rgb clamps them after each step.
struct Apply {
  Rgb c;
  Rgb operator()(const adjust::BrightnessContrast& a) const {
    const float p = std::pow(2.0f, -a.brightness);
    // The factor 0.99 keeps the divisor above 0: full contrast gives a slope of 100 around
    // mid-grey, and contrast -1 gives slope 0, a flat 0.5. Brightness works before that as an
    // exponent, so brightness 1 takes 0.25 to 0.5.
    const float k = a.contrast >= 0 ? 1 / (1 - 0.99f * a.contrast) : 1 + a.contrast;
    Rgb o;
    for (int i = 0; i < 3; ++i) o[i] = (std::pow(std::clamp(c[i], 0.0f, 1.0f), p) - 0.5f) * k + 0.5f;
    return o;
  }
  Rgb operator()(const adjust::Tone& a) const {
    Rgb o = c;
    const auto& t = *a.table;
    switch (a.channel) {
      case ToneChannel::All: for (auto& v : o) v = tone(t, v); break;
      case ToneChannel::Red: o[0] = tone(t, o[0]); break;
      case ToneChannel::Green: o[1] = tone(t, o[1]); break;
      case ToneChannel::Blue: o[2] = tone(t, o[2]); break;
    }
    return o;
  }
  Rgb operator()(const adjust::HueSaturation& a) const {
    const Hsl x = rgb_to_hsl(c);
    float h, s;
    if (a.colorize) {
      h = fmod360(a.hue);
      // Colorize ignores the source's hue and saturation; the range -1 to 1 maps to 0 to 1, so a
      // saturation of 0 gives 0.5.
      s = (a.saturation + 1) / 2;
    } else {
      h = fmod360(x.h + a.hue);
      s = a.saturation >= 0 ? x.s / (1 - 0.99f * a.saturation) : x.s * (1 + a.saturation);
    }
    // Positive values close part of the gap to white, negative ones scale towards black: l = 0.4
    // becomes 0.7 at 0.5 and 0.2 at -0.5.
    const float l = a.lightness >= 0 ? x.l + (1 - x.l) * a.lightness : x.l * (1 + a.lightness);
    return hsl_to_rgb(h, std::clamp(s, 0.0f, 1.0f), std::clamp(l, 0.0f, 1.0f));
  }
  Rgb operator()(const adjust::ShiftToColor& a) const {
    Rgb t = a.target;
    // The target takes on the source's lightness before the mix, so even a full amount changes
    // only hue and saturation.
    if (a.preserve_lightness) {
      const Hsl th = rgb_to_hsl(t);
      t = hsl_to_rgb(th.h, th.s, rgb_to_hsl(c).l);
    }
    Rgb o;
    for (int i = 0; i < 3; ++i) o[i] = c[i] + a.amount * (t[i] - c[i]);
    return o;
  }
  Rgb operator()(const adjust::TemperatureTint& a) const {
    // Plain channel gains: temperature 1 multiplies red by 1.3 and blue by 0.7, and a positive
    // tint lowers green.
    return {c[0] * (1 + 0.3f * a.temperature), c[1] * (1 - 0.3f * a.tint), c[2] * (1 - 0.3f * a.temperature)};
  }
};

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); }

Color rgb_in_model(Rgb rgb, const Color& like) {
  switch (like.model) {
    case tindrel_color::ColorModel::Rgb: return Color::rgb(rgb[0], rgb[1], rgb[2]);
    case tindrel_color::ColorModel::Cmyk: {
      // Black takes all the ink the three channels share: (0.5, 0.25, 0) gives k = 0.5, then c =
      // 0, m = 0.5 and y = 1. Pure black returns early because 1 - k would be 0.
      const float k = 1 - std::max({rgb[0], rgb[1], rgb[2]});
      if (k >= 1) return Color::cmyk(0, 0, 0, 1);
      return Color::cmyk((1 - rgb[0] - k) / (1 - k), (1 - rgb[1] - k) / (1 - k), (1 - rgb[2] - k) / (1 - k), k);
    }
    case tindrel_color::ColorModel::Gray:
      // The gray component counts ink, not light: white gives 0 and black gives 1.
      return Color::gray(std::clamp(1 - (0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]), 0.0f, 1.0f));
    default: return tindrel_color::to_model(Color::rgb(rgb[0], rgb[1], rgb[2]), like.model);
  }
}

}  // namespace

std::array<float, 3> hsl_to_rgb(float h, float s, float l) {
  if (s <= 0) return {l, l, l};
  const float q = l < 0.5f ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  const float H = h / 360;
  // The three channels read the same hue ramp a third of a turn apart, so t can fall outside 0 to
  // 1 and is wrapped first. For h = 30, s = 1, l = 0.5 they read 1, 0.5 and 0.
  auto f = [&](float t) {
    t = std::fmod(t, 1.0f);
    if (t < 0) t += 1;
    if (t < 1.0f / 6) return p + (q - p) * 6 * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
  };
  return {f(H + 1.0f / 3), f(H), f(H - 1.0f / 3)};
}

ToneChannel read_tone_channel(const Value& params) {
  const Value* v = params.is_object() ? params.find("channel") : nullptr;
  if (!v || !v->is_string()) return ToneChannel::All;
  std::string t = *v->as_string();
  for (char& ch : t)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (t == "r" || t == "red") return ToneChannel::Red;
  if (t == "g" || t == "green") return ToneChannel::Green;
  if (t == "b" || t == "blue") return ToneChannel::Blue;
  return ToneChannel::All;
}

ToneTable levels_table(float B, float W, float b, float w, float g) {
  ToneTable t;
  for (int i = 0; i < 256; ++i) {
    const float x = i / 255.0f;
    // When white is not above black the ramp would divide by 0 or run backwards, so the table
    // becomes a hard step at B.
    const float u = W > B ? std::clamp((x - B) / (W - B), 0.0f, 1.0f) : (x >= B ? 1.0f : 0.0f);
    // g must be above 0; g = 2 lifts u = 0.25 to 0.5. An output white below the output black
    // inverts the tones.
    t[i] = std::clamp(b + (w - b) * std::pow(u, 1 / g), 0.0f, 1.0f);
  }
  return t;
}

float curve_tangent(std::span<const CurvePoint> p, std::size_t j) {
  auto slope = [&](std::size_t k) {
    const float dx = p[k + 1].x - p[k].x;
    return dx > 0 ? (p[k + 1].y - p[k].y) / dx : 0.0f;
  };
  const std::size_t n = p.size();
  if (n < 2) return 0;
  if (j == 0) return slope(0);
  if (j + 1 >= n) return slope(n - 2);
  const float s0 = slope(j - 1), s1 = slope(j);
  // The harmonic mean leans to the flatter side, so slopes 1 and 3 give 1.5. Slopes of opposite
  // sign, or a flat side, give 0, which keeps the curve from overshooting at a peak.
  return s0 * s1 <= 0 ? 0.0f : 2 * s0 * s1 / (s0 + s1);
}

// Cubic Hermite interpolation over points in ascending x. No points means identity, and outside
// the points the nearest end's y holds.
float eval_tone_curve(std::span<const CurvePoint> p, float x) {
  if (p.empty()) return x;
  if (x <= p.front().x) return p.front().y;
  if (x >= p.back().x) return p.back().y;
  std::size_t k = 0;
  for (std::size_t i = 0; i + 1 < p.size(); ++i)
    if (p[i].x <= x && x <= p[i + 1].x) {
      k = i;
      break;
    }
  const float d = p[k + 1].x - p[k].x;
  if (d <= 0) return p[k].y;
  const float t = (x - p[k].x) / d, t2 = t * t, t3 = t2 * t;
  // Tangents are slopes in x, but t runs from 0 to 1 over the segment, hence the factor d.
  return p[k].y * (2 * t3 - 3 * t2 + 1) + d * curve_tangent(p, k) * (t3 - 2 * t2 + t) +
         p[k + 1].y * (3 * t2 - 2 * t3) + d * curve_tangent(p, k + 1) * (t3 - t2);
}

ToneTable curves_table(std::span<const CurvePoint> points) {
  ToneTable t;
  for (int i = 0; i < 256; ++i) t[i] = std::clamp(eval_tone_curve(points, i / 255.0f), 0.0f, 1.0f);
  return t;
}

std::optional<ColorAdjustment> read_color_adjustment(const tindrel_doc::Effect& e) {
  if (!is_color_adjustment(e.id)) return std::nullopt;
  const Value p = resolve_params(e.id, e.params);
  if (e.id == "adjust.brightnessContrast")
    return adjust::BrightnessContrast{num(p, "brightness", 0, -100, 100) / 100, num(p, "contrast", 0, -100, 100) / 100};
  if (e.id == "adjust.levels") {
    // The sliders run from 0 to 255 and the table works in 0 to 1. The gamma floor of 0.1 keeps
    // the exponent 1 / g at 10 or less.
    const auto table = levels_table(num(p, "inputBlack", 0, 0, 255) / 255, num(p, "inputWhite", 255, 0, 255) / 255,
                                    num(p, "outputBlack", 0, 0, 255) / 255, num(p, "outputWhite", 255, 0, 255) / 255,
                                    num(p, "gamma", 1, 0.1, 10));
    return adjust::Tone{read_tone_channel(p), std::make_shared<const ToneTable>(table)};
  }
  if (e.id == "adjust.curves") {
    const auto pts = read_curve_points(p);
    return adjust::Tone{read_tone_channel(p), std::make_shared<const ToneTable>(curves_table(pts))};
  }
  if (e.id == "adjust.hueSaturation")
    return adjust::HueSaturation{num(p, "hue", 0, -360, 360), num(p, "saturation", 0, -100, 100) / 100,
                                 num(p, "lightness", 0, -100, 100) / 100, flag(p, "colorize", false, false)};
  if (e.id == "adjust.shiftToColor") {
    const Color c = read_color_param(p, Color::rgb(1.0f, 0.5f, 0.0f));
    const auto rgb = tindrel_color::color_to_rgb(c);
    return adjust::ShiftToColor{{rgb[0], rgb[1], rgb[2]}, num(p, "amount", 50, 0, 100) / 100,
                                flag(p, "preserveLightness", true, true)};
  }
  // Reached by elimination, with no test of the id: another id accepted by is_color_adjustment
  // would be read as temperature and tint.
  return adjust::TemperatureTint{num(p, "temperature", 0, -100, 100) / 100, num(p, "tint", 0, -100, 100) / 100};
}

std::array<float, 3> adjust_rgb(std::span<const ColorAdjustment> list, std::array<float, 3> rgb) {
  for (const auto& a : list) {
    rgb = std::visit(Apply{rgb}, a);
    // Clamping between steps means that a value pushed past 1 by one adjustment cannot be
    // recovered by the next.
    for (float& v : rgb) v = clamp01(v);
  }
  return rgb;
}

std::uint32_t adjust_packed_rgb(std::span<const ColorAdjustment> list, std::uint32_t v) {
  const Rgb in{(v & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, ((v >> 16) & 0xFF) / 255.0f};
  const Rgb o = adjust_rgb(list, in);
  return std::uint32_t{to_byte(o[0])} | std::uint32_t{to_byte(o[1])} << 8 | std::uint32_t{to_byte(o[2])} << 16;
}

Color adjust_color(std::span<const ColorAdjustment> list, const Color& color) {
  const auto in = tindrel_color::color_to_rgb(color);
  const Rgb o = adjust_rgb(list, {in[0], in[1], in[2]});
  // An unchanged colour is returned as it came, so that a round trip through RGB does not alter
  // its components, such as a CMYK mix.
  if (std::abs(o[0] - in[0]) < 1e-6f && std::abs(o[1] - in[1]) < 1e-6f && std::abs(o[2] - in[2]) < 1e-6f) return color;
  return rgb_in_model(o, color);
}

AdjustmentList color_adjustment_params_collect(std::span<const tindrel_doc::Effect> effects) {
  AdjustmentList out;
  for (const auto& e : effects)
    if (e.visible && is_color_adjustment(e.id))
      if (auto a = read_color_adjustment(e)) out.push_back(std::move(*a));
  return out;
}

std::optional<AdjustmentList> color_adjustments_of(std::span<const tindrel_doc::Effect> effects) {
  AdjustmentList l = color_adjustment_params_collect(effects);
  if (l.empty()) return std::nullopt;
  return l;
}

}  // namespace tindrel_effects
