#pragma once
// The marble run record as the live registry sees it; its simulation comes with the marble road.
#include "physics/pointer.hpp"

namespace ostrel_physics::marble {

struct MarbleRun {
  using pointer_type = Pointer;
  // Applies one pointer sample at once (press, move or release). Under the run's world lock.
  void set_pointer(const Pointer&) {}
};

}  // namespace ostrel_physics::marble
