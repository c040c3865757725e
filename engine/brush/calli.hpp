#pragma once
// The calligraphic brush: an elliptical nib swept along each track into closed outlines.
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/brush/brush.hpp"
#include "engine/brush/track.hpp"
#include "engine/doc/appearance.hpp"

namespace tindrel_brush::calli {

using tindrel_geom::path::SubPath;
using track::Point;

struct Nib {
  Point u, v;     // long axis, across
  double a, b;    // semi-axes along u and v
  static Nib make(double angle_deg, double roundness, double size, double w);
  Point support(Point n) const;
};
using NibSource = std::function<Nib(double t)>;
// One station of a nib sweep: where it is, which way the track runs there, its share of the track.
struct NibSample {
  Point position, direction;
  double t = 0.0;
};
NibSource constant_nib(Nib nib);

struct NibValues {
  double angle, roundness, size;
};
NibValues nib_values_at_pressure(const Calligraphic& brush, const NibValues& randomised, double pressure);
NibSource pressure_nib(const Calligraphic& brush, const NibValues& randomised, double w,
                       const std::optional<tindrel_doc::PressureProfile>& pressure);

// One contour for an open track, two for a closed one; with a step, straight runs get stations
// at least every step.
std::vector<SubPath> nib_outline(const track::Track& t, const NibSource& nib, std::optional<double> step);
// Per track a step of its length / 1024 (at least 0.25) when `stepped`.
std::vector<SubPath> outline_tracks(std::vector<track::Track> tracks, const NibSource& nib, bool stepped);

Node filled_path_node(PathData data, const tindrel_doc::Paint& paint);

std::vector<Node> calligraphic_brush(const Calligraphic& brush, const tindrel_geom::CurvePath& path, double w,
                                     const tindrel_doc::StrokeLayer& stroke, std::string_view name);

}  // namespace tindrel_brush::calli

namespace tindrel_brush::calli {
// At most 16 bristles per track.
std::vector<Node> bristle_brush(const Bristle& brush, const tindrel_geom::CurvePath& path, double w,
                                const tindrel_doc::Paint& paint, std::string_view name);
}  // namespace tindrel_brush::calli
