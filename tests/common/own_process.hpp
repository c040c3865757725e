#pragma once
// For tests of a setting that a process reads once and keeps (the tracer's SCRIVET_ switches): CTest
// runs each test in a process of its own, but a test program run whole has read the setting before
// the test sets it, and a value the test sets would stay for the tests after it. Such a test begins
// with TL_TEST_IN_OWN_PROCESS(): when this process runs other tests too, the test is run again alone,
// in a child process of this program, and passes or fails with the child.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/wait.h>

namespace tl_test {

// True when the test is to go on in this process: it is the only test the process runs. Otherwise the
// test has run in a child, its failure (if any) is reported here, and the caller returns.
inline bool in_own_process() {
  const auto* unit = testing::UnitTest::GetInstance();
  if (unit->test_to_run_count() <= 1 || std::getenv("TL_TEST_OWN_PROCESS")) return true;
  const auto* info = unit->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    ADD_FAILURE() << "cannot find this test program to run " << name << " on its own";
    return false;
  }
  // Not sharded: the child's one test is to run whatever shard this process is.
  const std::string cmd = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX TL_TEST_OWN_PROCESS=1 '" + self.string() +
                          "' --gtest_filter='" + name + "' 2>&1";
  std::string out;
  int status = -1;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    status = ::pclose(p);
  }
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.find("[ RUN      ] " + name) != std::string::npos)
      << name << " on its own:\n" << out;
  return false;
}

}  // namespace tl_test

#define TL_TEST_IN_OWN_PROCESS() \
  if (!::tl_test::in_own_process()) return
