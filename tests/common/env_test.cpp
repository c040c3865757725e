/*
 * Drives get, read_now and flag through real environment variables and scoped overrides, and
 * checks that an override ends with its scope. Each test uses its own variable name, because get
 * keeps its first reading for the life of the process.
 */
#include "common/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Env, OverrideAndRestore) {
  EXPECT_FALSE(tl::env::get("TL_TEST_SURELY_UNSET_VARIABLE"));
  {
    tl::env::ScopedOverride o("TL_TEST_SURELY_UNSET_VARIABLE", "1");
    EXPECT_EQ(tl::env::get("TL_TEST_SURELY_UNSET_VARIABLE"), "1");
    EXPECT_TRUE(tl::env::flag("TL_TEST_SURELY_UNSET_VARIABLE"));
  }
  EXPECT_FALSE(tl::env::get("TL_TEST_SURELY_UNSET_VARIABLE"));
}

TEST(Env, FlagTexts) {
  for (const char* off : {"", "0", "false", "off", "no"}) {
    tl::env::ScopedOverride o("TL_TEST_FLAG", off);
    EXPECT_FALSE(tl::env::flag("TL_TEST_FLAG")) << off;
  }
  // Text outside the off list counts as on, even when it is no boolean word.
  tl::env::ScopedOverride o("TL_TEST_FLAG", "json");
  EXPECT_TRUE(tl::env::flag("TL_TEST_FLAG"));
}

// read_now follows the environment on every call, where get keeps its first reading; an override
// stands in front of both.
TEST(Env, ReadNowIsNotCached) {
  const char* name = "TL_TEST_READ_NOW_VARIABLE";
  ::setenv(name, "a", 1);
  // Fixes the cached reading at "a", so nothing may read this name through get earlier.
  EXPECT_EQ(tl::env::get(name), "a");
  EXPECT_EQ(tl::env::read_now(name), "a");
  ::setenv(name, "b", 1);
  EXPECT_EQ(tl::env::get(name), "a");
  EXPECT_EQ(tl::env::read_now(name), "b");
  {
    tl::env::ScopedOverride o(name, "c");
    EXPECT_EQ(tl::env::get(name), "c");
    EXPECT_EQ(tl::env::read_now(name), "c");
  }
  EXPECT_EQ(tl::env::get(name), "a");
  ::unsetenv(name);
  EXPECT_FALSE(tl::env::read_now(name));
}
