#include "src/live/physics_state.hpp"

#include <algorithm>

namespace app_lib::physics {

// The registry lock is released before the run's.
std::shared_ptr<MeltRun> PhysicsState::melt_run(std::uint32_t id) {
  auto g = runs.lock();
  auto it = g->find(id);
  return it == g->end() ? nullptr : it->second;
}

void PhysicsState::show_frame(std::uint32_t id, std::uint64_t frame) {
  auto run = melt_run(id);
  if (!run) return;
  {
    std::lock_guard l(run->control_mutex);
    run->control.shown_frame = frame;
  }
  run->wake.notify_all();
}

void PhysicsState::move_obstacle(std::uint32_t id, const live::ObstacleMove& move, std::optional<std::uint64_t> frame) {
  auto run = melt_run(id);
  if (!run) return;
  {
    std::lock_guard l(run->control_mutex);
    auto& moves = run->control.obstacle_moves;
    std::erase_if(moves, [&](const live::ObstacleMove& m) { return m.index == move.index; });
    moves.push_back(move);
    run->control.last_move_at = std::chrono::steady_clock::now();
    if (frame) run->control.shown_frame = *frame;
  }
  run->wake.notify_all();
}

void PhysicsState::stop_run(std::uint32_t id) {
  auto g = runs.lock();
  auto it = g->find(id);
  if (it == g->end()) return;
  it->second->stop();
  g->erase(it);
}

}  // namespace app_lib::physics
