#pragma once
// Helpers of the particles and jelly runs: the spacing test of two stamped particles and its searches
// over index lists and over the spacing grid, the area's segments, the flow waves, the frame's pose
// entries, and the jelly's per-piece records and point gathers.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/shape_tests.hpp"

namespace ostrel_physics::particles {

// What the spacing test reads of a particles run: per particle its position, axis (cos t, sin t),
// angle, scale and radius, and the stamp's half-extents.
struct SpacingView {
  const std::vector<Point>* positions = nullptr;
  const std::vector<Point>* axes = nullptr;
  const std::vector<float>* angles = nullptr;
  const std::vector<float>* scales = nullptr;
  const std::vector<float>* radii = nullptr;
  float half_w = 0.0f, half_h = 0.0f;
};

struct SpacingContext {
  const SpacingView* run = nullptr;
  std::size_t a = 0;
  bool rectangle = false;
  bool twice = false;
  float margin = 0.0f;
};

// Half-length of particle j's rotated and scaled stamp rectangle along the unit direction n.
float extent_along(const SpacingView& run, std::size_t j, Point n);
// The padded rule: the larger of the radius term and 1.05 times the two extents.
float pair_spacing(const SpacingView& run, std::size_t a, std::size_t i, Point n, bool twice);
bool too_close(const SpacingContext& c, std::size_t i);

struct ListSearch {
  const std::vector<std::uint64_t>* indices = nullptr;
  std::size_t position = 0;
};
bool spacing_violations_next(const SpacingContext& c, ListSearch& s);

struct SpacingGrid {
  std::vector<std::vector<std::uint64_t>> cells;  // row-major
  std::size_t columns = 0;
};
struct BlockSearch {
  std::size_t first_row = 0, last_row = 0;  // inclusive
  std::size_t cx = 0;
  std::size_t row = 0, column = 0, position = 0;
  bool started = false;
};
// A search of the 3 x 3 block around (cx, cy) of a grid of `rows` rows.
BlockSearch block_search(std::size_t cx, std::size_t cy, std::size_t rows);
bool block_too_close_next(const SpacingContext& c, const SpacingGrid& g, BlockSearch& s);

struct AreaSegments {
  const Rings* first = nullptr;
  const Rings* second = nullptr;
  std::size_t ring = 0, point = 0;
};
std::optional<std::array<Point, 2>> area_segments_next(AreaSegments& s);

struct FlowWave {
  float kx = 0, ky = 0, amplitude = 0, phase = 0, speed = 0;
};
std::vector<FlowWave> random_directions(shapes::SplitMix& state, float wavelength, float amplitude, std::size_t count);

std::vector<std::array<float, 4>> particle_entries(const SpacingView& run, std::size_t start, std::size_t end);

}  // namespace ostrel_physics::particles

namespace ostrel_physics::jelly {

struct PieceRange {
  std::size_t start = 0, end = 0;
};
// The cartoon motion of one jelly piece: the stretch S = [[s.x, s.y], [s.y, -s.x]] and its spring.
struct CartoonState {
  Point stretch{0, 0};
  Point stretch_velocity{0, 0};
  float piece_size = 0.001f;
  float frequency = 0.0f;
  float squash = 0.0f;
  float stretch_limit = 0.0f;
  float timer = 0.0f;
  std::uint16_t airborne_substeps = 0xFFFF;
  std::uint8_t jump_phase = 0;
  std::uint8_t spare = 0;
};
std::vector<CartoonState> piece_values(const std::vector<PieceRange>& pieces, const std::vector<Point>& points, float f);
std::vector<Point> gather_scaled_points(const std::vector<Point>& anchors, const std::vector<std::uint64_t>& index,
                                        const std::vector<Point>& offsets, const std::vector<float>& factors);
std::vector<Point> flagged_point_values(const std::vector<std::uint8_t>& flags, const std::vector<Point>& targets,
                                        const std::vector<Point>& current, std::size_t base);

}  // namespace ostrel_physics::jelly
