/*
 * Turns obstacle poses into bounded values and into rows of numbers, with one row width for the
 * whole list.
 */
#include "physics/moving.hpp"

#include <cmath>

namespace ostrel_physics::moving {

float bounded_scale(float s) {
  float m = std::fabs(s);
  // Written as a negated test so that a NaN magnitude also becomes 0.01.
  if (!(m >= 0.01f)) m = 0.01f;
  if (m > 100.0f) m = 100.0f;
  return std::signbit(s) && s != 0.0f ? -m : m;
}

std::optional<Pose> checked_pose(const Pose& p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.angle) || !std::isfinite(p.sx) ||
      !std::isfinite(p.sy))
    return std::nullopt;
  return Pose{p.x, p.y, p.angle, bounded_scale(p.sx), bounded_scale(p.sy)};
}

std::vector<std::vector<float>> pose_numbers(const std::vector<Pose>& poses, bool with_scale) {
  std::vector<std::vector<float>> out;
  out.reserve(poses.size());
  for (const auto& p : poses) {
    if (with_scale)
      out.push_back({p.x, p.y, p.angle, p.sx, p.sy});
    else
      out.push_back({p.x, p.y, p.angle});
  }
  return out;
}

std::vector<std::vector<float>> encode_poses(const std::vector<Pose>& poses) {
  bool scaled = false;
  // A single scaled pose widens every row to five numbers, so rows of one list never differ in
  // length.
  for (const auto& p : poses)
    if (!(p.sx == 1.0f) || !(p.sy == 1.0f)) scaled = true;
  return pose_numbers(poses, scaled);
}

}  // namespace ostrel_physics::moving
