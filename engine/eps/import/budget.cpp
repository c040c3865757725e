#include "engine/eps/import/budget.hpp"

#include "engine/eps/import/obj.hpp"

namespace tindrel_eps::import {

bool MemoryBudget::charge(std::uint64_t bytes) {
  std::uint64_t now = used_.load();
  do {
    if (bytes > limit_ || now > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(now, now + bytes));
  return true;
}

void MemoryBudget::release(std::uint64_t bytes) { used_.fetch_sub(bytes); }

MemoryBudget& shared_memory_budget() {
  static MemoryBudget budget(limits::kMemory);
  return budget;
}

}  // namespace tindrel_eps::import
