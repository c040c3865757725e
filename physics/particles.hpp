#pragma once
// The particles run record as the live registry sees it; its simulation comes with the particles road.
#include "physics/pointer.hpp"

namespace ostrel_physics::particles {

struct ParticleRun {
  using pointer_type = Pointer;
  // The pointer hand-over only copies the sample into the run.
  Pointer pointer;
  void set_pointer(const Pointer& p) { pointer = p; }
};

}  // namespace ostrel_physics::particles
