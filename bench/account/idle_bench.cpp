// The account service at the usual 1,024-descriptor limit while 1,100 idle connections are held: the
// time of one GET /health (connect, ask, read the answer) and the service's CPU while it holds them.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Opens a blocking TCP connection to the loopback address. The caller owns the descriptor and
// closes it; -1 means there was no socket or no connection.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs the service as a child process on a fresh temporary directory for as long as the object
// lives, and learns its port from the first line it prints.
struct Service {
  pid_t pid = -1;
  int port = 0;
  std::string dir;
  Service() {
    char tmpl[] = "/tmp/tl_bench_account_XXXXXX";
    dir = ::mkdtemp(tmpl);
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe's write end, from which the constructor reads
    // the address.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string data = dir + "/data";
    std::vector<char*> argv = {const_cast<char*>(TL_ACCOUNT_PATH), const_cast<char*>("--data-dir"), data.data(),
                               const_cast<char*>("--publishable-key"), const_cast<char*>("sb_publishable_bench"),
                               nullptr};
    // The child starts with the usual soft limit.
    rlimit saved{}, low{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    low = saved;
    // Limits are inherited at spawn, so this process lowers its own soft limit, spawns, then puts
    // the old one back. The soft limit may not exceed the hard one, hence the min.
    low.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &low);
    posix_spawn(&pid, TL_ACCOUNT_PATH, &fa, nullptr, argv.data(), environ);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now, so a child that exits without printing
    // ends the read instead of blocking it.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    auto colon = line.find(':', line.find("127.0.0.1"));
    port = std::atoi(line.c_str() + colon + 1);
  }
  ~Service() {
    ::kill(pid, SIGTERM);
    // The child is waited for before its directory is removed, so it is no longer writing there.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::system(("rm -rf " + dir).c_str());
  }
  // User plus system time the child has used since it started, from /proc/<pid>/stat.
  double cpu_seconds() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one, at field 3. Fields 14 and 15 are the
    // user and system ticks.
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
};

void BM_HealthWithIdleConnections(benchmark::State& state) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // This process needs a descriptor for its end of every idle connection, so it raises its own
  // soft limit to the hard one; the child still starts with at most 1,024.
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  Service service;
  std::vector<int> idle;
  for (int i = 0; i < state.range(0); ++i)
    if (int fd = connect_to(service.port); fd >= 0) idle.push_back(fd);
  // Lets the service finish taking the connections, so that this work stays out of the CPU reading
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double cpu0 = service.cpu_seconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // CPU seconds per second of wall time: 0.02 s used over 1 s is 0.02 cores.
  double held_cpu = (service.cpu_seconds() - cpu0) /
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // "Connection: close" makes the service end the connection, which is what ends the recv loop
  // below.
  const std::string ask = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port) +
                          "\r\nConnection: close\r\n\r\n";
  std::size_t answered = 0;
  for (auto _ : state) {
    int fd = connect_to(service.port);
    // Each recv gives up after 30 seconds, so an unanswered request shows as a missing count in
    // "answered" rather than a hang.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[1024];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (got.find("{\"ok\":true}") != std::string::npos) ++answered;
  }
  for (int fd : idle) ::close(fd);
  state.counters["idle_held"] = static_cast<double>(idle.size());
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["service_cores_while_held"] = held_cpu;
}
// Zero idle connections is the baseline for 1,100. Real time is reported because the work is done
// in another process.
BENCHMARK(BM_HealthWithIdleConnections)->Arg(0)->Arg(1100)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
