#pragma once
// One queued obstacle move: the obstacle's position in the request's obstacle list and its new pose.
// The live runs and the melt run queue the same record.
#include <cstddef>

#include "physics/pose.hpp"

namespace app_lib::live {

using ostrel_physics::moving::Pose;

struct ObstacleMove {
  std::size_t index = 0;
  Pose pose;
  bool operator==(const ObstacleMove&) const = default;
};

}  // namespace app_lib::live
