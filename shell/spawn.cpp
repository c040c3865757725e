/*
 * Starts child programs and either lets them run on or waits and collects their output. Both entry
 * points build the argument vector, list the descriptor changes the child makes before it runs,
 * and spawn with a fresh signal state; they differ in what follows. One leaves the reaping to a
 * detached thread, the other reads pipes until they close and then reaps the child itself.
 */
#include "shell/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tl::shell {

namespace {
// The entries point into `program` and `args`, so both must stay alive and unchanged until the
// spawn returns; program "ls" with one argument gives three entries, the last the null that ends
// the list.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}
// The shell blocks SIGINT and SIGTERM for its own signal thread; a child must not inherit that (nor
// an ignored signal), or it could not be stopped.
struct DefaultSignals {
  posix_spawnattr_t attr;
  DefaultSignals() {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these two flags the mask and the signal set above are stored but not applied.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attr); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
};
}  // namespace

std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // Actions run in the order added, so this comes after the streams are in place; standard error
  // stays ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  DefaultSignals signals;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &signals.attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Reap the child when it ends so that it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<Finished, std::string> run_capture(const std::string& program, const std::vector<std::string>& args,
                                                 bool capture_err) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  int efds[2] = {-1, -1};
  if (capture_err && pipe2(efds, O_CLOEXEC) != 0) {
    // close may overwrite errno, so it is kept first.
    int e = errno;
    close(fds[0]);
    close(fds[1]);
    return std::unexpected(std::string(std::strerror(e)));
  }
  auto argv = argv_of(program, args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy at 1 has no close-on-exec flag and survives into the program, while the pipe's own
  // ends close.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (capture_err) posix_spawn_file_actions_adddup2(&fa, efds[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = 0;
  DefaultSignals signals;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &signals.attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // Our copies of the write ends must go, or read would never report the end of the stream once
  // the child is done.
  close(fds[1]);
  if (capture_err) close(efds[1]);
  if (rc != 0) {
    close(fds[0]);
    if (capture_err) close(efds[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  Finished f;
  // Both streams at once, so a child that fills one pipe while we wait on the other cannot stall.
  pollfd polled[2] = {{fds[0], POLLIN, 0}, {efds[0], POLLIN, 0}};
  // Past its cap a stream is still read but no longer kept, so a talkative child isn't blocked on
  // a full pipe.
  const std::size_t caps[2] = {std::size_t{1} << 20, std::size_t{64} << 10};
  std::string* into[2] = {&f.out, &f.err};
  int open_streams = capture_err ? 2 : 1;
  char buf[4096];
  while (open_streams > 0) {
    if (poll(polled, capture_err ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (polled[k].fd < 0 || (polled[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = read(polled[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(polled[k].fd);
        polled[k].fd = -1;
        --open_streams;
        continue;
      }
      if (into[k]->size() < caps[k]) into[k]->append(buf, static_cast<std::size_t>(n));
    }
  }
  for (auto& p : polled)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and gives -1.
  f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

}  // namespace tl::shell
