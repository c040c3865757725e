#pragma once
// Moving obstacles: pose checks and the frame encoding of obstacle poses. The per-run obstacle record,
// which drives the engine, lives in moving_obstacles.hpp.
#include <optional>
#include <vector>

#include "physics/pose.hpp"

namespace ostrel_physics::moving {

// None when any field is not finite; the scale magnitudes are bounded to 0.01 .. 100, signs kept.
std::optional<Pose> checked_pose(const Pose& p);

// Bounds one scale component's magnitude to 0.01 .. 100 keeping its sign (-0.0 becomes +0.01).
float bounded_scale(float s);

// [x, y, angle] per pose, or [x, y, angle, sx, sy] for all when any scale is not exactly 1.
std::vector<std::vector<float>> encode_poses(const std::vector<Pose>& poses);
// The same with the form chosen by the caller.
std::vector<std::vector<float>> pose_numbers(const std::vector<Pose>& poses, bool with_scale);

}  // namespace ostrel_physics::moving
