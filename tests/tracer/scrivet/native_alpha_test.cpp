#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/common/own_process.hpp"
#include "tracer/scrivet/options.hpp"

// SCRIVET_NATIVE_ALPHA is read once per process: each case runs in a process of its own.
TEST(NativeAlphaSwitch, ZeroTurnsTheDefaultOff) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_NATIVE_ALPHA", "0", 1);
  EXPECT_FALSE(scrivet::Options::defaults().native_alpha);
  EXPECT_FALSE(scrivet_cli::args::RunSettings::defaults().native_alpha);
}

TEST(NativeAlphaSwitch, FalseKeepsItOn) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_NATIVE_ALPHA", "false", 1);
  EXPECT_TRUE(scrivet::Options::defaults().native_alpha);
}

TEST(NativeAlphaSwitch, UnsetOrEmptyIsOn) {
  TL_TEST_IN_OWN_PROCESS();
  ::setenv("SCRIVET_NATIVE_ALPHA", "", 1);
  EXPECT_TRUE(scrivet::Options::defaults().native_alpha);
}
