/*
 * Lets the front end steer a melt run while its worker computes ahead. Both sides meet in the
 * run's control block: commands change it under the control lock and then notify, and the worker's
 * waits recheck it after each wake-up or slice.
 */
#include "src/live/physics_state.hpp"

#include <algorithm>

namespace app_lib::physics {

// With a hold of 500 ms, a slice of 250 ms and frame 10 shown, frame 16 goes ahead at once but
// frame 17 waits. If the last move is 100 ms old, it waits 250 ms, then the remaining 150 ms. A
// newer move restarts the hold, and a later shown frame can end it early.
std::optional<std::vector<live::ObstacleMove>> MeltRunRecord::take_moves(std::uint64_t next,
                                                                         std::chrono::nanoseconds hold,
                                                                         std::chrono::nanoseconds slice) {
  std::unique_lock l(control_mutex);
  for (;;) {
    if (stopped.load()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (!control.last_move || now - *control.last_move >= hold) break;
    if (!control.shown || next <= *control.shown + 6) break;
    const auto left = hold - (now - *control.last_move);
    wake.wait_for(l, std::min<std::chrono::nanoseconds>(left, slice));
  }
  std::vector<live::ObstacleMove> out = std::move(control.moves);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly. `last_move` stays
  // set, so the hold also applies to the next frames.
  control.moves.clear();
  return out;
}

bool MeltRunRecord::wait_for_moves(std::chrono::nanoseconds slice) {
  std::unique_lock l(control_mutex);
  for (;;) {
    if (stopped.load()) return false;
    // The moves stay queued here; take_moves is what removes them.
    if (!control.moves.empty()) return true;
    wake.wait_for(l, slice);
  }
}

// The registry lock is released before the run's.
std::shared_ptr<MeltRunRecord> PhysicsState::melt_run(std::uint32_t id) {
  auto g = runs.lock();
  auto it = g->find(id);
  // The returned pointer keeps the record alive even if stop_run erases it meanwhile.
  return it == g->end() ? nullptr : it->second;
}

void PhysicsState::show_frame(std::uint32_t id, std::uint64_t frame) {
  auto run = melt_run(id);
  if (!run) return;
  {
    std::lock_guard l(run->control_mutex);
    run->control.shown = frame;
  }
  run->wake.notify_all();
}

void PhysicsState::move_obstacle(std::uint32_t id, const live::ObstacleMove& move, std::optional<std::uint64_t> frame) {
  auto run = melt_run(id);
  if (!run) return;
  {
    std::lock_guard l(run->control_mutex);
    auto& moves = run->control.moves;
    // With moves for obstacles 0 and 1 queued, a new one for 0 leaves the order 1, 0.
    std::erase_if(moves, [&](const live::ObstacleMove& m) { return m.index == move.index; });
    moves.push_back(move);
    run->control.last_move = std::chrono::steady_clock::now();
    if (frame) run->control.shown = *frame;
  }
  run->wake.notify_all();
}

void PhysicsState::stop_run(std::uint32_t id) {
  auto g = runs.lock();
  auto it = g->find(id);
  if (it == g->end()) return;
  // This takes the control lock inside the registry lock, so code holding a control lock must
  // never ask for the registry, or the two could deadlock.
  it->second->stop();
  g->erase(it);
}

}  // namespace app_lib::physics
