/*
 * Checks that tl::Mutex becomes poisoned when an exception destroys its guard, but not on normal
 * release, and that lock_or_panic then ends the process.
 */
#include "common/locks.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Locks, FailedHolderPoisons) {
  tl::Mutex<int> m(1);
  try {
    auto g = m.lock();
    *g = 2;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  auto g = m.lock();  // taking over still works and sees the value
  EXPECT_TRUE(g.was_poisoned());
  EXPECT_EQ(*g, 2);
}

TEST(Locks, NormalReleaseDoesNotPoison) {
  tl::Mutex<int> m;
  { auto g = m.lock(); *g = 5; }
  EXPECT_FALSE(m.is_poisoned());
}

TEST(LocksDeathTest, LockOrPanicStopsWithExit101) {
  tl::Mutex<int> m;
  try {
    auto g = m.lock();
    throw std::runtime_error("x");
  } catch (...) {
  }
  // Unwinding has already poisoned m; the child process must print the given name.
  EXPECT_EXIT(m.lock_or_panic("LaunchFiles"), testing::ExitedWithCode(101), "LaunchFiles");
}
