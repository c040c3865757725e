#pragma once
// The shapes that stay solid in a melt run: rigid bodies in a small world of their own that fall,
// collide with each other, the obstacles and the board, and trade momentum with the melted liquid.
// Everything here is in simulation units: a document point p is (p - origin) / scale.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "physics/engine.hpp"
#include "physics/geometry.hpp"
#include "physics/melt_grid.hpp"
#include "physics/region.hpp"

namespace ostrel_physics::solids {

// A shape that stays solid, in document units: `bounce` 0..1 (none: 0.2) and `density` 0.05..50 (none: 1.5).
struct MeltSolid {
  std::string owner;
  Rings loops;
  std::optional<float> bounce;
  std::optional<float> density;
};

// Document to simulation units: (p - origin) / scale.
struct Transform {
  Point origin{0, 0};
  float scale = 1.0f;
};

// A solid's shape in simulation units: its rings, the polygons they fill, and its mass properties.
struct SolidShape {
  std::string owner;
  Rings rings;
  Rings rings_copy;
  std::vector<region::RegionPolygon> polygons;
  Point centroid{0, 0};
  float area = 0.0f;
  float inertia = 0.0f;
  float density = 1.5f;
  float bounce = 0.2f;
};

// A solid body as the run moves it; its pose and velocities in simulation units, angles in radians.
struct SolidState {
  std::vector<Point> samples;  // relative to the centroid
  std::optional<melt::Field> field;
  engine::BodyHandle body;
  std::array<float, 4> bounds{};
  Point velocity{0, 0};
  float radius = 0.0f;
  float mass = 0.0f;
  float angular_mass = 0.0f;
  Point previous_position{0, 0};
  float previous_angle = 0.0f;
  Point position{0, 0};
  float angle = 0.0f;
  float angular_velocity = 0.0f;
  float turn = 0.0f;
};

struct SolidOrigin {
  std::string owner;
  Point center{0, 0};  // document units
};

// The liquid's exchange with one solid over a step, its linear and angular parts, as exchange_and_step applies it.
struct ExchangeRecord {
  float a = 0.0f, b = 0.0f;
  Point E{0, 0};
  float h = 0.0f;
  Point F{0, 0};
  float g = 0.0f;
};

// Summed over the liquid particles that struck one solid: impulse, torque and their mass.
struct LiquidImpulse {
  float fx = 0.0f, fy = 0.0f, torque = 0.0f, mass = 0.0f;
};

// A solid's position and accumulated turn (radians).
struct Pose3 {
  float x = 0.0f, y = 0.0f, angle = 0.0f;
};

// The rigid world of one melt run and its solids; the run owns the world. `frames` holds each step's poses.
struct SolidRun {
  engine::World world;
  std::vector<SolidState> solids;
  std::vector<SolidOrigin> origins;
  std::vector<std::optional<engine::ColliderHandle>> obstacle_colliders;
  std::vector<std::optional<engine::BodyHandle>> obstacle_bodies;
  std::vector<std::vector<Pose3>> frames;
  Point origin{0, 0};
  float speed_limit = 0.0f;
  float scale = 1.0f;
  Point middle{0, 0};  // the engine world's middle, where the reach of obstacle moves is measured from
  // The stored poses of frame min(i, count - 1); none before any frame is stored.
  std::optional<std::vector<Pose3>> frame_at(std::uint64_t i) const {
    if (frames.empty()) return std::nullopt;
    return frames[std::min<std::uint64_t>(i, frames.size() - 1)];
  }
};

// Area, first moments and polar second moment, counted positive for either winding.
std::array<double, 4> polygon_moments(const std::vector<Point>& polygon);
// The rings of more than 2 points in lattice units: (p - origin) / scale.
Rings normalized_rings(const Rings& rings, Point origin, float scale);
// Every ring shifted by -p.
Rings rings_minus_point(const Rings& rings, Point p);
// None when the shape fills less than 0.001 square units.
std::optional<SolidShape> solid_from_shape(const Transform& t, const MeltSolid& solid);
// The records of the solids that give one, in order.
std::vector<SolidShape> solid_records(const std::vector<MeltSolid>& solids, const Transform& t);
// Per shape the compound collider of a copy of its rings, inserted without a body (friction 0.5,
// restitution 0); none for a shape without one or beyond the engine's reach from `middle`.
std::vector<std::optional<engine::ColliderHandle>> solid_colliders(const std::vector<Rings>& shapes, engine::World& world,
                                                                   Point middle, float max_reach);

// The board's walls in simulation units: left x, top y, width and height.
struct Board {
  float x = 0, y = 0, width = 0, height = 0;
};
// None when no solid gives a body. Solids, obstacles and walls the engine cannot hold at their
// distance from the world's middle are left out.
std::optional<SolidRun> build_solids(const std::vector<MeltSolid>& solids, const Transform& t,
                                     const std::vector<Rings>& obstacles, std::optional<Board> board, Point gravity,
                                     float speed_limit, Point origin, float scale);

// Applies the exchange records (one per solid, in order), steps the world by dt seconds and caps the
// bodies' speeds at the run's limit.
void exchange_and_step(SolidRun& run, const std::vector<ExchangeRecord>& records, float dt);
// Adds each solid's liquid impulse (records without mass or not finite pass over), then reads the poses back.
void apply_liquid_forces(SolidRun& run, const std::vector<LiquidImpulse>& records);
// Puts obstacle k's point `pivot` on `target`, turned by `angle`; the obstacle becomes a
// position-driven body on its first move.
void move_obstacle(SolidRun& run, std::size_t k, Point pivot, Point target, float angle);
// The current poses in document units (position and accumulated turn).
std::vector<Pose3> frame_poses(const SolidRun& run);

// Every point of every ring of the melt sources (each given by its loops), NaN ignored.
Box sources_bounds(const std::vector<Rings>& source_loops);

}  // namespace ostrel_physics::solids

namespace ostrel_physics::melt {
// Per solid its position back in world units, (x s + o.x, y s + o.y), and its accumulated turn.
std::vector<solids::Pose3> solid_world_poses(const std::vector<solids::SolidState>& solids, float s, Point o);
}  // namespace ostrel_physics::melt
