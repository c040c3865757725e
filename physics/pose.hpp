#pragma once
// The placement of one moving obstacle relative to where its shape lies in the document.
namespace ostrel_physics::moving {

// An offset (x, y) in document units, a turn in radians about the shape's box centre and a scale.
struct Pose {
  float x = 0.0f;
  float y = 0.0f;
  float angle = 0.0f;
  float sx = 1.0f;
  float sy = 1.0f;
  bool operator==(const Pose&) const = default;
};

}  // namespace ostrel_physics::moving
