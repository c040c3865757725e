#pragma once
// The document paint values that colour management reads and changes: solid paints, gradient paints
// with their stops, geometry and freeform points, and built-in swatch values. These are the least
// forms the colour code needs; the document model may later own them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/color/color.hpp"
#include "engine/geom/point.hpp"

namespace tindrel_color {

// The plane's point, affine map and rectangle are the curve geometry's own.
using Point = tindrel_geom::Point;
using Affine = tindrel_geom::Affine;
using Bounds = tindrel_geom::Rect;

struct SolidPaint {
  Color color;
  std::optional<std::string> swatch;
  float tint = 1.0f;
};

struct GradientStop {
  float offset = 0.0f;
  Color color;
  float opacity = 1.0f;
  float midpoint = 0.5f;
  std::optional<std::string> swatch;
  float tint = 1.0f;
};

enum class GradientKind : std::uint8_t { Linear = 0, Radial = 1, Freeform = 2 };

struct Gradient {
  GradientKind kind = GradientKind::Linear;
  std::vector<GradientStop> stops;
};

struct GradientGeom {
  Point start;
  Point end;
  double aspect = 1.0;
  std::optional<Point> focal;
};

struct FreeformPoint {
  Point at;
  Color color;
  float opacity = 1.0f;
  float spread = 0.0f;
};

struct Freeform {
  std::vector<FreeformPoint> points;
  std::vector<std::vector<std::uint64_t>> lines;
  std::uint8_t mode = 0;
};

struct GradientPaint {
  Gradient gradient;
  std::optional<std::string> swatch;
  double angle = 0.0;
  std::optional<GradientGeom> geom;
  std::shared_ptr<const Freeform> freeform;
};

struct NoPaint {};
struct PatternPaint {
  std::string name;
  Affine matrix;  // pattern space to document space
};

using Paint = std::variant<NoPaint, SolidPaint, GradientPaint, PatternPaint>;

// Called with a colour, its swatch reference and tint, each changeable; returns true on a change.
using PaintColorFn = std::function<bool(Color&, std::optional<std::string>&, float&)>;

// Calls `fn` for the colour of a solid paint or for every stop of a gradient; other paints call
// nothing. A colour left without a swatch reference gets the tint 1.0.
bool paint_map_colors(Paint& paint, const PaintColorFn& fn);

// The paint of trim marks: every ink at full strength.
SolidPaint registration_paint();

struct SwatchRef {
  std::string name;
  float tint = 1.0f;
};

void set_solid_paint(SolidPaint& paint, const Color& color, const std::optional<SwatchRef>& swatch);

enum class SwatchKind : std::uint8_t { PlainColor = 0, Tint = 1, Group = 2 };

// A named colour entry of the document's swatch list, as far as the built-in values fill it.
struct Swatch {
  std::string name;
  SwatchKind kind = SwatchKind::PlainColor;
  std::optional<std::string> tint_record;
  Color color;
  float tint = 1.0f;
  bool first = false;
  bool spot = false;
};

// The "[Registration]" swatch, built once per process.
const Swatch& registration_swatch();

struct NamedColor {
  std::string name;
  std::string color;
};

// Appends one plain swatch per pair; a colour text that is no colour gives Rgb (0, 0, 0).
void named_color_swatches(const std::vector<NamedColor>& pairs, std::vector<Swatch>& out);
// Appends "K=" swatches for i from `last` down to `first`, with grey ink i / 10.
void grey_ramp_swatches(int first, int last, std::vector<Swatch>& out);

}  // namespace tindrel_color
