#pragma once
// The JSON records that cross the plug-in boundary: the input path as the host writes it, and the
// path, paint and colour records read back from an answer. Reading uses the document form's own
// record readers, so a plug-in may hand back what it received.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engine/color/paint.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_plugins {

// {"p": [x, y]} plus "in"/"out" where a handle leaves the point, plus "kind": "Smooth" when smooth.
tl::json::Value anchor_to_json(const tindrel_geom::path::Anchor& a);
// {"subpaths": [{"anchors": [...], "closed": flag}, ...]}.
tl::json::Value path_data_to_json(const tindrel_geom::path::PathData& p);

// The compact text a plug-in receives: the shared JSON writer's form, except that an exponent
// always carries its sign (1e+16, 1.5e-7).
std::string exchange_text(const tl::json::Value& v);

// Each fails with the record readers' message.
std::expected<tindrel_geom::path::PathData, std::string> path_data_from_json(const tl::json::Value& v);
std::expected<tindrel_color::Paint, std::string> paint_from_json(const tl::json::Value& v);
std::expected<tindrel_color::Color, std::string> color_from_content(const tl::json::Value& v);

// The records inside them, each by the reader the records above use: an anchor ("p" required, "in"
// and "out" null or a point, "kind"), a point as [x, y] or {"x", "y"} (path form), and, over the
// buffered content a paint's tag leaves, the gradient records and their point.
std::expected<tindrel_geom::path::AnchorRepr, std::string> anchor_from_json(const tl::json::Value& v);
std::expected<tindrel_geom::Point, std::string> point_from_json(const tl::json::Value& v);
std::expected<tindrel_geom::Point, std::string> point_from_content(const tl::json::Value& v);
std::expected<tindrel_color::GradientPaint, std::string> read_gradient_paint(const tl::json::Value& v);
std::expected<tindrel_color::Gradient, std::string> read_gradient(const tl::json::Value& v);
std::expected<tindrel_color::GradientStop, std::string> read_gradient_stop(const tl::json::Value& v);
std::expected<tindrel_color::GradientGeom, std::string> read_gradient_geom(const tl::json::Value& v);
std::expected<tindrel_color::Freeform, std::string> read_freeform(const tl::json::Value& v);
std::expected<tindrel_color::FreeformPoint, std::string> read_freeform_point(const tl::json::Value& v);

// The variant bodies, enumerated values and lists inside those records, each read alone by the
// document form's own reader for it (the one the records above go through).
std::expected<tindrel_color::Paint, std::string> read_none_paint(const tl::json::Value& body);
std::expected<tindrel_color::SolidPaint, std::string> read_solid_paint(const tl::json::Value& body);
std::expected<tindrel_color::PatternPaint, std::string> read_pattern_paint(const tl::json::Value& body);
std::expected<tindrel_color::Color, std::string> read_rgb(const tl::json::Value& body);
std::expected<tindrel_color::Color, std::string> read_cmyk(const tl::json::Value& body);
std::expected<tindrel_color::Color, std::string> read_gray(const tl::json::Value& body);
std::expected<tindrel_color::Color, std::string> read_lab(const tl::json::Value& body);
std::expected<tindrel_color::GradientKind, std::string> read_gradient_kind_id(const tl::json::Value& v);
// 0 for "points", 1 for "lines".
std::expected<std::uint8_t, std::string> read_freeform_mode_id(const tl::json::Value& v);
std::expected<std::vector<tindrel_geom::path::AnchorRepr>, std::string> read_anchor_list(const tl::json::Value& v);
std::expected<std::vector<tindrel_geom::path::SubPath>, std::string> read_sub_path_list(const tl::json::Value& v);
std::expected<std::vector<tindrel_color::GradientStop>, std::string> read_gradient_stop_list(const tl::json::Value& v);
std::expected<std::vector<tindrel_color::FreeformPoint>, std::string> read_freeform_point_list(const tl::json::Value& v);
std::expected<std::vector<std::vector<std::uint64_t>>, std::string> read_freeform_line_list(const tl::json::Value& v);
// Non-negative JSON integers only.
std::expected<std::vector<std::uint64_t>, std::string> read_index_list(const tl::json::Value& v);

// One paint of an answer read, checked against its limits and normalised (null is no paint);
// a failure carries the location, ": " and the message.
std::expected<tindrel_color::Paint, std::string> check_paint(const tl::json::Value& value, const std::string& loc);

// A failure at a place in an answer: the location, ": " and the message.
std::unexpected<std::string> at(const std::string& loc, const std::string& message);
// Bounded to low..high; a NaN comes out as low.
template <class T>
T clamp(T v, T low, T high) {
  return std::min(high, std::max(low, v));
}

// Coordinates a plug-in hands back must be finite and within this many points of the origin.
inline constexpr double kMaxPluginCoordinate = 4000000.0;

namespace effect {

// Fails with the location, ": " and "coordinate out of range (limit ±4000000 pt)".
std::expected<void, std::string> check_point(double x, double y, const std::string& loc);
// Components clamped: rgb, cmyk and gray to 0..1; lab l to 0..100, a and b to -128..127.
tindrel_color::Color clamp_color(tindrel_color::Color c);
// The paint check of an answer's fills and strokes, under the name the answer checks use.
using tindrel_plugins::check_paint;

}  // namespace effect

}  // namespace tindrel_plugins
