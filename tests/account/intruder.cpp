// What another local user can do to the sign-in, as a program the tests run under a second uid:
//   probe                       exits 0 (the tests learn whether a second uid can run programs here)
//   scan SECONDS WORD...        reads every process's command line and environment for SECONDS and
//                               prints "HIT <pid> <cmdline|environ> <text>" for each that holds a word
//   listen PORT SECONDS         listens on 127.0.0.1:PORT, prints "ready", then prints what each
//                               connection sends, answering 200 with "{}"
//   idle PORT COUNT SECONDS     opens COUNT connections to 127.0.0.1:PORT that send nothing, prints
//                               "open N", and holds them for SECONDS
//   read PATH                   prints the file, or "refused" when it cannot be opened
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && s.size() < (1u << 20)) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

int scan(int seconds, const std::vector<std::string>& words) {
  std::set<std::string> seen;
  auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    DIR* d = ::opendir("/proc");
    if (!d) return 1;
    while (auto* e = ::readdir(d)) {
      std::string pid = e->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
      for (const char* where : {"cmdline", "environ"}) {
        auto text = slurp("/proc/" + pid + "/" + where);
        for (const auto& w : words) {
          if (text.find(w) == std::string::npos) continue;
          for (auto& c : text)
            if (c == '\0' || c == '\n') c = ' ';
          auto hit = pid + " " + where + " " + text.substr(0, 4000);
          if (seen.insert(hit).second) std::printf("HIT %s\n", hit.c_str());
          break;
        }
      }
    }
    ::closedir(d);
    std::fflush(stdout);
    ::usleep(2000);
  }
  std::printf("done\n");
  return 0;
}

int listen_on(int port, int seconds) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    std::printf("cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    timeval tv{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      if (got.find("\r\n\r\n") != std::string::npos) break;
    }
    std::printf("REQUEST %zu\n%s\nEND\n", got.size(), got.c_str());
    std::fflush(stdout);
    const char* answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    ::send(c, answer, std::strlen(answer), MSG_NOSIGNAL);
    ::close(c);
  }
  return 0;
}

int idle(int port, int count, int seconds) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  std::vector<int> fds;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  std::printf("open %zu\n", fds.size());
  std::fflush(stdout);
  ::poll(nullptr, 0, seconds * 1000);
  for (int fd : fds) ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "probe") return 0;
  if (mode == "scan" && argc > 3) return scan(std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
  if (mode == "listen" && argc == 4) return listen_on(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "idle" && argc == 5) return idle(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "read" && argc == 3) {
    int fd = ::open(argv[2], O_RDONLY);
    if (fd < 0) {
      std::printf("refused\n");
      return 0;
    }
    ::close(fd);
    std::fputs(slurp(argv[2]).c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "intruder: unknown use\n");
  return 2;
}
