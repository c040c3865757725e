#pragma once
// The region commands' state: the record shared with the warm-up thread, the idle timer and the blocking
// jobs (the GPU engine's slot and the progress the stages update without a lock), and the current trace.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/locks.hpp"
#include "trace-regions/src/dml/runtime.hpp"

namespace app_lib::regions {

using Colour = std::array<float, 3>;

// The trace in progress: the image and what the stages made of it.
struct RegionTrace {
  std::optional<std::vector<std::uint8_t>> labels;
  std::optional<std::pair<std::shared_ptr<const std::vector<std::uint8_t>>, std::vector<Colour>>> settled;
  std::shared_ptr<const trace_regions::grid::RgbGrid> grid;
};

struct Unloaded {};
struct Loading {};
struct Ready {
  std::unique_ptr<trace_regions::dml::DmlRuntime> runtime;
};
struct Failed {
  std::string text;
};
// The GPU engine, one state at a time.
using ModelSlot = std::variant<Unloaded, Loading, Ready, Failed>;

// What the state shares with the warm-up, the idle unload and the blocking jobs of the GPU steps and
// the release. One idle timer thread serves every unload request: each request moves `generation` and
// the deadline, and only the latest one can act.
class RegionsShared {
 public:
  RegionsShared();
  ~RegionsShared();
  RegionsShared(const RegionsShared&) = delete;
  RegionsShared& operator=(const RegionsShared&) = delete;

  std::mutex lock;  // the model lock
  ModelSlot model;  // guarded by `lock`
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> stage{0};  // 1 gpu, 2 labels, 3 enlarge, else idle
  std::atomic<std::uint64_t> generation{0};
  std::condition_variable model_changed;
  std::atomic<bool> cancelled{false};  // raised by regions_cancel; the stages test it

  std::atomic<std::uint64_t> warm_ups{0};  // set-ups started (for tests and logs)
  // Where the set-up finds the model data; tests point it elsewhere before the first warm-up.
  trace_regions::dml::DeviceConfig config;
  std::chrono::milliseconds idle_time{std::chrono::seconds(180)};

  // Arms the unload: idle_time from now, for generation `g`.
  void arm_unload(std::uint64_t g);

 private:
  void timer_loop();
  std::mutex timer_lock_;
  std::condition_variable timer_cv_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> armed_;
  bool stopping_ = false;
  std::thread timer_;
};

// What regions_progress answers: the stage ("idle", "gpu", "labels" or "enlarge") and its counts.
struct RegionsProgressReport {
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
// {stage, done, total}
tl::json::Value to_json(const RegionsProgressReport& r);

class RegionsState {
 public:
  std::shared_ptr<RegionsShared> shared = std::make_shared<RegionsShared>();
  tl::Mutex<std::shared_ptr<RegionTrace>> current;  // the trace lock; null: no current trace

  // Read from the region progress record without a lock.
  RegionsProgressReport progress_report() const;
  void cancel() { shared->cancelled.store(true, std::memory_order_seq_cst); }
};

const char* stage_name(std::uint64_t code);

// The default places of the model data: beside the executable, in `models/`.
trace_regions::dml::DeviceConfig default_device_config();

// Starts loading the GPU engine in the background unless it is loading, loaded or failed for good.
void start_warm_up(const std::shared_ptr<RegionsShared>& shared);
// Moves the use counter and arms an unload idle_time from now.
void start_idle_timer(const std::shared_ptr<RegionsShared>& shared);
void warm_up(const std::shared_ptr<RegionsShared>& shared);
// What an unload armed for generation `g` does when its idle time is up: drops a ready engine when the
// generation has not moved since.
void idle_unload(RegionsShared& shared, std::uint64_t g);

// The GPU step of regions_model: waits for the engine (at most 90 s) and labels the grid.
std::expected<std::vector<std::uint8_t>, std::string> label_step(RegionsShared& shared,
                                                                 const trace_regions::grid::RgbGrid& grid,
                                                                 const std::vector<Colour>& colours);
// The GPU step of regions_begin: the grid enlarged by `factor` (scale set), or unchanged when the engine is
// missing, late or broken; fails only with "trace-cancelled".
std::expected<trace_regions::grid::RgbGrid, std::string> enlarge_step(RegionsShared& shared,
                                                                      const trace_regions::grid::RgbGrid& grid,
                                                                      std::uint64_t factor);
// The blocking job of regions_release: drops the per-image networks when the engine is free and loaded,
// then arms the idle unload.
void release_step(const std::shared_ptr<RegionsShared>& shared);

}  // namespace app_lib::regions
