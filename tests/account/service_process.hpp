// The built account service as a child process in tests: a private data folder, its printed line.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/src/child_process.hpp"

namespace tl_test_account {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Service {
  pid_t pid = -1;
  int out = -1;
  std::string base, key;
  fs::path data;

  Service(fs::path dir, std::vector<std::string> extra = {}) : data(std::move(dir)) {
    std::vector<std::string> args = {"--data-dir", data.string(), "--publishable-key", "sb_publishable_road"};
    for (auto& e : extra) args.push_back(e);
    auto c = tl_test_process::start(TL_ACCOUNT_PATH, args, data.parent_path());
    pid = c.pid;
    out = c.out;
    auto line = tl_test_process::read_line(out, 10s);
    std::smatch m;
    if (std::regex_match(line, m, std::regex("^TESSALOOM_ACCOUNT (http://127\\.0\\.0\\.1:[0-9]+) (\\S+) (.+)\n$"))) {
      base = m[1];
      key = m[2];
    }
    EXPECT_FALSE(base.empty()) << line;
  }
  ~Service() { stop(SIGTERM); }
  int stop(int sig) {
    if (pid < 0) return -3;
    kill(pid, sig);
    int rc = tl_test_process::wait_exit(pid, 10s);
    close(out);
    pid = -1;
    return rc;
  }
  // curl against the service with its key; the answer is followed by a blank and the status.
  std::string curl(const std::string& args) const {
    return tl_test_process::sh("curl -s --max-time 20 -w ' %{http_code}' -H 'apikey: " + key + "' " + args);
  }
};

}  // namespace tl_test_account
