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
  std::optional<std::uint64_t> shown_frame;
  std::vector<live::ObstacleMove> obstacle_moves;
  std::chrono::steady_clock::time_point last_move_at{};
};

// One melt run: the simulation with all its stored frames under its own lock, and the control block
// that the commands steer it with. Nobody holds both locks at once.
struct MeltRun {
  std::mutex run_mutex;
  std::unique_ptr<ostrel_physics::melt::MeltRun> sim;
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
};

struct PhysicsState {
  tl::Mutex<std::unordered_map<std::uint32_t, std::shared_ptr<MeltRun>>> runs;
  std::atomic<std::uint32_t> counter{0};

  // The front end's controls of a melt run; an id that is not registered is ignored. Each wakes the
  // run's worker once its control block is unlocked.
  void show_frame(std::uint32_t id, std::uint64_t frame);
  // Keeps at most one move per obstacle, the latest at the end of the list.
  void move_obstacle(std::uint32_t id, const live::ObstacleMove& move, std::optional<std::uint64_t> frame);
  // Removes the run and raises its stop flag under the registry lock.
  void stop_run(std::uint32_t id);

 private:
  std::shared_ptr<MeltRun> melt_run(std::uint32_t id);
};

}  // namespace app_lib::physics
