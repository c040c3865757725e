#pragma once
// The per-run record of moving obstacles: poses received from the front end, spread over the substeps
// of a frame by driving a kinematic body per obstacle.
#include <cstdint>
#include <optional>
#include <vector>

#include "physics/engine.hpp"
#include "physics/moving.hpp"
#include "physics/region.hpp"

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

Pose interpolated_pose(const MovingObstacles& m, std::size_t i, float t);
std::optional<std::vector<Pose>> copy_poses_if_any_flagged(const MovingObstacles& m);
std::vector<region::RegionPolygon> scaled_polygons(const std::vector<region::RegionPolygon>& polys, Point c, Point s);

}  // namespace ostrel_physics::moving
