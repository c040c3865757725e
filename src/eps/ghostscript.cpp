#include "src/eps/ghostscript.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "common/utf8.hpp"
#include "src/eps/sealed_run.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::eps {

namespace fs = std::filesystem;

namespace {

#ifdef TL_TEST_HOOKS
std::mutex g_limit_mutex;
std::optional<std::chrono::milliseconds> g_limit;
std::optional<std::uint64_t> g_file_limit;
#endif

std::chrono::milliseconds time_limit() {
#ifdef TL_TEST_HOOKS
  std::lock_guard l(g_limit_mutex);
  if (g_limit) return *g_limit;
#endif
  return kGhostscriptTimeLimit;
}

std::uint64_t file_limit() {
#ifdef TL_TEST_HOOKS
  std::lock_guard l(g_limit_mutex);
  if (g_file_limit) return *g_file_limit;
#endif
  return kGhostscriptFileLimit;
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

// A new file only: an entry planted under the name makes the write fail instead of going elsewhere.
int write_new_file(const fs::path& p, std::span<const std::uint8_t> bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

#ifdef TL_TEST_HOOKS
void set_ghostscript_time_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard l(g_limit_mutex);
  g_limit = limit;
}
void set_ghostscript_file_limit_for_tests(std::optional<std::uint64_t> bytes) {
  std::lock_guard l(g_limit_mutex);
  g_file_limit = bytes;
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

std::vector<std::string> ghostscript_environment(const std::string& folder) {
  // Nothing of the application's environment: a temporary folder there (TMPDIR=/tmp) would open all of
  // it to the program under -dSAFER, and variables like GS_OPTIONS could undo -dSAFER itself.
  const std::string tmp = folder + "/tmp";
  return {"TMPDIR=" + tmp, "TMP=" + tmp, "TEMP=" + tmp, "HOME=" + tmp, "PATH=/usr/bin:/bin", "LC_ALL=C"};
}

std::expected<std::vector<std::uint8_t>, std::string> run_ghostscript(const std::string& program,
                                                                      std::span<const std::uint8_t> eps) {
  const std::uint64_t max_bytes = file_limit();
  auto dir = tl::make_private_temp_dir(std::string(kRunFolderPrefix) +
                                       tl::num::integer(static_cast<std::int64_t>(::getpid())) + "-" + hex(random_u64()));
  if (!dir) return std::unexpected("임시 폴더를 만들지 못했습니다. (" + dir.error() + ")");
  const fs::path in = dir->path() / "in.eps";
  const fs::path out = dir->path() / "out.pdf";
  if (::mkdir((dir->path() / "tmp").c_str(), 0700) != 0)
    return std::unexpected("임시 폴더를 만들지 못했습니다. (" + system_error(errno) + ")");
  if (int e = write_new_file(in, eps); e != 0)
    return std::unexpected("EPS를 임시 파일로 쓰지 못했습니다. (" + system_error(e) + ")");
  auto child = start_sealed(program,
                            {"-dNOPAUSE", "-dBATCH", "-dSAFER", "-dQUIET", "-sDEVICE=pdfwrite", "-dEPSCrop",
                             "-sOutputFile=" + out.string(), in.string()},
                            ghostscript_environment(dir->path().string()), dir->path().string(),
                            kGhostscriptMemoryLimit, max_bytes);
  if (!child) return std::unexpected("EPS 변환기를 실행하지 못했습니다. (" + child.error() + ")");
  auto errors = std::make_shared<std::string>();
  std::thread reader([fd = child->err_fd, errors] { *errors = drain(fd); });
  // Closing the lifeline tells the keeper to end the program; the keeper then goes too.
  auto stop = [&] {
    if (child->lifeline >= 0) ::close(child->lifeline);
    child->lifeline = -1;
  };

  const auto started = std::chrono::steady_clock::now();
  const auto limit = time_limit();
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(child->keeper, &status, WNOHANG);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      const int e = errno;
      stop();
      reader.detach();
      return std::unexpected(system_error(e));
    }
    if (w == child->keeper) break;
    if (std::chrono::steady_clock::now() - started > limit) {
      stop();
      while (::waitpid(child->keeper, &status, 0) < 0 && errno == EINTR) {
      }
      // The reader ends on its own once the pipe closes.
      reader.detach();
      return std::unexpected(std::string("EPS 변환 시간이 초과되었습니다. PDF로 내보내 다시 가져와주세요."));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  stop();
  reader.join();
  std::error_code ec;
  const int code = keeper_exit_code(status);
  // Ended by the system for writing a file past the bound.
  if (code == 128 + SIGXFSZ) return std::unexpected(std::string(kGhostscriptTooLarge));
  if (code == 0 && fs::is_regular_file(out, ec)) {
    // Never more than the bound into memory, whatever wrote the file.
    if (const auto size = fs::file_size(out, ec); !ec && size > max_bytes)
      return std::unexpected(std::string(kGhostscriptTooLarge));
    std::ifstream f(out, std::ios::binary);
    std::vector<std::uint8_t> pdf((std::istreambuf_iterator<char>(f)), {});
    if (f.bad() || !f.is_open()) return std::unexpected("변환된 PDF를 읽지 못했습니다. (" + system_error(errno) + ")");
    return pdf;
  }
  // Ghostscript names its own VMerror when it reaches the bound on its address space.
  if (errors->find("VMerror") != std::string::npos) return std::unexpected(std::string(kGhostscriptOutOfMemory));
  // Every White_Space character at the end goes, the ideographic space and the no-break space too.
  const std::string failed = "EPS 변환기가 이 EPS를 변환하지 못했습니다. " + error_detail(*errors);
  return std::unexpected(std::string(tl::utf8::trim_white_space(failed)));
}

namespace {

// The wall-clock second a process started, from the boot clock and the start tick the kernel keeps.
std::optional<long double> started_at(pid_t pid) {
  std::ifstream in("/proc/" + tl::num::integer(static_cast<std::int64_t>(pid)) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Field 22 (starttime) is the 20th after the command name.
  std::string_view rest(text);
  rest.remove_prefix(close + 1);
  std::string_view field;
  for (int i = 0; i < 20; ++i) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto sp = rest.find(' ');
    field = rest.substr(0, sp);
    rest.remove_prefix(sp == std::string_view::npos ? rest.size() : sp);
  }
  auto ticks = tl::num::parse_u64(field);
  long hz = ::sysconf(_SC_CLK_TCK);
  timespec boot{}, wall{};
  if (!ticks || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_REALTIME, &wall) != 0)
    return std::nullopt;
  long double age = boot.tv_sec + boot.tv_nsec / 1e9L - static_cast<long double>(*ticks) / hz;
  return wall.tv_sec + wall.tv_nsec / 1e9L - age;
}

}  // namespace

std::optional<pid_t> run_folder_owner(std::string_view name) {
  if (!name.starts_with(kRunFolderPrefix)) return std::nullopt;
  name.remove_prefix(kRunFolderPrefix.size());
  auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= name.size()) return std::nullopt;
  for (char c : name.substr(dash + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  auto pid = tl::num::parse_u64(name.substr(0, dash));
  if (!pid || *pid == 0 || *pid > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

void sweep_stale_run_folders() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return;
  fs::directory_iterator it(base, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    auto pid = run_folder_owner(name);
    if (!pid || *pid == ::getpid()) continue;
    struct stat st {};
    // Ours only: a real folder of this user, not a link someone planted.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // In use while the process that made it runs: one that started before the folder was last changed.
    if (::kill(*pid, 0) == 0 || errno == EPERM) {
      auto start = started_at(*pid);
      const long double changed = st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9L;
      if (!start || *start <= changed + 1) continue;
    }
    tl::remove_temp_dir(it->path());
  }
}

}  // namespace app_lib::eps
