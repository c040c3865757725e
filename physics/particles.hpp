#pragma once
// The particles: copies of one stamp strewn over an area, kept inside it, out of obstacles and apart,
// that scatter, flock or flow frame by frame. Single-threaded; stepped on the run's worker.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/pointer.hpp"
#include "physics/shape_tests.hpp"
#include "physics/spacing.hpp"

namespace ostrel_physics::particles {

inline constexpr const char* kSelectStamp = "흩뿌릴 도형을 골라주세요.";
inline constexpr const char* kSelectArea = "입자가 놓일 영역을 골라주세요.";
inline constexpr const char* kEmptyArea = "입자가 놓일 영역이 비어 있어요.";
inline constexpr const char* kNarrowArea = "입자가 놓일 영역이 너무 좁아요.";

enum class ParticleMode : std::uint8_t { Scatter = 0, Flock = 1, Flow = 2 };

struct ParticleSettings {
  ParticleMode mode = ParticleMode::Scatter;
  std::uint32_t count = 0;
  float spread = 0.0f;
  float size_jitter = 0.0f;
  std::uint32_t seed = 0;
  std::optional<std::uint32_t> frames;
};

struct ParticleRequest {
  ParticleSettings settings;
  std::array<float, 2> stamp_size{0, 0};
  std::optional<std::array<float, 2>> board;
  Rings area;
  Rings obstacles;
};

// Item numbers per cell of a uniform grid, in one array.
struct BucketGrid {
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> items;
  Point origin{0, 0};
  std::uint64_t columns = 1, rows = 1;
  float side = 1.0f;
  static BucketGrid from_entries(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries, Point origin,
                                 std::uint64_t columns, std::uint64_t rows, float side);
  std::uint64_t column_of(float x) const;
  std::uint64_t row_of(float y) const;
};

// A uniform grid of cells: origin, cell side, columns, rows and the row stride of the cell numbers.
struct CellGrid {
  Point origin{0, 0};
  float cell = 1.0f;
  std::uint64_t columns = 1, rows = 1, stride = 1;
};
// Per point (cell number, point index + offset): the column and row, floor((p - origin) / cell), held
// to the grid (NaN gives 0).
std::vector<std::pair<std::uint64_t, std::uint64_t>> point_cells(const std::vector<Point>& points, std::uint64_t offset,
                                                                 const CellGrid& grid);
// (cos a, sin a) of every angle.
std::vector<std::array<float, 2>> angle_pairs_cos_sin(const std::vector<float>& angles);
// v x f of every value.
std::vector<float> scaled_values(const std::vector<float>& values, float f);
// For i in [a, b): the direction of angle i at the speed f x sqrt(v_i / D).
std::vector<std::array<float, 2>> scaled_directions(std::uint64_t a, std::uint64_t b, const std::vector<float>& angles,
                                                    const std::vector<float>& values, float f, float D);

struct ParticleArea {
  Rings area;
  Rings obstacles;
  std::vector<std::uint8_t> mask;  // 0 outside, 1 inside, 2 boundary band
  std::vector<std::uint32_t> listed;
  std::vector<float> clearance;
  std::vector<std::array<float, 4>> segments;
  BucketGrid segment_grid;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint64_t nx = 1, ny = 1;
  float cell = 1.0f;
  float measure = 0.0f;

  // The area, or kEmptyArea (or the cost or stop text).
  static std::expected<ParticleArea, std::string> build(const Rings& area, const Rings& obstacles, float d,
                                                        const std::atomic<bool>* stop = nullptr);
  bool contains(Point p) const;
  std::optional<Point> random_point(shapes::SplitMix& rng) const;
};

struct WallContact {
  bool hit = false;
  Point normal{0, 0};
  float depth = 0.0f;
};

class ParticleRun {
 public:
  using pointer_type = Pointer;

  static std::expected<ParticleRun, std::string> start(const ParticleRequest& request,
                                                       const std::atomic<bool>* stop = nullptr);

  void set_pointer(const Pointer& p) { pointer = p; }
  bool step();
  // (x, y, angle, size) per particle.
  std::vector<std::array<float, 4>> poses() const;
  std::uint32_t frame_number() const { return frame; }
  std::uint32_t total_frames() const { return frames; }
  std::size_t count() const { return positions.size(); }

  WallContact wall_contact(std::size_t i, bool with_radius) const;
  bool move_particle(std::size_t i, Point delta);
  void push_out_of_walls(std::size_t i);
  std::optional<std::pair<Point, float>> nearest_wall_point(Point p, float reach) const;
  BucketGrid spacing_grid(float side) const;
  float pair_spacing(std::size_t i, std::size_t j, Point u, bool twice) const;
  bool breaks_spacing(std::size_t k, std::size_t c, bool exact_box, bool twice, float tolerance) const;
  std::vector<std::uint8_t> relax_spacing(bool twice, const std::vector<std::uint8_t>* flags);
  Point flow(Point p, float t) const;

  ParticleArea area;
  std::vector<Point> positions;
  std::vector<Point> velocities;
  std::vector<float> angles;
  std::vector<Point> headings;
  std::vector<float> sizes;
  std::vector<float> radii;
  std::vector<FlowWave> waves;
  Pointer pointer;
  shapes::SplitMix rng;
  Point half_size{0, 0};
  float unit = 0, spread = 0, cruise_speed = 0, flock_radius = 0, flock_gap = 0, time = 0;
  std::uint32_t frame = 0, frames = 300;
  ParticleMode mode = ParticleMode::Scatter;

 private:
  SpacingView view() const;
  float extent(std::size_t i, Point u) const;
  void scatter_substep();
  void flow_substep(float dt);
  void flock_substep(float dt);
  void settle(const std::vector<Point>& snapshot);
  bool pointer_active() const;
};

}  // namespace ostrel_physics::particles
