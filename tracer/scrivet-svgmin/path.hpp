#pragma once
// The minifier's path model: absolute lines and cubics that carry their start point, grouped into
// subpaths; the SVG path-data tokenizer and the reader that builds the model from a `d` attribute.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scrivet-cli/pathdata.hpp"

namespace scrivet_svgmin {

using Point = scrivet_cli::pathdata::Point;
using Segment = scrivet_cli::pathdata::Segment;
using TracedPath = scrivet_cli::pathdata::TracedPath;

enum class SegKind : std::uint8_t { Line, Cubic };

struct PathSeg {
  SegKind kind = SegKind::Line;
  Point p0, p1, p2, p3;  // a line runs p0 -> p1
  friend bool operator==(const PathSeg&, const PathSeg&) = default;
};

struct SvgSubpath {
  std::vector<PathSeg> segs;
  bool closed = false;
};

// A shape the refit recognised: kind 0 Circle (r, cx, cy), 1 Ellipse (rx, ry, phi, cx, cy), 2 Rect
// (x, y, width, height, rx).
enum class FormKind : std::uint8_t { Circle = 0, Ellipse = 1, Rect = 2 };
struct PrimitiveForm {
  FormKind kind = FormKind::Circle;
  std::array<double, 5> params{};
};

// A line becomes Line to p1, a cubic Cubic p1, p2, p3.
Segment to_segment(const PathSeg& s);

}  // namespace scrivet_svgmin

namespace scrivet_svgmin::path {

// One command of path data as written: the letter (implicit repeats get the letter they stand for:
// L or l after a moveto, the same letter otherwise) and its numbers.
struct PathToken {
  char letter = 'M';
  std::array<double, 7> v{};
  std::size_t count = 0;
};

struct Tokens {
  std::vector<PathToken> tokens;
  std::string error;  // empty when the whole text was read
};

// Reads until the end or the first error; the tokens before an error stand.
Tokens tokenize(std::string_view d);

// Fails with "bad path data: <reason>".
std::expected<std::vector<SvgSubpath>, std::string> parse_path_data(std::string_view d);

}  // namespace scrivet_svgmin::path
