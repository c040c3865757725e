#include "src/eps/sealed_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace app_lib::eps {

namespace {

// Between fork and exec in a threaded process only plain system calls are safe: nothing below the
// fork allocates, takes a lock or touches the C++ library.

// Descriptors the keeper and the program hold: 0 and 1 the null device, 2 the error pipe, 3 the
// lifeline, 4 the start report.
constexpr int kLifeline = 3;
constexpr int kReport = 4;

struct Dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

bool dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

void remove_inside(int dir, int depth) {
  alignas(8) char buf[4096];
  // Entries removed while listing may make the listing skip some; another pass finds them.
  for (int pass = 0; pass < 4; ++pass) {
    if (::lseek(dir, 0, SEEK_SET) < 0) return;
    bool any = false;
    for (;;) {
      long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
      if (n <= 0) break;
      for (long off = 0; off < n;) {
        const auto* e = reinterpret_cast<const Dirent64*>(buf + off);
        off += e->d_reclen;
        if (dot_or_dotdot(e->d_name)) continue;
        any = true;
        if (::unlinkat(dir, e->d_name, 0) == 0 || depth >= 8) continue;
        int sub = ::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          remove_inside(sub, depth + 1);
          ::close(sub);
        }
        ::unlinkat(dir, e->d_name, AT_REMOVEDIR);
      }
    }
    if (!any) return;
  }
}

void remove_folder(const char* folder) {
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  remove_inside(fd, 0);
  ::close(fd);
  ::rmdir(folder);
}

void report(int err) {
  while (::write(kReport, &err, sizeof err) < 0 && errno == EINTR) {
  }
}

void default_signals(bool ignore_pipe) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &sa, nullptr);
  if (ignore_pipe) {
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &sa, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_from(int first, int limit) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

[[noreturn]] void keeper(const char* program, char* const* argv, char* const* envp, const char* folder) {
  const pid_t self = ::getpid();
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    // The kernel ends the program when the keeper goes, and the keeper goes with the application.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) ::_exit(127);
    default_signals(false);
    ::close(kLifeline);
    ::fcntl(kReport, F_SETFD, FD_CLOEXEC);
    ::execve(program, argv, envp);
    report(errno);
    ::_exit(127);
  }
  if (child < 0) {
    report(errno);
    remove_folder(folder);
    ::_exit(127);
  }
  ::setpgid(child, child);
  ::close(kReport);
  // Only the program writes the error pipe, so that it closes when the program ends.
  ::dup2(0, 2);
  for (;;) {
    pollfd p{kLifeline, POLLIN, 0};
    int ready = ::poll(&p, 1, 40);
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      ::kill(-child, SIGKILL);  // whatever it started and left behind
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (ready > 0) {
      // The application closed its end, or it is gone.
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      remove_folder(folder);
      ::_exit(125);
    }
  }
}

std::string system_error(int e) { return std::strerror(e); }

}  // namespace

int keeper_exit_code(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

std::expected<SealedChild, std::string> start_sealed(const std::string& program, const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env, const std::string& folder,
                                                     std::uint64_t memory_limit, std::uint64_t file_limit) {
  // Everything the forked side needs is made before the fork. The program starts in the run folder, so
  // a relative path is taken from here first.
  std::error_code ec;
  const std::string path = program.empty() || program.front() == '/' ? program : std::filesystem::absolute(program, ec).string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  rlimit files{};
  const int limit =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;

  int err[2], life[2], rep[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  if (::pipe2(life, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(err[0]), ::close(err[1]);
    return std::unexpected(system_error(e));
  }
  if (::pipe2(rep, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(err[0]), ::close(err[1]), ::close(life[0]), ::close(life[1]);
    return std::unexpected(system_error(e));
  }
  pid_t keeper_pid = ::fork();
  if (keeper_pid == 0) {
    // A group and a name of its own, so that a signal to the application's group or to its name does
    // not stop the clean-up.
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "ostrel-eps-keep", 0, 0, 0);
    default_signals(true);
    int e = ::fcntl(err[1], F_DUPFD, 10), l = ::fcntl(life[0], F_DUPFD, 10), r = ::fcntl(rep[1], F_DUPFD, 10);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (e < 0 || l < 0 || r < 0 || null < 0) ::_exit(127);
    int n = ::fcntl(null, F_DUPFD, 10);
    // Standard output joins the error pipe: Ghostscript prints a PostScript error's name there, and
    // the error pipe alone would carry only "Unrecoverable error".
    if (n < 0 || ::dup2(n, 0) < 0 || ::dup2(e, 1) < 0 || ::dup2(e, 2) < 0 || ::dup2(l, kLifeline) < 0 ||
        ::dup2(r, kReport) < 0)
      ::_exit(127);
    close_from(kReport + 1, limit);
    // The program inherits the bound; the keeper itself maps little.
    if (memory_limit != 0) {
      const rlimit space{static_cast<rlim_t>(memory_limit), static_cast<rlim_t>(memory_limit)};
      if (::setrlimit(RLIMIT_AS, &space) != 0) {
        report(errno);
        ::_exit(127);
      }
    }
    if (file_limit != 0) {
      const rlimit size{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
      const rlimit none{0, 0};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_CORE, &none) != 0) {
        report(errno);
        ::_exit(127);
      }
    }
    if (::chdir(folder.c_str()) != 0) {
      report(errno);
      ::_exit(127);
    }
    keeper(path.c_str(), argv.data(), envp.data(), folder.c_str());
  }
  const int fork_error = errno;
  ::close(err[1]);
  ::close(life[0]);
  ::close(rep[1]);
  if (keeper_pid < 0) {
    ::close(err[0]), ::close(life[1]), ::close(rep[0]);
    return std::unexpected(system_error(fork_error));
  }
  ::setpgid(keeper_pid, keeper_pid);
  // Nothing to read means the program is running; otherwise the error number of the failed start.
  int start_error = 0;
  std::size_t got = 0;
  auto* p = reinterpret_cast<char*>(&start_error);
  while (got < sizeof start_error) {
    auto n = ::read(rep[0], p + got, sizeof start_error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(rep[0]);
  if (got == sizeof start_error) {
    ::close(life[1]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(keeper_pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_error(start_error));
  }
  return SealedChild{keeper_pid, err[0], life[1]};
}

}  // namespace app_lib::eps
