#pragma once
// Traced path data: the geometry every tracer pass exchanges (lines, cubics, elliptical arcs), and the
// writers that turn it into SVG path data. Types are header-only so the fitters (scrivet-fit), the
// planar map and the fast tracer can use them without linking scrivet_cli.
//
// Segment::point_at and TracedPath::reversed are declared here and defined beside the arc centre
// conversion in scrivet-fit (path geometry), so that every fitter can call them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/geom/point.hpp"

namespace scrivet_cli::pathdata {

// The engine's plain point (header only, as orient2d's), so that one matrix type serves both.
using tindrel_geom::Point;

struct Line {
  Point end;
  friend bool operator==(const Line&, const Line&) = default;
};

struct Cubic {
  Point c1;  // first control point
  Point c2;  // second control point
  Point end;
  friend bool operator==(const Cubic&, const Cubic&) = default;
};

struct Arc {
  double rx = 0.0;
  double ry = 0.0;
  double phi = 0.0;  // rotation of the ellipse's x axis, radians
  bool large_arc = false;
  bool sweep = false;
  Point end;
  friend bool operator==(const Arc&, const Arc&) = default;
};

// A segment starts where the one before it ends (or at the path's start).
// Use it as a std::variant: std::get_if<Cubic>(&seg), std::visit(..., seg).
struct Segment : std::variant<Line, Cubic, Arc> {
  using std::variant<Line, Cubic, Arc>::variant;
  using std::variant<Line, Cubic, Arc>::operator=;

  Point end() const {
    return std::visit([](const auto& s) { return s.end; }, base());
  }
  // t clamped to 0..1; t = 0 gives `start` and t = 1 the end exactly.
  Point point_at(Point start, double t) const;

  const std::variant<Line, Cubic, Arc>& base() const { return *this; }
  std::variant<Line, Cubic, Arc>& base() { return *this; }
  friend bool operator==(const Segment& a, const Segment& b) { return a.base() == b.base(); }
};

struct TracedPath {
  Point start;
  std::vector<Segment> segments;
  bool closed = false;  // fitted from a closed point sequence; the writers do not read it

  // The same path walked the other way (cubic controls swapped, arc sweep inverted).
  TracedPath reversed() const;
  friend bool operator==(const TracedPath&, const TracedPath&) = default;
};

// One piece of a face boundary: an edge of the planar map, walked backwards when `reversed`.
struct RingPiece {
  std::size_t edge = 0;
  bool reversed = false;
  friend bool operator==(const RingPiece&, const RingPiece&) = default;
};

// The pieces of one closed face boundary, each ending where the next starts.
using Ring = std::vector<RingPiece>;

// Replacement for one edge of a ring, already oriented along the ring; nothing keeps the edge's path.
using EdgeOverride = std::function<std::optional<TracedPath>(std::size_t edge)>;

// An override that never replaces anything.
inline EdgeOverride no_override() {
  return [](std::size_t) { return std::optional<TracedPath>{}; };
}

// Writers. All append to `out` and never clear it. `decimals` digits after the point, ties to even.
void write_path(const TracedPath& path, bool close, std::uint16_t decimals, std::string& out);
void write_closed_segments(Point start, const std::vector<Segment>& segments, std::uint16_t decimals,
                           std::string& out);
void write_ring(const Ring& ring, const std::vector<TracedPath>& edge_paths, const EdgeOverride& over,
                std::uint16_t decimals, std::string& out);
void write_polyline(const std::vector<Point>& points, std::uint16_t decimals, std::string& out);

// The ring joined into one geometric path: start of the first piece with segments, all segments.
struct JoinedPath {
  Point start;
  std::vector<Segment> segments;
};
JoinedPath ring_path(const Ring& ring, const std::vector<TracedPath>& edge_paths);

// Number text of the writers: fixed notation, exact value correctly rounded, "-0.00" kept.
std::string coord(double v, std::uint16_t decimals);

// Decimals of the SVG writers: SCRIVET_EMIT_DECIMALS, 2 when unset or not a number that fits.
std::uint16_t emit_decimals();

}  // namespace scrivet_cli::pathdata

namespace scrivet_cli {
using pathdata::Point;
using pathdata::Segment;
using pathdata::TracedPath;
using pathdata::RingPiece;
using pathdata::Ring;
using pathdata::EdgeOverride;
}  // namespace scrivet_cli
