#include "engine/eps/import/budget.hpp"

#include "engine/eps/import/obj.hpp"

#ifdef __GLIBC__
#include <malloc.h>

#include <cstdlib>
#include <mutex>
#endif

namespace tindrel_eps::import {

bool MemoryBudget::charge(std::uint64_t bytes) {
  std::uint64_t now = used_.load();
  do {
    if (bytes > limit_ || now > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(now, now + bytes));
  return true;
}

void MemoryBudget::release(std::uint64_t bytes) { used_.fetch_sub(bytes); }

BudgetCharge& BudgetCharge::operator=(BudgetCharge&& o) noexcept {
  if (this != &o) {
    give_back();
    budget_ = o.budget_;
    held_ = o.held_;
    o.held_ = 0;
  }
  return *this;
}

bool BudgetCharge::hold(std::uint64_t bytes) {
  if (bytes <= held_) return true;
  if (budget_ && !budget_->charge(bytes - held_)) return false;
  held_ = bytes;
  return true;
}

void BudgetCharge::give_back() {
  if (budget_ && held_) budget_->release(held_);
  held_ = 0;
}

void give_back_freed_memory() {
#ifdef __GLIBC__
  // glibc trims the top of a thread's own arena only when a free of 64 KiB or more reaches it, and
  // only past a trim threshold that large frees raise to tens of megabytes; malloc_trim leaves
  // those tops alone. After a run freed millions of small objects, each arena it used would keep
  // its top. A fixed threshold and one such free on this thread hand it back.
  static std::once_flag fixed;
  std::call_once(fixed, [] { ::mallopt(M_TRIM_THRESHOLD, 4 << 20); });
  // Several blocks, since the first may come from a free chunk below the top rather than the top.
  void* volatile blocks[16] = {};
  for (auto& b : blocks) {
    b = std::malloc(96 << 10);
    if (b) static_cast<char*>(b)[0] = 0;
  }
  for (int k = 15; k >= 0; --k) std::free(blocks[k]);
  ::malloc_trim(0);
#endif
}

MemoryBudget& shared_memory_budget() {
  static MemoryBudget budget(limits::kMemory);
  return budget;
}

}  // namespace tindrel_eps::import
