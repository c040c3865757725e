#pragma once
// Brush records: a named brush and its five kinds, each declared once with its reader, the
// colorization and art-scale unions, the default artworks and the checks a read brush gets.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/color/color.hpp"
#include "engine/doc/document.hpp"
#include "engine/doc/enums.hpp"
#include "engine/doc/node.hpp"
#include "engine/doc/read_frame.hpp"
#include "engine/doc/records_node.hpp"
#include "engine/doc/records_unions.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_brush {

using tindrel_color::Color;
using tindrel_doc::ArtDirection;
using tindrel_doc::BristleShape;
using tindrel_doc::PatternFit;
using tindrel_doc::VariationMode;
using tindrel_doc::json_read::BufferedValue;
using tindrel_doc::json_read::DocReadError;
using Node = tindrel_doc::node::Node;
using tindrel_geom::path::PathData;

namespace defaults {
Node dot_art();      // circle of radius 2 about the origin
Node lens_art();     // lens 100 long, tapering at both ends
Node dash_tile();    // 10 x 1.5 tile holding a rounded black dash 7 long
}  // namespace defaults

// A [low, high] pair of a scatter quantity.
using Range = std::array<double, 2>;

struct Colorization {
  enum class Method : std::uint8_t { None, Tints, TintsAndShades, HueShift };
  Method method = Method::None;
  Color key;  // the artwork colour that maps to the stroke colour (HueShift only)
  static Colorization none() { return {}; }
  static Colorization tints() { return {Method::Tints, {}}; }
  static Colorization hue_shift(Color key) { return {Method::HueShift, key}; }
  friend bool operator==(const Colorization& a, const Colorization& b) {
    return a.method == b.method && (a.method != Method::HueShift || a.key.same_bits(b.key));
  }
  static std::expected<Colorization, DocReadError> from_content(const BufferedValue& v);
  // The body of "hueShift": what remains of a colorization once its tag is taken out.
  static std::expected<Colorization, DocReadError> hue_shift_from_content(const BufferedValue& body);
};

struct ArtScale {
  enum class Mode : std::uint8_t { Proportional, Stretch, BetweenGuides };
  Mode mode = Mode::Stretch;
  double start = 0.0;  // BetweenGuides only: fractions of the artwork's length
  double end = 1.0;
  friend bool operator==(const ArtScale&, const ArtScale&) = default;
  static std::expected<ArtScale, DocReadError> from_content(const BufferedValue& v);
  // The body of "betweenGuides": what remains of an art scale once its tag is taken out.
  static std::expected<ArtScale, DocReadError> between_guides_from_content(const BufferedValue& body);
};

struct Calligraphic {
  double angle = 0.0;
  double roundness = 100.0;
  double size = 3.0;
  std::array<double, 3> variation{0.0, 0.0, 0.0};
  std::optional<std::array<VariationMode, 3>> modes;  // absent: random where the variation is not 0
  friend bool operator==(const Calligraphic&, const Calligraphic&) = default;
  static std::expected<Calligraphic, DocReadError> from_content(const BufferedValue& v);
};

struct Scatter {
  Node art = defaults::dot_art();
  Range size{100.0, 100.0};
  Range spacing{100.0, 100.0};
  Range scatter{0.0, 0.0};
  Range rotation{0.0, 0.0};
  bool rotation_relative_to_path = false;
  Colorization colorization;
  std::optional<std::array<VariationMode, 4>> modes;
  static std::expected<Scatter, DocReadError> from_content(const BufferedValue& v);
};

struct ArtBrush {
  Node art = defaults::lens_art();
  ArtDirection direction = ArtDirection::leftToRight;
  ArtScale scale;
  double width = 100.0;
  bool flip_along = false;
  bool flip_across = false;
  Colorization colorization = Colorization::tints();
  static std::expected<ArtBrush, DocReadError> from_content(const BufferedValue& v);
};

struct PatternBrush {
  Node side = defaults::dash_tile();
  std::optional<Node> outer_corner;
  std::optional<Node> inner_corner;
  std::optional<Node> start;
  std::optional<Node> end;
  double scale = 100.0;
  double spacing = 0.0;
  PatternFit fit = PatternFit::stretch;
  bool flip_along = false;
  bool flip_across = false;
  Colorization colorization = Colorization::tints();
  static std::expected<PatternBrush, DocReadError> from_content(const BufferedValue& v);
};

struct Bristle {
  BristleShape shape = BristleShape::roundPoint;
  double size = 6.0;
  double length = 100.0;
  double density = 50.0;
  double thickness = 40.0;
  double opacity = 75.0;
  double stiffness = 50.0;
  friend bool operator==(const Bristle&, const Bristle&) = default;
  static std::expected<Bristle, DocReadError> from_content(const BufferedValue& v);
};

using BrushKindVariant = std::variant<Calligraphic, Scatter, ArtBrush, PatternBrush, Bristle>;
struct BrushKind {
  BrushKindVariant v;
  // A buffered brush object without its name: the tag "type" and the kind's own keys.
  static std::expected<BrushKind, DocReadError> from_content(const BufferedValue& v);
  // The entries of a brush object other than "name", in input order.
  static std::expected<BrushKind, DocReadError> from_flattened(BufferedValue::Map entries);
};

struct Brush {
  std::string name;
  BrushKind kind;
  // A parsed JSON object: "name", "type" and the kind's keys side by side.
  static std::expected<Brush, DocReadError> from_value(const BufferedValue& v);
  static std::expected<Brush, DocReadError> from_json(const tl::json::Value& v);
  // Replaces non-finite numbers by their defaults and clamps them to the working ranges.
  void sanitize();
};

// Default artworks (node id 0, fills solid black at tint 1 and opacity 1).
namespace defaults {
// One solid fill of the colour, nothing else.
tindrel_doc::Appearance solid_fill_appearance(Color color);
// A plain group (id 0) of the nodes, in order.
Node group_of(std::vector<Node> nodes);
std::vector<tindrel_doc::NodeRef> path_nodes_from_paths(std::vector<PathData> paths);
// An even-odd compound path (id 0) of the paths, filled black on the compound node.
Node compound_node(std::vector<PathData> paths);
Node ring_art();
// Smooth anchors through the points, handles a sixth of the way to the cyclic neighbours.
std::vector<tindrel_geom::path::Anchor> smooth_closed_anchors(const std::vector<tindrel_geom::Point>& points);
// The process-wide built-in library, built on first use.
const std::vector<Brush>& default_brushes();
}  // namespace defaults
using defaults::solid_fill_appearance;
inline Node default_art_brush_art() { return defaults::lens_art(); }
inline Node default_pattern_side() { return defaults::dash_tile(); }

void sanitize_brush(Brush& brush);
// One element of a document's brush list: a sanitised brush, or nothing (the failure is dropped unlogged).
std::optional<Brush> read_brush_entry(const tl::json::Value& v);
// The document's brush list: its metadata "brushes" array, or the built-in library without one.
std::vector<Brush> document_brushes(const tindrel_doc::Document& doc);

}  // namespace tindrel_brush
