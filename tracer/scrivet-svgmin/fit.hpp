#pragma once
// The path refit: subpaths replaced by fewer, cheaper segments within 3 x eps of their geometry, or
// recognised as circles, ellipses and rectangles; and the sample-range fitting it is built on.
#include <cstdint>
#include <optional>
#include <vector>

#include "tracer/scrivet-fit/geometry.hpp"
#include "tracer/scrivet-svgmin/geom.hpp"

namespace scrivet_svgmin::fit {

using FitSettings = scrivet_fit::FitParams;

// 2 per line, 5 per arc, 6 per cubic or 4 for a cubic that mirrors the previous cubic's handle.
double segment_cost(const std::vector<Segment>& segs);

struct RefitResult {
  std::vector<Segment> segments;
  Point start;
  std::uint64_t runs_kept = 0;
  std::optional<PrimitiveForm> form;
};

// Nothing: no cheaper geometry was found (the nothing-better answer).
std::optional<RefitResult> refit_subpath(const SvgSubpath& sub, double eps, const FitSettings& settings,
                                         double corner_angle_degrees);

struct RunResult {
  std::vector<Segment> segments;
  Point start;
  bool closed = false;
  std::optional<PrimitiveForm> form;
};
std::optional<RunResult> refit_run(const std::vector<PathSeg>& run, double eps, bool closed,
                                   const FitSettings& settings);

struct RefitContext {
  std::vector<Point> samples;
  std::vector<double> params;
  std::vector<PathSeg> segs;
  FitSettings settings;
  double eps = 0.0;

  std::size_t n() const { return samples.size(); }
  Point sample(std::size_t i) const { return samples[i % samples.size()]; }
  double param(std::size_t i) const;
};

struct MergeCandidate {
  Segment cubic;
  std::size_t k = 0;
  double saving = 0.0;
};

std::optional<MergeCandidate> first_acceptable_merge(const std::vector<MergeCandidate>& ordered,
                                                     const std::vector<std::size_t>& idx,
                                                     const std::vector<Point>& starts, const RefitContext& ctx,
                                                     bool debug);

TracedPath fit_range(const RefitContext& ctx, std::size_t a, std::size_t b, bool closed,
                     const std::vector<std::uint64_t>& caps, std::size_t levels);
std::optional<std::vector<std::size_t>> locate_segment_ends(const std::vector<Point>& samples, const TracedPath& fitted,
                                                            std::size_t a, std::size_t b, bool closed);
std::vector<Segment> source_segments_between(const RefitContext& ctx, std::size_t a, std::size_t b);
std::optional<std::pair<Point, Point>> fit_cubic_fixed_ends(const std::vector<Point>& points, std::vector<double> t,
                                                            Point p0, Point p3);
double curve_wander(const RefitContext& ctx, const Segment& curve, Point start, std::size_t a, std::size_t b);
std::vector<double> normalized_params(const RefitContext& ctx, std::size_t a, std::size_t b, double from,
                                      double span);

// One letter per segment: L, C or A.
std::string command_letters(const std::vector<Segment>& segs);

}  // namespace scrivet_svgmin::fit
