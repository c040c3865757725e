#include "common/env.hpp"

#include <gtest/gtest.h>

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
  tl::env::ScopedOverride o("TL_TEST_FLAG", "json");
  EXPECT_TRUE(tl::env::flag("TL_TEST_FLAG"));
}
