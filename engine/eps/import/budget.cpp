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

MemoryBudget& shared_memory_budget() {
  static MemoryBudget budget(limits::kMemory);
  return budget;
}

}  // namespace tindrel_eps::import
