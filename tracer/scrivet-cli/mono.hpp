#pragma once
// The one-colour documents: the monochrome trace (black faces joined into one even-odd path over an
// optional white rectangle) and the coverage-contour trace (closed polylines).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tracer/scrivet-cli/emit_primitives.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-cli/rings.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/gradient/eval.hpp"
#include "tracer/scrivet-trace/planar.hpp"

namespace scrivet_cli::mono {

using scrivet_trace::color::Rgb;

// Everything the black-or-white decision reads of a finished colour trace; per-face lists may be short.
struct MonoInput {
  const scrivet_trace::planar::PlanarMap* map = nullptr;
  std::vector<std::vector<Ring>> face_rings;
  std::vector<TracedPath> edge_paths;
  std::vector<std::uint16_t> labels;  // one face id per pixel, row by row
  std::vector<scrivet_trace::gradient::RegionFill> fills;
  std::vector<std::uint64_t> palette_index;
  std::vector<Rgb> palette;  // sRGB 0..1
  std::vector<std::uint8_t> clear;
  std::vector<float> opacity;
};

struct MonoPaint {
  std::vector<std::uint8_t> black;  // 1 a black face, 0 a white one
  std::optional<Rgb> ground;        // sRGB
};

inline constexpr double kMatchDistance = 0.1;
inline constexpr double kThinBelow = 1.2;
inline constexpr std::uint8_t kUnmarked = 2;

MonoPaint paint_faces(const MonoInput& input);
// "monochrome    ground #rrggbb; K of N faces painted black" (or "ground transparent").
std::string summary_line(const MonoPaint& paint);

// The steps of paint_faces, each over the per-face working lists.
// Start, stops and end of a gradient; one colour of a flat fill; else the palette colour or black.
std::vector<Rgb> fill_colours(const MonoInput& input, std::size_t face);
double edge_length(const scrivet_trace::planar::PlanarEdge& edge);
Rgb mean_oklab(const std::vector<Rgb>& ramp);
// Summed areas of the face's outer rings.
double ring_area(const rings::FaceNesting& nesting, std::size_t face);
// Distance of an OKLab colour to the segment a..b (OKLab).
double segment_distance(const Rgb& c, const Rgb& a, const Rgb& b);
// Nearest distance of an OKLab colour to a ramp of sRGB colours; +inf for an empty ramp.
double ramp_distance(const Rgb& lab, const std::vector<Rgb>& ramp);
std::optional<std::size_t> enclosing_face(const MonoInput& input, const rings::FaceNesting& nesting,
                                          const std::vector<double>& edge_lengths,
                                          const std::vector<double>& face_area, std::size_t face);
std::uint64_t face_depth(const std::vector<std::optional<std::size_t>>& enclosing, std::size_t face);
// Border positions of the label map per face (corners twice); all 0 unless the map is width x height.
std::vector<std::uint64_t> border_faces(const std::vector<std::uint16_t>& labels, std::uint64_t width,
                                        std::uint64_t height, std::size_t n);
// The ground face, when transparent faces hold less than half the border.
std::optional<std::size_t> choose_ground(const std::vector<std::uint64_t>& border,
                                         const std::vector<std::uint8_t>& transparent,
                                         const std::vector<std::vector<Rgb>>& ramps, const std::vector<Rgb>& means);

// The working lists of one paint_faces call.
struct MonoFaces {
  std::size_t n = 0;
  std::vector<std::uint8_t> transparent;
  std::vector<std::uint8_t> thin;
  std::vector<std::vector<std::size_t>> neighbours;
  std::vector<std::vector<Rgb>> ramps;
  std::vector<Rgb> means;
  std::vector<std::optional<std::size_t>> enclosing;
  std::optional<std::size_t> ground;
  std::vector<std::uint8_t> marks;
};
std::uint8_t own_mark(const MonoFaces& faces, std::size_t face);
std::vector<std::size_t> settled_neighbours(const MonoFaces& faces, std::size_t face);

// `classes`: one byte a face, 1 for black.
std::string write_mono_document(const scrivet_trace::planar::PlanarMap& map, const std::vector<std::uint8_t>& classes,
                                const std::vector<TracedPath>& edge_paths, const emit::Primitives& primitives,
                                bool no_background, std::uint64_t width, std::uint64_t height);

// The monochrome trace of a finished colour trace: the marks of paint_faces written as one black
// path (over a white rectangle unless `no_background`), and the summary line as the run's note.
struct MonoTrace {
  std::string svg;
  std::string note;
};
MonoTrace monochrome_svg(const MonoInput& input, const emit::Primitives& primitives, bool no_background);

std::string write_coverage_document(const std::vector<std::vector<Point>>& polylines, std::uint64_t width,
                                    std::uint64_t height, bool white_background);

}  // namespace scrivet_cli::mono
