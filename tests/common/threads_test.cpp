/*
 * Checks that a spawned thread has the name and at least the stack size it was given, and that an
 * exception leaving its body becomes the error that join returns.
 */
#include "common/threads.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdexcept>

TEST(Threads, NameAndStackSize) {
  std::string seen;
  std::size_t stack = 0;
  // The body writes to locals of the test by reference, so they may be read only after join.
  auto t = tl::Thread::spawn("config", 8u << 20, [&] {
    seen = tl::current_thread_name();
    pthread_attr_t a;
    pthread_getattr_np(pthread_self(), &a);
    pthread_attr_getstacksize(&a, &stack);
    pthread_attr_destroy(&a);
  });
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->join());
  EXPECT_EQ(seen, "config");
  EXPECT_GE(stack, 8u << 20);
}

TEST(Threads, ThrowingBodyReportsFailure) {
  auto t = tl::Thread::spawn("w", 0, [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(t);
  auto r = t->join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "boom");
}
