#pragma once
// A region's fill: flat, or a linear / circular / elliptical ramp with interior stops, mixed on sRGB
// values or in linear light; and the evaluation of such a fill at a point.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace scrivet_trace::gradient {

// sRGB values 0..1; points are in pixels of the traced image, y down.
using Rgb = std::array<float, 3>;

struct Point2 {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point2&, const Point2&) = default;
};

// How a ramp mixes its stops: in linear light, or on the sRGB values.
enum class InterpSpace { LinearRgb, Srgb };

// An interior stop: its place along the ramp (0..1, ascending in a fill) and colour.
struct GradientStop {
  double offset = 0;
  Rgb colour{};
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct FlatFill {
  Rgb colour{};
  friend bool operator==(const FlatFill&, const FlatFill&) = default;
};

// A ramp from c0 at p0 to c1 at p1, constant across the axis and clamped beyond its ends.
struct LinearFill {
  Point2 p0;
  Point2 p1;
  Rgb c0{};
  Rgb c1{};
  InterpSpace interp = InterpSpace::Srgb;
  std::vector<GradientStop> mids;
  friend bool operator==(const LinearFill&, const LinearFill&) = default;
};

// A ramp from c0 at the centre to c1 at radius `r` and beyond; elliptical when `aspect` ≠ 1, whose second
// axis (turned by `angle`, radians) is `r / aspect` long.
struct RadialFill {
  Point2 c;
  double r = 0;
  Rgb c0{};
  Rgb c1{};
  InterpSpace interp = InterpSpace::Srgb;
  double aspect = 1;
  double angle = 0;
  std::vector<GradientStop> mids;
  friend bool operator==(const RadialFill&, const RadialFill&) = default;
};

// One region's fill, compared field by field.
struct RegionFill {
  std::variant<FlatFill, LinearFill, RadialFill> kind;

  RegionFill() : kind(FlatFill{}) {}
  RegionFill(FlatFill f) : kind(std::move(f)) {}
  RegionFill(LinearFill f) : kind(std::move(f)) {}
  RegionFill(RadialFill f) : kind(std::move(f)) {}
  static RegionFill flat(Rgb c) { return RegionFill(FlatFill{c}); }

  bool is_flat() const { return std::holds_alternative<FlatFill>(kind); }
  const FlatFill* as_flat() const { return std::get_if<FlatFill>(&kind); }
  const LinearFill* as_linear() const { return std::get_if<LinearFill>(&kind); }
  const RadialFill* as_radial() const { return std::get_if<RadialFill>(&kind); }
  // Interior stops; empty for a flat fill.
  const std::vector<GradientStop>& mids() const;
  std::size_t stop_count() const { return mids().size(); }

  // The fill's colour at a pixel place.
  Rgb color_at(double x, double y) const;
  // Ramp parameter in 0..1 (0 for a flat fill).
  double param_at(double x, double y) const;
  // Same geometry and mixing space, new colours; a flat fill comes back unchanged.
  RegionFill with_stops(Rgb c0, std::vector<GradientStop> mids, Rgb c1) const;
  // "flat", "linear/srgb", "radial/lin", "ellipse/srgb", ...
  std::string_view label() const;
  // One-line rendering for diagnostics.
  std::string describe() const;
  // c0, each interior stop colour, c1 (one colour for a flat fill); never empty.
  std::vector<Rgb> colour_list() const;

  friend bool operator==(const RegionFill&, const RegionFill&) = default;
};

// A region painted by a ramp that also fades in opacity: colour fill first, opacity fill second (the
// opacity rides in the first channel of the opacity fill's colours).
struct FadePair {
  RegionFill colour;
  RegionFill opacity;
  friend bool operator==(const FadePair&, const FadePair&) = default;
};

// The sRGB curve each way on 0..1 values.
float srgb_to_linear(float c);
float linear_to_srgb(double v);

// The colour at ramp place t (0..1) between c0, the interior stops and c1, mixed in `interp`.
Rgb interpolate_stops(const Rgb& c0, const std::vector<GradientStop>& mids, const Rgb& c1, double t,
                      InterpSpace interp);

// One fill prepared for evaluation at many points; gives exactly RegionFill::color_at.
class FillEvaluator {
 public:
  explicit FillEvaluator(const RegionFill& fill);
  FillEvaluator(RegionFill&&) = delete;  // borrows: the fill must outlive the evaluator
  Rgb color_at(double x, double y) const;
  // The place along the ramp at a point, and the colour at a place: color_at is the one of the other.
  double param_at(double x, double y) const;
  Rgb color_at_param(double t) const;
  // color_at_param at each place, in order, with the fill's kind read once.
  std::vector<Rgb> colours_at_params(const std::vector<double>& places) const;
  const RegionFill& fill() const { return *fill_; }

 private:
  enum class Shape { Flat, Linear, Radial };

  std::vector<std::array<double, 3>> linear_table_;
  const RegionFill* fill_;
  Shape shape_ = Shape::Flat;
  const std::vector<GradientStop>* mids_ = nullptr;
  const Rgb* c0_ = nullptr;
  const Rgb* c1_ = nullptr;
  // Linear: origin, axis and its squared length; radial: centre, radius and aspect.
  double ox_ = 0, oy_ = 0, ax_ = 0, ay_ = 0, len_ = 0, r_ = 0, aspect_ = 1;
  double sin_angle_ = 0;
  double cos_angle_ = 1;
};

struct EdgeColours {
  Rgb colour_a{};
  Rgb colour_b{};
  double distance = 0;
};
// The two colours to compare across a boundary between two fills at a point: the larger contrast of
// the point colours and the fills' representative colours.
EdgeColours edge_colours(const RegionFill& a, const RegionFill& b, double x, double y);

// Text of a double for diagnostics: shortest round trip, ".0" on whole numbers, exponent form below
// 1e-4 and from 1e16 on.
std::string debug_number(double v);
std::string debug_number(float v);

}  // namespace scrivet_trace::gradient
