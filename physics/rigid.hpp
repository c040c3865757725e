#pragma once
// The rigid (drop) simulation: the selected closed shapes fall as rigid bodies inside the board and
// around obstacles. The engine stays behind the run's private state, so this header is light.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "physics/pose.hpp"

namespace ostrel_physics::rigid {

// The rigid run's pointer: no radius, a press grabs the body under it.
struct Pointer {
  float x = 0.0f;
  float y = 0.0f;
  bool down = false;
};

struct BodyInfo {
  std::string owner;
  float center[2] = {0.0f, 0.0f};
};

class RigidRun {
 public:
  using pointer_type = Pointer;
  struct State;

  explicit RigidRun(std::unique_ptr<State> state);
  RigidRun(RigidRun&&) noexcept;
  RigidRun& operator=(RigidRun&&) noexcept;
  ~RigidRun();

  // Press, move or release at once.
  void set_pointer(const Pointer& p);
  // Advances one frame; false (and nothing changed) once the frame limit is reached.
  bool step();
  bool is_at_rest() const;
  // Per body [x, y, angle] (and the scale when the run inflates).
  std::vector<std::vector<float>> body_frame() const;
  // Every obstacle's pose once any obstacle was moved, else none.
  std::optional<std::vector<moving::Pose>> flagged_poses() const;
  // A received obstacle pose; false when refused.
  bool set_obstacle_target(std::size_t index, const moving::Pose& pose);

  std::uint32_t frame() const;
  std::uint32_t total_frames() const;
  const std::vector<BodyInfo>& body_origins() const;

  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ostrel_physics::rigid
