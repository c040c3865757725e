#pragma once
// Lenient readers of an effect's resolved parameter object: a value that cannot be read gives the
// caller's default, never an error. Numbers may come as text ("12px"), colours as names,
// hexadecimal text, arrays or colour objects, curve points as text or arrays.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "engine/color/color.hpp"

namespace tindrel_effects {

enum class JoinKind : std::uint8_t { Bevel = 0, Miter = 1, Round = 2 };

// The leading run of ASCII digits, "+", "-", "." , "e" and "E" of a text (already trimmed).
std::string numeric_prefix(std::string_view text);
// A decimal number by the plain grammar: optional sign, digits with an optional fraction (at least
// one digit on either side of the point), optional exponent with at least one digit.
std::optional<double> parse_decimal(std::string_view text);

double param_f64(const tl::json::Value& params, std::string_view name, double def);
bool param_bool(const tl::json::Value& params, std::string_view name, bool def);
// `points`: false only for a six-byte text equal to "corner" ignoring ASCII case.
bool param_points_smooth(const tl::json::Value& params);
JoinKind param_join(const tl::json::Value& params, std::string_view name);

// The colour tag of a colour object's "model" member: 0 rgb, 1 cmyk, 2 gray, 3 lab.
std::expected<std::uint8_t, std::string> color_model_from_value(const tl::json::Value& v);
// A colour object {"model": …, components}; the error carries the document reader's message.
std::expected<tindrel_color::Color, std::string> read_color_object(const tl::json::Value& v);
namespace params {
// A colour object internally tagged by "model".
inline std::expected<tindrel_color::Color, std::string> visit_tagged_color(const tl::json::Value& v) {
  return read_color_object(v);
}
}  // namespace params
// The parameter "color": text, an array of at least three numbers, or a colour object.
tindrel_color::Color param_color(const tl::json::Value& params, tindrel_color::Color def);

struct CurvePointF64 {
  double x = 0.0, y = 0.0;
  friend bool operator==(const CurvePointF64&, const CurvePointF64&) = default;
};
struct CurvePoint {
  float x = 0.0f, y = 0.0f;
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};
inline constexpr std::size_t kMaxCurvePoints = 256;

// "x,y" split at the first comma, both sides trimmed and parsed (inf and nan accepted).
std::optional<CurvePointF64> parse_point_pair(std::string_view piece);
std::vector<CurvePointF64> curve_points_from_text(std::string_view text);
std::vector<CurvePointF64> curve_points_from_array(const tl::json::Array& items);
// Each coordinate clamped to 0..255 and divided by 255.
std::vector<CurvePoint> curve_points_to_unit(std::vector<CurvePointF64> points);
// `points` of the curves adjustment: finite points, at most 256, sorted by x, near-equal x dropped;
// fewer than two give (0, 0) and (1, 1).
std::vector<CurvePoint> read_curve_points(const tl::json::Value& params);

}  // namespace tindrel_effects
