/*
 * Checks a shared holder that copies on write: each test reads the strong and weak counts and the
 * value's address before and after a change, which shows whether the value was changed in place,
 * copied or moved.
 */
#include "common/arc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(Arc, CountsAndCopyOnWrite) {
  auto a = tl::Arc<std::string>::make("x");
  EXPECT_EQ(a.strong_count(), 1u);
  EXPECT_EQ(a.weak_count(), 0u);
  // Sole owner: changed in place.
  const std::string* before = a.get();
  a.make_mut() += "y";
  EXPECT_EQ(a.get(), before);
  // Shared: the changer gets a copy, the other holder keeps the old value.
  auto b = a;
  EXPECT_EQ(a.strong_count(), 2u);
  b.make_mut() += "z";
  EXPECT_EQ(*a, "xy");
  EXPECT_EQ(*b, "xyz");
  EXPECT_EQ(a.strong_count(), 1u);
  EXPECT_EQ(b.strong_count(), 1u);
}

TEST(Arc, WeakHoldersLoseAMovedValue) {
  auto a = tl::Arc<std::string>::make("v");
  auto w = a.downgrade();
  EXPECT_EQ(a.weak_count(), 1u);
  // The upgraded holder is a temporary gone by the end of this statement, so a is the one strong
  // holder again below.
  ASSERT_TRUE(w.upgrade());
  const std::string* before = a.get();
  a.make_mut() = "new";
  EXPECT_NE(a.get(), before);
  EXPECT_FALSE(w.upgrade());
  EXPECT_EQ(a.weak_count(), 0u);
  EXPECT_EQ(*a, "new");
}

TEST(Arc, ComparesByContent) {
  EXPECT_EQ(tl::Arc<int>::make(3), tl::Arc<int>::make(3));
  // NaN differs from itself, so equality follows the value's own ==.
  EXPECT_FALSE(tl::Arc<double>::make(NAN) == tl::Arc<double>::make(NAN));
}
