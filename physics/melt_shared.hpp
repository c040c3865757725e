#pragma once
// What the melt's parts share: the small numeric and point helpers, the liquid built from its
// input, and the particle passes the step runs. Internal to the melt; not part of its interface.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "physics/melt.hpp"
#include "physics/melt_helpers.hpp"
#include "physics/moving.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::melt::detail {

// Positive infinity in f32.
inline constexpr float kInf = std::numeric_limits<float>::infinity();
// 2π rounded to f32.
inline constexpr float kTwoPi = 6.2831855f;
// The liquid's own vector type (positions and velocities).
using Vec = sph::Vec;

// v limited to [0, 1]; NaN passes through as std::clamp leaves it.
inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// v rounded half away from zero.
inline float nearest(float v) { return std::round(v); }
// v truncated into u64: 0 for NaN and negatives, the maximum beyond the range.
inline std::uint64_t sat_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}
// v truncated into u32: 0 for NaN and negatives, the maximum beyond the range.
inline std::uint32_t sat_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}
// v truncated into i32: 0 for NaN, the limits beyond them.
inline std::int32_t sat_i32(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
// Advances the xorshift state r and returns a draw in [0, 1).
inline float next_draw(std::uint32_t& r) {
  r ^= r << 13;
  r ^= r >> 17;
  r ^= r << 5;
  return static_cast<float>(static_cast<double>(r) * (1.0 / 4294967296.0));
}
// p turned by a radians about the origin.
inline Point rot(float a, Point p) {
  const float c = std::cos(a), s = std::sin(a);
  return {c * p[0] - s * p[1], s * p[0] + c * p[1]};
}
// The length of p.
inline float hyp(Point p) { return std::hypot(p[0], p[1]); }
// True when the pose moves, turns and scales nothing.
inline bool is_identity(const moving::Pose& p) { return p.x == 0 && p.y == 0 && p.angle == 0 && p.sx == 1 && p.sy == 1; }
// True when any field differs (NaN counts as different).
inline bool differs(const moving::Pose& a, const moving::Pose& b) {
  return !(a.x == b.x) || !(a.y == b.y) || !(a.angle == b.angle) || !(a.sx == b.sx) || !(a.sy == b.sy);
}
// s with its size limited to [0.01, 100], its sign kept.
inline float bounded_scale(float s) {
  const float m = std::clamp(std::fabs(s), 0.01f, 100.0f);
  return std::signbit(s) ? -m : m;
}
// The centre of a box.
inline Point box_centre(const Box& b) { return {(b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2}; }
// Component-wise product.
inline Point mul(Point a, Point b) { return {a[0] * b[0], a[1] * b[1]}; }
// Component-wise quotient.
inline Point div(Point a, Point b) { return {a[0] / b[0], a[1] / b[1]}; }
// Exact equality of both coordinates (NaN never equal).
inline bool same(Point a, Point b) { return a[0] == b[0] && a[1] == b[1]; }

// What one particle's advance reads: the step's start positions, firmness, speed cap and time step,
// the still obstacles' field, the board box, the particle radius and the moving obstacles (all borrowed).
struct AdvanceContext {
  const std::vector<Point>* p0;
  const std::vector<float>* firmness;
  float cap, dt;
  const std::optional<Field>* field;
  const std::optional<std::array<float, 3>>* board_box;
  float r;
  const std::vector<MovingObstacle>* moving;
};

// Copies the solids' poses and velocities into the liquid's last boundary groups; nothing without solids.
void refresh_solid_groups(MeltRun& run);
// Sets the rest volume of each freshly seeded particle from its age in frames; with prune, drops those
// eight or more frames old.
void apply_fresh_masses(MeltRun& run, bool prune);
// Moves particle i one time step: capped speed, stopped at still obstacles, the board and moving ones.
void advance_particle_job(const AdvanceContext& c, std::size_t i, Vec& pv, Vec& vv);
// The cells (2 lattice units) of the liquid particles among the first k that are not solid and lie
// at a finite place.
std::vector<std::array<std::int32_t, 3>> liquid_particle_cells(const std::vector<float>& firmness,
                                                               const sph::Liquid& liquid, std::size_t k);
// What one particle's colour exchange reads (all borrowed); the speed scale is 0.05 x the speed limit.
struct ColourDiffusionContext {
  const std::vector<colour::PaintRecord>* colours;
  const std::vector<float>* firmness;
  const sph::Liquid* liquid;
  const std::vector<float>* hardening;
  const field::PointGrid* index;
  float speed_scale, mix_rate;
};
// Particle i's paint record after one exchange with its near liquid neighbours.
colour::PaintRecord colour_diffusion_job(const ColourDiffusionContext& c, std::size_t i);
// The paint records of the first k particles after one exchange between near liquid neighbours.
std::vector<colour::PaintRecord> diffuse_colours(const MeltRun& run, std::size_t k);
// What pushing one particle out of a moved obstacle reads: the obstacle's pose and build scale, its
// field and the firmness list.
struct PushOutContext {
  const MovingObstacle* obstacle;
  const Field* field;
  const std::vector<float>* firmness;
};
// Moves particle i, when it is liquid and inside the obstacle, along the field's normal to just outside.
void push_out_of_obstacle_job(const PushOutContext& c, std::size_t i, Vec& p);
// Pushes liquid particles out of a moving obstacle, along its field's normal, to just outside it.
void push_out(MeltRun& run, const MovingObstacle& m);
// What the solid contact pass reads: the number of solids, the firmness list, the solids and the
// step's start positions.
struct ContactContext {
  std::size_t solid_count;
  const std::vector<float>* firmness;
  const solids::SolidRun* solids;
  const std::vector<Point>* step_positions;
};
// The liquid particles of one chunk of 256 (`chunk` numbers it) against the solids: their positions
// and velocities change in place, and the forces on the solids are gathered, one record per solid.
std::vector<solids::LiquidImpulse> chunk_pass(const ContactContext& c, std::size_t chunk, std::span<Vec> positions,
                                             std::span<Vec> velocities, std::span<const float> masses);
// The chunks' force lists, in chunk order.
std::vector<std::vector<solids::LiquidImpulse>> solid_contact_chunks(const ContactContext& c, std::vector<Vec>& positions,
                                                                     std::vector<Vec>& velocities,
                                                                     const std::vector<float>& masses);

}  // namespace ostrel_physics::melt::detail

namespace ostrel_physics::melt {

// The liquid and one boundary record per obstacle from a liquid input; the obstacles' outlines and the
// walls become its boundary groups.
std::pair<std::unique_ptr<sph::Liquid>, std::vector<BoundaryRecord>> build_liquid(const LiquidInput& in);
// Two rows of wall samples at spacing 1: the segment a–b moved by half and by one and a half d.
std::vector<Point> wall_samples(Point a, Point b, Point d);

// The particles of one stored frame by cell, with the previous stored frame, for telling settled outline
// stretches from moving ones.
struct FrameNeighbourhood {
  field::PointCellIndex index;
  const std::vector<Point>* positions = nullptr;
  const std::vector<Point>* previous = nullptr;
  float cell = 1, radius = 1;
  // Whether the nearest particle closer than one cell to p moved less than the radius between the frames.
  bool settled_near(Point p) const {
    const std::int64_t cx = detail::sat_i32(std::floor(p[0] / cell)), cy = detail::sat_i32(std::floor(p[1] / cell));
    float d = cell;
    std::optional<std::uint32_t> best;
    for (std::int64_t y = cy - 1; y <= cy + 1; ++y)
      for (std::int64_t x = cx - 1; x <= cx + 1; ++x)
        index.cell(x, y, [&](std::uint32_t j) {
          const float e = detail::hyp({(*positions)[j][0] - p[0], (*positions)[j][1] - p[1]});
          if (e < d) {
            d = e;
            best = j;
          }
        });
    if (!best || *best >= previous->size()) return false;
    return detail::hyp({(*positions)[*best][0] - (*previous)[*best][0], (*positions)[*best][1] - (*previous)[*best][1]}) <
           radius;
  }
};

}  // namespace ostrel_physics::melt
