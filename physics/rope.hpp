#pragma once
// The rope run record as the live registry sees it; its simulation comes with the rope road.
#include "physics/pointer.hpp"

namespace ostrel_physics::rope {

struct RopeRun {
  using pointer_type = Pointer;
  // Applies one pointer sample at once (press, move or release). Under the run's world lock.
  void set_pointer(const Pointer&) {}
};

}  // namespace ostrel_physics::rope
