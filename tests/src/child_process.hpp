// Starting the built program as a child process in tests: a private home, its stdout on a pipe, and
// bounded waits for its printed line and its exit.
#pragma once
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tl_test_process {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out = -1;
};

// `extra_env` entries ("NAME=value") replace the defaults of the same name or are added.
inline Child start(const std::string& program, std::vector<std::string> args, const fs::path& home,
                   const std::vector<std::string>& extra_env = {}) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (home / "run").string(),
                                  "LOCALAPPDATA=" + (home / "data").string(), "HOME=" + home.string(),
                                  "PATH=/usr/bin:/bin", "OSTREL_LOG=off",
                                  // The program must not register itself with the test home's desktop.
                                  "OSTREL_FILE_ASSOCIATION=off"};
  for (const auto& extra : extra_env) {
    auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(extra);
  }
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  c.out = fds[0];
  return c;
}

// Everything the child printed within `wait` (stops at end of output).
inline std::string read_line(int fd, std::chrono::milliseconds wait) {
  std::string s;
  auto until = std::chrono::steady_clock::now() + wait;
  while (s.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    auto n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

// The address and token of the program's one printed line (empty when the line is not that line).
struct Endpoint {
  std::string url, token;
};

inline Endpoint read_endpoint(int fd) {
  const std::string line = read_line(fd, 10s);
  std::smatch m;
  EXPECT_TRUE(std::regex_match(line, m, std::regex("^OSTREL_IPC (http://127\\.0\\.0\\.1:[0-9]+) ([0-9a-f]{64})\n$")))
      << line;
  if (m.size() != 3) return {};
  return {m[1], m[2]};
}

inline int wait_exit(pid_t pid, std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

inline std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// The built program started in a fresh home of its own, with its printed address and token; stopped
// and the home removed at the end (quietly: the program's helpers may still be writing there).
struct RunningProgram {
  fs::path home;
  pid_t pid = -1;
  int out = -1;
  std::string url, token;

  RunningProgram(const std::string& program, fs::path home_dir) : home(std::move(home_dir)) {
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home / "run");
    auto child = start(program, {}, home);
    pid = child.pid;
    out = child.out;
    auto e = read_endpoint(out);
    url = e.url;
    token = e.token;
  }
  ~RunningProgram() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  std::string auth() const { return "-H 'Authorization: Bearer " + token + "' "; }
  // curl with the token; the answer is followed by a blank and the status.
  std::string curl(const std::string& args) const {
    return sh("curl -s --max-time 60 -w ' %{http_code}' " + auth() + args);
  }
  std::string ipc(const std::string& command, const std::string& json = "{}") const {
    return curl("-H 'Content-Type: application/json' -d '" + json + "' '" + url + "/ipc/" + command + "'");
  }
};

}  // namespace tl_test_process
