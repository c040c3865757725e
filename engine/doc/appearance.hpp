#pragma once
// The appearance stack of a node: fill and stroke layers bottom to top, node-level effects and the
// position of the node's own contents.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/arc.hpp"
#include "engine/color/paint.hpp"
#include "engine/doc/effect.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_doc {

using tindrel_color::Paint;
using tindrel_geom::Affine;
using tindrel_geom::Point;
using tindrel_geom::Rect;

enum class BlendMode : std::uint8_t {
  Normal, Darken, Multiply, ColorBurn, Lighten, Screen, ColorDodge, Overlay,
  SoftLight, HardLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity
};
enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };
enum class StrokeAlign : std::uint8_t { Center, Inside, Outside };
enum class StrokeGradientMode : std::uint8_t { Within, Along, Across };
// Arrowhead shapes 0..39; 255 means no arrowhead.
using ArrowKind = std::uint8_t;
inline constexpr ArrowKind kNoArrow = 255;

struct Dash {
  std::vector<double> pattern;
  double offset = 0.0;
  bool align_corners = false;
  static std::expected<Dash, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  friend bool operator==(const Dash&, const Dash&) = default;
  static std::expected<Dash, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};

struct WidthPoint {
  double position = 0.0;
  double left = 1.0;
  double right = 1.0;
  friend bool operator==(const WidthPoint&, const WidthPoint&) = default;
};
struct WidthProfile {
  std::vector<WidthPoint> points;
  friend bool operator==(const WidthProfile&, const WidthProfile&) = default;
  static std::expected<WidthProfile, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};
struct PressurePoint {
  double position = 0.0;
  double pressure = 0.0;
  friend bool operator==(const PressurePoint&, const PressurePoint&) = default;
};
struct PressureProfile {
  std::vector<PressurePoint> points;
  friend bool operator==(const PressureProfile&, const PressureProfile&) = default;
  static std::expected<PressureProfile, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};

struct FillLayer {
  Paint paint;
  float opacity = 1.0f;
  BlendMode blend = BlendMode::Normal;
  bool visible = true;
  std::vector<Effect> effects;
  bool overprint = false;
  // Reads the record from the body of a tagged union (engine/doc/records_read.cpp).
  static std::expected<FillLayer, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};

struct StrokeLayer {
  Paint paint;
  double width = 1.0;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  double miter_limit = 10.0;
  StrokeAlign align = StrokeAlign::Center;
  std::optional<Dash> dash;
  ArrowKind start_arrow = kNoArrow;
  ArrowKind end_arrow = kNoArrow;
  std::array<double, 2> arrow_scale{100.0, 100.0};
  std::optional<WidthProfile> profile;
  std::optional<std::string> brush;
  float opacity = 1.0f;
  BlendMode blend = BlendMode::Normal;
  bool visible = true;
  std::vector<Effect> effects;
  bool arrow_align = false;
  bool overprint = false;
  StrokeGradientMode gradient_mode = StrokeGradientMode::Within;
  std::optional<PressureProfile> pressure;
  // Reads the record from the body of a tagged union (engine/doc/records_read.cpp).
  static std::expected<StrokeLayer, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
};

bool operator==(const FillLayer& a, const FillLayer& b);
bool operator==(const StrokeLayer& a, const StrokeLayer& b);

using AppearanceItem = std::variant<FillLayer, StrokeLayer>;

struct Appearance {
  std::vector<AppearanceItem> items;
  std::vector<Effect> effects;
  std::optional<std::size_t> contents_index;
  // Reads a parsed JSON value, or the body of a tagged union (engine/doc/records_read.cpp).
  static std::expected<Appearance, json_read::DocReadError> from_value(const json_read::BufferedValue& v);
  static std::expected<Appearance, json_read::DocReadError> from_content(const json_read::BufferedValue& v);
  // The same, in a new shared block of its own.
  static std::expected<tl::Arc<Appearance>, json_read::DocReadError> shared_from_content(const json_read::BufferedValue& v);
  // A new shared block around an empty appearance: what a node read without one holds.
  static tl::Arc<Appearance> default_shared();
  friend bool operator==(const Appearance&, const Appearance&) = default;
};

// Paint equality with IEEE float comparison.
bool paint_eq(const Paint& a, const Paint& b);

// The paint of a fill or stroke layer.
inline Paint& item_paint(AppearanceItem& item) {
  return std::visit([](auto& l) -> Paint& { return l.paint; }, item);
}
inline const Paint& item_paint(const AppearanceItem& item) {
  return std::visit([](const auto& l) -> const Paint& { return l.paint; }, item);
}

// A caller's point mapping: the affine transform approximating the mapping near a point.
using PointMapping = std::function<Affine(Point)>;

namespace appearance {

const FillLayer* last_fill(const Appearance& a);
FillLayer* last_fill(Appearance& a);
const StrokeLayer* last_stroke(const Appearance& a);
StrokeLayer* last_stroke(Appearance& a);
Paint last_fill_paint(const Appearance& a);
// Whether any effect of the stack or of one of its layers is switched on.
bool has_visible_effect(const Appearance& a);
Paint last_stroke_paint(const Appearance& a);
void set_fill_paint(Appearance& a, Paint p);
void set_stroke_paint(Appearance& a, Paint p);
FillLayer new_fill_layer(Paint p);
StrokeLayer new_stroke_layer(Paint p, double width);
Appearance fill_and_stroke(Paint fill, Paint stroke, double width);
// Items beneath the contents, items above.
std::pair<std::span<const AppearanceItem>, std::span<const AppearanceItem>> split_at_contents(const Appearance& a);
void set_contents_index(Appearance& a, std::size_t i);
void scale_strokes(Appearance& a, double k);
std::pair<double, double> width_factors_at(const std::vector<WidthPoint>& pts, double x);
std::pair<std::pair<double, double>, std::pair<double, double>> width_factors_around(const std::vector<WidthPoint>& pts,
                                                                                     double x);
double pressure_at(const std::vector<PressurePoint>& pts, double x);
// Entries all finite and not negative, one of them above 0.
bool dash_is_effective(const Dash& dash);
double stroke_profile_max_factor(const StrokeLayer& s);
// end: 0 start, 1 end.
double arrow_extent(const StrokeLayer& s, int end);

// Gradient geometry over a box (minimum and maximum corners); stroke layers use the box grown by
// half their width. Stored geometry is kept.
void gradients_from_angle(Appearance& a, const Rect& box);
// The same, under the name the layer nodes of a group's own appearance use.
inline void stroke_gradients_from_angle(Appearance& a, const Rect& box) { gradients_from_angle(a, box); }
// Linear gradients only: geometry over the box, then the mapping's local affine at the midpoint.
void gradients_from_angle_transformed(Appearance& a, const Rect& box, const PointMapping& m);
// Every gradient through the mapping; freeform points each through the local affine at the point.
void warp_gradients(Appearance& a, const PointMapping& m);

}  // namespace appearance
}  // namespace tindrel_doc
