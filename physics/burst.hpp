#pragma once
// The burst simulation: copies of the stamps thrown out of an origin in one of six patterns, flying,
// spinning, falling, fading out, kept inside the board and stopped in front of (movable) obstacles.
// The copies are particles of our own integrator; the obstacles are only queried.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/pointer.hpp"
#include "physics/pose.hpp"
#include "physics/region.hpp"

namespace ostrel_physics::shapes {
struct SplitMix;
}

namespace ostrel_physics::burst {

enum class Pattern { Burst, Fountain, Jet, Ring, Spiral, Flutter };

struct Stamp {
  std::array<float, 2> size{0, 0};
  Ring outline;
};

// One outline per stamp: the hull of its outline, or its size's rectangle about the origin when the
// hull keeps 2 points or fewer.
std::vector<Ring> shape_outlines(const std::vector<Stamp>& stamps);

struct BurstSettings {
  std::uint32_t count = 0;
  std::optional<float> density;
  float strength = 0;
  float size_jitter = 0;
  bool gravity = false;
  std::uint32_t seed = 0;
  std::optional<std::uint32_t> frames;
  Pattern pattern = Pattern::Burst;
  std::optional<float> direction;
  std::optional<float> spin;
  std::optional<float> size_min, size_max;
  float shape_jitter = 0;
  bool fade = true;
  std::optional<float> life;
  std::optional<float> gravity_strength;
};

struct BurstRequest {
  std::array<float, 2> stamp_size{0, 0};
  Ring stamp;
  std::vector<Stamp> stamps;
  Point origin{0, 0};
  std::vector<Rings> obstacles;
  std::optional<std::array<float, 2>> board;
  BurstSettings settings;
};

inline constexpr const char* kSelectStamp = "터뜨릴 도형을 골라주세요.";

struct StartEntry {
  std::uint64_t stamp = 0;
  std::array<float, 4> matrix{1, 0, 0, 1};  // by rows: m00, m01, m10, m11
};

class BurstRun {
 public:
  using pointer_type = Pointer;
  struct State;

  explicit BurstRun(std::unique_ptr<State> s);
  BurstRun(BurstRun&&) noexcept;
  BurstRun& operator=(BurstRun&&) noexcept;
  ~BurstRun();

  bool step();
  bool is_at_rest() const;
  void set_pointer(const Pointer& p);
  bool set_obstacle(std::size_t index, const moving::Pose& pose);
  std::optional<std::vector<moving::Pose>> flagged_poses() const;

  // Per piece [x, y, angle, size] flattened, and the opacities.
  std::vector<float> body_data() const;
  // The radius of piece k's square, its outline placed at (p, phi), and its overlap with obstacle
  // record j or with any record (the outline made at most once, only when a box is touched).
  float piece_radius(std::size_t k) const;
  std::vector<Point> piece_outline(std::size_t k, Point p, float phi) const;
  bool overlaps_obstacle(std::size_t k, Point p, float phi, std::size_t j) const;
  bool overlaps_any(std::size_t k, Point p, float phi) const;
  std::vector<float> opacities() const;
  std::vector<StartEntry> start_entries() const;

  std::uint32_t frame() const;
  std::uint32_t total_frames() const;
  std::size_t count() const;
  const State& state() const { return *s_; }

 private:
  std::unique_ptr<State> s_;
};

// Per piece of first … last − 1 (clipped to the run): its stamp index and its shape matrix by rows;
// start_entries is all pieces.
std::vector<StartEntry> body_entries(const BurstRun& run, std::size_t first, std::size_t last);
// Flutter draws of pieces first … last − 1, three from `state` each: phase u1 × 2π, amplitude
// u2 × 0.79999995 + 0.6, frequency u3 × 0.54999995 + 0.35.
std::vector<std::array<float, 3>> random_angles(std::size_t first, std::size_t last, shapes::SplitMix& state);
// Stamp choices of pieces first … last − 1 among n stamps: min(n − 1, n × u) for one draw u each; 0
// without a draw when n < 2.
std::vector<std::uint64_t> random_indices(std::size_t first, std::size_t last, std::size_t n, shapes::SplitMix& state);
// (L00 x + L01 y + px, L10 x + L11 y + py), L by rows.
Point map_points_affine(Point q, const std::array<float, 4>& L, Point p);
// Positions first … last − 1 of the ring, or of the ring read backwards when `reverse` (position i is
// then point n − 1 − i), each through map_points_affine.
std::vector<Point> transformed_point_run(const Ring& ring, std::size_t first, std::size_t last,
                                         const std::array<float, 4>& L, Point p, bool reverse);

// Per piece of first … last − 1 (clipped to the run): x, y, angle and current size; body_data is all pieces.
// Copy k's x, y, rotation and scale.
std::array<float, 4> body_ids(const BurstRun& run, std::size_t k);
std::vector<float> piece_states(const BurstRun& run, std::size_t first, std::size_t last);
std::vector<float> body_data(const BurstRun& run);

// One obstacle shape for which a collider was built: its rings, convex pieces, local box, index in
// the obstacle state and, once posed, its pose (rotation, translation, centre, residual scale) and
// world box.
struct BurstObstacle {
  Rings rings;
  std::vector<region::ConvexPiece> pieces;
  Box local;
  std::size_t index = 0;
  Box world;
  Point built{1, 1};
  bool posed = false;
  float cs = 1, sn = 0, tx = 0, ty = 0, cx = 0, cy = 0, sx = 1, sy = 1;

  Point to_collider(Point q) const;
  Point from_collider(Point q) const;
  const Box& box() const { return posed ? world : local; }
  void pose_at(const moving::Pose& pose, Point centre);
  bool contains_point(Point q) const;
  bool intersects_outline(const std::vector<Point>& outline) const;
};

// Points taken into an obstacle's collider frame: R(−angle)(q − t), then (q − c) / scale + c unless
// the scale is exactly (1, 1).
std::vector<Point> rotate_scale_points(const std::vector<Point>& points, float cs, float sn, Point t, Point c,
                                       Point scale);
// A local box's corners through a pose: the residual scale about c (unless (1, 1)), then R(angle) and t.
std::array<Point, 4> posed_box_corners(const Box& local, float cs, float sn, Point t, Point c, Point scale);

// The record of the shape at `position` (none when no collider can be built; `refused` when the shape
// is too complex or the start was stopped), and the records of a list whose first shape has the
// position `first`: every shape counts, also those that give no record.
std::optional<BurstObstacle> piece_from_shape(std::uint64_t position, const Rings& rings, const std::atomic<bool>* stop,
                                             bool& refused);
std::expected<std::vector<BurstObstacle>, std::string> build_pieces(const std::vector<Rings>& shapes, std::uint64_t first = 0,
                                                                   const std::atomic<bool>* stop = nullptr);
// Per piece its shape matrix by columns (m00, m10, m01, m11): the identity unless the jitter is above 0.
std::vector<std::array<float, 4>> shape_matrices(std::uint32_t seed, std::uint64_t n, float shape_jitter);

std::expected<BurstRun, std::string> start(const BurstRequest& request, const std::atomic<bool>* stop = nullptr);

}  // namespace ostrel_physics::burst
