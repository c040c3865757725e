#pragma once
// The melt run's registry. The melt run computes its frames ahead and keeps them; its control block is
// what the front end steers it with (shown frame, obstacle moves) and what its worker paces itself by.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/locks.hpp"
#include "physics/melt.hpp"
#include "src/live/obstacle_move.hpp"

namespace app_lib::physics {

struct MeltControl {
  std::optional<std::uint64_t> shown;
  std::vector<live::ObstacleMove> moves;
  std::optional<std::chrono::steady_clock::time_point> last_move;
};

// One melt run: the simulation with all its stored frames under its own lock, and the control block
// that the commands steer it with. Nobody holds both locks at once.
struct MeltRunRecord {
  std::mutex run_mutex;
  std::unique_ptr<ostrel_physics::melt::MeltRun> run;
  // A plain mutex so that `wake` can wait on it.
  std::mutex control_mutex;
  MeltControl control;
  std::condition_variable wake;
  std::atomic<bool> stopped{false};
  // Set under the control lock: a waiter between its check and its wait would miss the wake-up.
  void stop() {
    {
      std::lock_guard l(control_mutex);
      stopped.store(true);
    }
    wake.notify_all();
  }

  // The worker's control step before computing frame `next`: the queued moves, taken all at once; it
  // holds back (in slices) while the last move is younger than `hold` and `next` is more than six frames
  // past the shown one. Nothing when the run was stopped.
  std::optional<std::vector<live::ObstacleMove>> take_moves(std::uint64_t next, std::chrono::nanoseconds hold,
                                                            std::chrono::nanoseconds slice);
  // At rest: waits in slices until a move is queued (true) or the run is stopped (false).
  bool wait_for_moves(std::chrono::nanoseconds slice);
};

struct PhysicsState {
  tl::Mutex<std::unordered_map<std::uint32_t, std::shared_ptr<MeltRunRecord>>> runs;
  std::atomic<std::uint32_t> next_id{0};

  // The front end's shown frame; an id that is not registered is ignored. Wakes the run's worker once
  // its control block is unlocked.
  void show_frame(std::uint32_t id, std::uint64_t frame);
  // Queues an obstacle move of a registered run, keeping at most one move per obstacle (the latest at
  // the end of the list), sets the shown frame when one is given, and wakes the run's worker; an id
  // that is not registered is ignored.
  void move_obstacle(std::uint32_t id, const live::ObstacleMove& move, std::optional<std::uint64_t> frame);
  // Removes the run and raises its stop flag under the registry lock.
  void stop_run(std::uint32_t id);
  // The registered run, taken out of the registry lock; none when not registered.
  std::shared_ptr<MeltRunRecord> melt_run(std::uint32_t id);
};

}  // namespace app_lib::physics
