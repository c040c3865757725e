#pragma once
// The per-run record of moving obstacles: poses received from the front end, spread over the substeps
// of a frame by driving a kinematic body per obstacle.
#include <cstdint>
#include <optional>
#include <vector>

#include "physics/engine.hpp"
#include "physics/moving.hpp"
#include "physics/region.hpp"
#include "physics/rings.hpp"

namespace ostrel_physics {

struct ShapesBounds {
  std::vector<Point> centres;
  std::vector<float> radii;
  std::vector<Point> half_extents;
  std::vector<moving::Pose> start_poses;
  std::vector<moving::Pose> target_poses;
  std::vector<std::uint8_t> moved;
};
ShapesBounds shapes_bounds(const std::vector<Rings>& shapes);

}  // namespace ostrel_physics

namespace ostrel_physics::moving {

// Rigid placement of a pose about the shape's centre c.
engine::Placement rigid_placement(const Pose& p, const Point& c);

struct MovingObstacles {
  std::vector<Point> centres;
  std::vector<float> radii;
  std::vector<Point> half_extents;
  std::vector<Pose> start_poses;
  std::vector<Pose> target_poses;
  std::vector<std::uint8_t> moved;
  std::vector<std::optional<engine::ColliderHandle>> collider_handles;
  std::vector<std::optional<engine::BodyHandle>> body_handles;
  std::vector<std::uint8_t> attached;
  std::vector<std::uint32_t> still_frames;
  std::vector<Rings> rings;
  std::vector<std::optional<std::vector<region::RegionPolygon>>> polygon_cache;
  std::vector<Point> applied_scale;
  std::optional<engine::Settings> saved_settings;

  static MovingObstacles make(const std::vector<Rings>& shapes,
                              std::vector<std::optional<engine::ColliderHandle>> colliders);

  bool set_target(engine::World& world, std::size_t index, const Pose& pose);
  std::uint64_t prepare_frame(engine::World& world, std::uint64_t default_substeps);
  float motion_extent(std::size_t i) const;
  void apply_substep(engine::World& world, std::uint64_t k, std::uint64_t n);
  void finish_frame(engine::World& world);
  bool is_moving() const;

 private:
  // Parts the bodies that a freshly installed, larger shape of obstacle i now overlaps.
  void push_out(engine::World& world, std::size_t i, Point old_scale, float margin);
};

// Obstacle i's new target pose (dropped when not finite or i is out of range): its moved flag is set,
// and an obstacle with a collider but no body yet gets its kinematic body.
inline bool move_obstacle(engine::World& world, MovingObstacles& obstacles, std::size_t i, const Pose& pose) {
  return obstacles.set_target(world, i, pose);
}

Pose interpolated_pose(const MovingObstacles& m, std::size_t i, float t);
std::optional<std::vector<Pose>> copy_poses_if_any_flagged(const MovingObstacles& m);
// The rings scaled by (sx, sy) about c; a mirroring scale reverses each ring of 2 or more points so that
// it keeps its turning.
inline Rings scale_rings_keep_orientation(const Rings& rings, Point c, Point s) {
  return scale_rings_about_oriented(rings, c, s);
}

// The world's collider look-ups that a moving obstacle makes after it moved.
inline std::optional<std::pair<engine::ColliderHandle, engine::BodyHandle>> collider_in_box(const engine::World& world,
                                                                                           engine::ColliderHandle c,
                                                                                           const Box& box) {
  return world.collider_in_box(c, box);
}
inline std::vector<std::pair<engine::ColliderHandle, engine::BodyHandle>> colliders_in_box(const engine::World& world,
                                                                                          const Box& box) {
  return world.dynamic_colliders_in_box(box);
}
inline std::optional<engine::BodyHandle> sleeping_bodies_in_box_next(const engine::World& world, const Box& box,
                                                                     std::uint32_t& slot) {
  return world.sleeping_bodies_in_box_next(box, slot);
}
inline std::vector<engine::BodyHandle> sleeping_bodies_in_box(const engine::World& world, const Box& box) {
  return world.sleeping_bodies_in_box(box);
}

}  // namespace ostrel_physics::moving
