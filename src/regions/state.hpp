#pragma once
// The region commands' state: the model slot in a shared record (the idle-unload timer holds it too), the
// region data slot, and the progress record the stages update without a lock.
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/json.hpp"
#include "common/locks.hpp"

namespace app_lib::regions {

struct RegionModel;  // the loaded region network (filled by the region commands)
struct RegionData;   // the current image's stage results

struct RegionProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint8_t> stage{0};  // 1 gpu, 2 labels, 3 enlarge, else idle
  std::atomic<bool> cancelled{false};
};

struct ModelSlot {
  tl::Mutex<std::shared_ptr<RegionModel>> model;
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

}  // namespace app_lib::regions
