#pragma once
// The memory that all interpreter runs of the process may charge together, so that programs run
// at the same time cannot take more than one run may.
#include <atomic>
#include <cstdint>

namespace tindrel_eps::import {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Charges the bytes when they fit under the limit; false, with nothing charged, when not.
  bool charge(std::uint64_t bytes);
  void release(std::uint64_t bytes);
  std::uint64_t used() const { return used_.load(); }
  std::uint64_t limit() const { return limit_; }

 private:
  std::atomic<std::uint64_t> used_{0};
  std::uint64_t limit_;
};

// The process-wide budget, 1,073,741,824 bytes.
MemoryBudget& shared_memory_budget();

}  // namespace tindrel_eps::import
