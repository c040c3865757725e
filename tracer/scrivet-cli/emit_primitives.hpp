#pragma once
// Primitive shapes fitted to whole closed edges: their path data, their shape elements, and the
// stroked outline of a ring-shaped face bounded by two concentric primitives.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-cli/rings.hpp"

namespace scrivet_cli::emit {

struct Circle {
  double r = 0.0;
  double cx = 0.0;
  double cy = 0.0;
};

struct Ellipse {
  double rx = 0.0;
  double ry = 0.0;
  double angle = 0.0;  // radians
  double cx = 0.0;
  double cy = 0.0;
};

struct RoundRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double r = 0.0;  // below 0.0001 in magnitude: square corners
};

using Primitive = std::variant<Circle, Ellipse, RoundRect>;
// One entry per edge; nothing for an edge without a fitted shape.
using Primitives = std::vector<std::optional<Primitive>>;

// A Circle or RoundRect drawn along the middle of a band of `stroke_width`.
struct StrokedPrimitive {
  Primitive shape;
  double stroke_width = 0.0;
};

// Harmonising results read by the writers: face -> settled path data; face -> use of a shared mark.
struct ReuseEntry {
  std::string target;
  std::string transform;
};
using SettledPaths = std::unordered_map<std::size_t, std::string>;
using ReuseEntries = std::unordered_map<std::size_t, ReuseEntry>;
// Face -> outline element of a ring-shaped face.
using StrokeElements = std::unordered_map<std::size_t, std::string>;

std::string primitive_path_data(const Primitive& p, std::uint16_t decimals);
std::string primitive_element(const Primitive& p, const std::string& fill, const std::string& extra,
                              std::uint16_t decimals);
std::string outlined_primitive_element(const StrokedPrimitive& s, const std::string& colour, std::uint16_t decimals);
std::optional<StrokedPrimitive> stroke_between(const std::optional<Primitive>& outer,
                                               const std::optional<Primitive>& inner);

// The primitive of a ring made of exactly one piece, or nothing.
const Primitive* lone_primitive(const Ring& ring, const Primitives& primitives);

struct StrokeFaceInputs {
  const std::vector<bool>& dropped;
  const std::vector<std::vector<std::size_t>>& extra_holes;
  const std::vector<std::string>& paints;
  const std::vector<std::string>& opacity_attrs;
  const OuterLists& outer;
  const std::vector<std::vector<Ring>>& region_rings;
  const Primitives& primitives;
  const SettledPaths& settled;
  const ReuseEntries& reuse;
};

void collect_stroke_elements(const StrokeFaceInputs& in, std::size_t first, std::size_t last,
                             std::uint16_t decimals, StrokeElements& out);

}  // namespace scrivet_cli::emit
