#pragma once
// The burst run record as the live registry sees it; its simulation comes with the burst road.
#include "physics/pointer.hpp"

namespace ostrel_physics::burst {

struct BurstRun {
  using pointer_type = Pointer;
  // Applies one pointer sample at once (press, move or release). Under the run's world lock.
  void set_pointer(const Pointer&) {}
};

}  // namespace ostrel_physics::burst
