// The log and the environment cache stay usable while the process exits: detached workers of the
// shell's runtime may log or read a switch after main has returned.
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/env.hpp"

namespace {

void log_during_exit() {
  const auto v = tl::env::get("TL_LOG_TEST_LATE_SWITCH");
  tl::log::info("log_test", "late_event", {{"switch", v ? *v : std::string("unset")}});
}

TEST(LogAtExit, EventsAfterTheStaticsAreGoneStillReachStderr) {
  // A fresh process, so the handler is registered before the log and the cache exist and thus
  // runs after anything they registered for exit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(log_during_exit);
        tl::log::info("log_test", "first_event", {});
        (void)tl::env::get("TL_LOG_TEST_LATE_SWITCH");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "first_event(.|\n)*log_test late_event switch=unset");
}

}  // namespace
