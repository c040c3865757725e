#include "src/eps/ghostscript.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "common/env.hpp"
#include "common/numbers.hpp"
#include "common/temp_dir.hpp"
#include "src/files/utf8.hpp"

extern char** environ;

namespace app_lib::eps {

namespace fs = std::filesystem;

namespace {

#ifdef TL_TEST_HOOKS
std::mutex g_limit_mutex;
std::optional<std::chrono::milliseconds> g_limit;
#endif

std::chrono::milliseconds time_limit() {
#ifdef TL_TEST_HOOKS
  std::lock_guard l(g_limit_mutex);
  if (g_limit) return *g_limit;
#endif
  return kGhostscriptTimeLimit;
}

bool executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::string hex(std::uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return out;
}

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  while (got < sizeof v) {
    auto n = ::getrandom(p + got, sizeof v - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return v;
}

std::string system_error(int e) { return std::strerror(e); }

struct Child {
  pid_t pid = -1;
  int err_fd = -1;
};

std::expected<Child, std::string> start(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(system_error(rc));
  }
  return Child{pid, pipe_fds[0]};
}

// Reads the error output to its end; what was read before a read error is kept.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A program that writes without end must not fill the memory.
    if (out.size() < (std::size_t{1} << 20)) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.pop_back();
  return s;
}

}  // namespace

#ifdef TL_TEST_HOOKS
void set_ghostscript_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard l(g_limit_mutex);
  g_limit = limit;
}
#endif

std::optional<std::string> find_ghostscript() {
  // The disk is looked at on every call, so a Ghostscript installed during the run is found.
  if (auto v = tl::env::get("OSTREL_GHOSTSCRIPT"); v && !v->empty() && files::utf8::valid(*v) && executable(*v))
    return *v;
  auto path = tl::env::get("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // A relative entry would make the program depend on the working folder.
    if (dir.empty() || dir.front() != '/') continue;
    auto p = fs::path(dir) / "gs";
    if (executable(p)) return p.string();
  }
  return std::nullopt;
}

std::string error_detail(const std::string& error_output) {
  if (!files::utf8::valid(error_output)) return {};
  std::size_t b = 0;
  while (b <= error_output.size()) {
    auto e = error_output.find('\n', b);
    if (e == std::string::npos) e = error_output.size();
    std::string line = error_output.substr(b, e - b);
    if (e < error_output.size() && !line.empty() && line.back() == '\r') line.pop_back();
    std::string lower = line;
    for (auto& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("error") != std::string::npos) return files::utf8::first_chars(line, 200);
    if (e == error_output.size()) break;
    b = e + 1;
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> run_ghostscript(const std::string& program,
                                                                      std::span<const std::uint8_t> eps) {
  auto dir = tl::make_private_temp_dir("ostrel-eps-" + tl::num::integer(static_cast<std::int64_t>(::getpid())) + "-" +
                                       hex(random_u64()));
  if (!dir) return std::unexpected("임시 폴더를 만들지 못했습니다. (" + dir.error() + ")");
  const fs::path in = dir->path() / "in.eps";
  const fs::path out = dir->path() / "out.pdf";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(eps.data()), static_cast<std::streamsize>(eps.size()));
    if (!f.flush()) return std::unexpected("EPS를 임시 파일로 쓰지 못했습니다. (" + system_error(errno) + ")");
  }
  auto child = start(program, {"-dNOPAUSE", "-dBATCH", "-dSAFER", "-dQUIET", "-sDEVICE=pdfwrite", "-dEPSCrop",
                               "-sOutputFile=" + out.string(), in.string()});
  if (!child) return std::unexpected("EPS 변환기를 실행하지 못했습니다. (" + child.error() + ")");
  auto errors = std::make_shared<std::string>();
  std::thread reader([fd = child->err_fd, errors] { *errors = drain(fd); });

  const auto started = std::chrono::steady_clock::now();
  const auto limit = time_limit();
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(child->pid, &status, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      reader.detach();
      return std::unexpected(system_error(errno));
    }
    if (w == child->pid) break;
    if (std::chrono::steady_clock::now() - started > limit) {
      ::kill(child->pid, SIGKILL);
      while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
      }
      // The reader ends on its own once the pipe closes.
      reader.detach();
      return std::unexpected(std::string("EPS 변환 시간이 초과되었습니다. PDF로 내보내 다시 가져와주세요."));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  reader.join();
  std::error_code ec;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::is_regular_file(out, ec)) {
    std::ifstream f(out, std::ios::binary);
    std::vector<std::uint8_t> pdf((std::istreambuf_iterator<char>(f)), {});
    if (f.bad() || !f.is_open()) return std::unexpected("변환된 PDF를 읽지 못했습니다. (" + system_error(errno) + ")");
    return pdf;
  }
  return std::unexpected(trim_end("EPS 변환기가 이 EPS를 변환하지 못했습니다. " + error_detail(*errors)));
}

}  // namespace app_lib::eps
