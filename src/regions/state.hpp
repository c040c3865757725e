#pragma once
// The region commands' state: the GPU engine's slot (shared with the warm-up thread and the idle timer),
// the current trace, and the progress record the stages update without a lock.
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

// The current trace: the image and what the stages made of it.
struct RegionData {
  std::shared_ptr<const trace_regions::grid::RgbGrid> grid;
  std::optional<std::vector<std::uint8_t>> labels;
  std::optional<std::pair<std::shared_ptr<const std::vector<std::uint8_t>>, std::vector<Colour>>> settled;
};

struct RegionProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint8_t> stage{0};  // 1 gpu, 2 labels, 3 enlarge, else idle
  std::atomic<bool> cancelled{false};
};

struct Unloaded {};
struct Loading {};
struct Ready {
  std::unique_ptr<trace_regions::dml::DmlRuntime> runtime;
};
struct Failed {
  std::string text;
};
using EngineState = std::variant<Unloaded, Loading, Ready, Failed>;

// The GPU engine's slot. One idle timer thread serves every unload request: each request moves
// `generation` and the deadline, and only the latest one can act.
class ModelSlot {
 public:
  ModelSlot();
  ~ModelSlot();
  ModelSlot(const ModelSlot&) = delete;
  ModelSlot& operator=(const ModelSlot&) = delete;

  std::mutex lock;  // the model lock
  std::condition_variable changed;
  EngineState engine;  // guarded by `lock`
  std::atomic<std::uint64_t> generation{0};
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

class RegionsState {
 public:
  std::shared_ptr<ModelSlot> model = std::make_shared<ModelSlot>();
  tl::Mutex<std::shared_ptr<RegionData>> data;
  std::shared_ptr<RegionProgress> progress = std::make_shared<RegionProgress>();

  // {stage, done, total}
  tl::json::Value progress_report() const;
  void cancel() { progress->cancelled.store(true, std::memory_order_seq_cst); }
};

const char* stage_name(std::uint8_t code);

// The default places of the model data: beside the executable, in `models/`.
trace_regions::dml::DeviceConfig default_device_config();

// Starts loading the GPU engine in the background unless it is loading, loaded or failed for good.
void start_warm_up(const std::shared_ptr<ModelSlot>& slot);
// Moves the use counter and arms an unload idle_time from now.
void start_idle_timer(const std::shared_ptr<ModelSlot>& slot);
void warm_up(const std::shared_ptr<ModelSlot>& slot);

// The GPU step of regions_model: waits for the engine (at most 90 s) and labels the grid.
std::expected<std::vector<std::uint8_t>, std::string> label_step(ModelSlot& slot, RegionProgress& progress,
                                                                 const trace_regions::grid::RgbGrid& grid,
                                                                 const std::vector<Colour>& colours);
// The GPU step of regions_begin: the grid enlarged by `factor` (scale set), or unchanged when the engine is
// missing, late or broken; fails only with "trace-cancelled".
std::expected<trace_regions::grid::RgbGrid, std::string> enlarge_step(ModelSlot& slot, RegionProgress& progress,
                                                                      const trace_regions::grid::RgbGrid& grid,
                                                                      std::uint64_t factor);
// The clean-up of regions_release: drops the per-image networks when the engine is free and loaded.
void release_step(ModelSlot& slot);

}  // namespace app_lib::regions
