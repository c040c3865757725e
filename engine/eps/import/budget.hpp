#pragma once
// The memory that all conversions of the process may charge together (their interpreter runs, the
// pictures they decode, the PDF they write), so that files converted at the same time cannot take
// more than one conversion may.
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

// A share of a budget held for a stretch of work and given back when the holder ends.
class BudgetCharge {
 public:
  BudgetCharge() = default;
  explicit BudgetCharge(MemoryBudget* budget) : budget_(budget) {}
  BudgetCharge(BudgetCharge&& o) noexcept : budget_(o.budget_), held_(o.held_) { o.held_ = 0; }
  BudgetCharge& operator=(BudgetCharge&& o) noexcept;
  BudgetCharge(const BudgetCharge&) = delete;
  BudgetCharge& operator=(const BudgetCharge&) = delete;
  ~BudgetCharge() { give_back(); }

  // Holds at least `bytes` in all, charging only what is not held yet; false when the budget
  // can't take it (what was held stays held). Without a budget everything fits.
  bool hold(std::uint64_t bytes);
  std::uint64_t held() const { return held_; }
  void give_back();

 private:
  MemoryBudget* budget_ = nullptr;
  std::uint64_t held_ = 0;
};

// The process-wide budget, 1,073,741,824 bytes.
MemoryBudget& shared_memory_budget();

// Hands what the calling thread's runs freed back to the system; called when an import or a
// conversion ends, on its own thread.
void give_back_freed_memory();

}  // namespace tindrel_eps::import
