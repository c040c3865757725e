/*
 * Opens, reads and resolves paths while guarding against links and special files, and clears out
 * abandoned temporary files. Reads go through read_regular_at, which works relative to an open
 * folder descriptor, so renaming that folder midway does not redirect them. The path checks
 * further down look at the disk only at the moment of the call and hold nothing open. The sweep
 * combines the name pattern, the process start time and a file lock to tell leftovers from files
 * in use.
 */
#include "src/files/safe_open.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "src/files/path_rules.hpp"

namespace app_lib::files {

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Fd, int> open_folder_no_links(std::string_view folder) {
  if (!is_absolute(folder) || folder.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::unexpected(errno);
  for (auto c : components(folder)) {
    if (c == "..") return std::unexpected(EINVAL);
    auto next = open_subfolder(at.get(), std::string(c));
    if (!next) return std::unexpected(next.error());
    // The assignment closes the folder just left, so the walk does not pile up descriptors however
    // deep the path is.
    at = std::move(*next);
  }
  return at;
}

std::expected<Fd, int> open_subfolder(int parent, const std::string& name) {
  Fd fd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // A link named as a folder reads as "not a folder" under O_PATH|O_NOFOLLOW: say what it is.
    int err = errno;
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      err = ELOOP;
    return std::unexpected(err);
  }
  return fd;
}

std::expected<std::vector<std::uint8_t>, ReadError> read_regular_at(int folder, const std::string& name,
                                                                    std::uint64_t cap) {
  // c_str() would end at the NUL and name a different file than the string does.
  if (name.find('\0') != std::string::npos) return std::unexpected(ReadError{ReadFault::Stat, EINVAL});
  struct stat st {};
  // This first look avoids opening devices at all, since an open alone can have effects on them.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(ReadError{ReadFault::Stat, errno});
  if (S_ISLNK(st.st_mode)) return std::unexpected(ReadError{ReadFault::Stat, ELOOP});
  if (S_ISDIR(st.st_mode)) return std::unexpected(ReadError{ReadFault::Open, EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{ReadFault::NotRegular});
  if (static_cast<std::uint64_t>(st.st_size) > cap) return std::unexpected(ReadError{ReadFault::TooLarge});
  // Without blocking: a FIFO swapped in after the look above opens at once and is refused below.
  Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(ReadError{ReadFault::Open, errno == ELOOP ? ELOOP : errno});
  // The name may have been replaced since the first look, so type and size are checked again on
  // the descriptor, which stays tied to the one file that is read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadError{ReadFault::Open, errno});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{ReadFault::NotRegular});
  if (static_cast<std::uint64_t>(st.st_size) > cap) return std::unexpected(ReadError{ReadFault::TooLarge});
  std::vector<std::uint8_t> out;
  // The size has just been checked against the cap, which bounds this allocation. It is only a
  // hint: the loop reads until end of file, whatever size was reported.
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    auto n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadError{ReadFault::Open, errno});
    if (n == 0) break;
    // A file that grows past the cap while it is read is refused too.
    if (out.size() + static_cast<std::size_t>(n) > cap) return std::unexpected(ReadError{ReadFault::TooLarge});
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, ReadError> read_regular_file(const std::string& path, std::uint64_t cap) {
  auto folder = parent_path(path);
  auto name = file_name(path);
  // An empty folder means a bare relative name, which is refused instead of being looked up in the
  // working folder.
  if (!folder || folder->empty() || !name || path.find('\0') != std::string::npos)
    return std::unexpected(ReadError{ReadFault::Stat, EINVAL});
  Fd dir(::open(folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(ReadError{ReadFault::Stat, errno});
  return read_regular_at(dir.get(), *name, cap);
}

namespace {

std::optional<std::string> resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

}  // namespace

std::expected<std::string, int> real_path(const std::string& path) {
  if (!is_absolute(path) || path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  if (auto r = resolved(path)) return *r;
  // errno is saved at once because the calls below may overwrite it.
  int err = errno;
  // Only a missing file falls back to its folder; a denied access or a link loop is reported as it
  // is. If "/link" points to "/data" and "new.png" does not exist, "/link/new.png" gives
  // "/data/new.png".
  if (err != ENOENT) return std::unexpected(err);
  auto folder = parent_path(path);
  auto name = file_name(path);
  if (!folder || !name) return std::unexpected(ENOENT);
  auto f = resolved(folder->empty() ? "/" : *folder);
  if (!f) return std::unexpected(errno);
  return join(*f, *name);
}

bool path_within(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  // The root needs its own case: its slash is already part of the prefix, so the boundary test
  // below would look at the "x" of "/x" and fail.
  if (folder == "/") return true;
  if (!path.starts_with(folder)) return false;
  // The prefix must end at a component boundary: "/a/b/c" is inside "/a/b", but "/a/bc" is not.
  return path.size() == folder.size() || path[folder.size()] == '/';
}

bool crosses_planted_link(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  // The components still to walk, the next one at the back.
  std::vector<std::string> rest;
  auto push_components = [&rest](std::string_view p) {
    std::vector<std::string> parts;
    std::size_t b = 0;
    while (b < p.size()) {
      auto e = p.find('/', b);
      if (e == std::string_view::npos) e = p.size();
      if (e > b) parts.emplace_back(p.substr(b, e - b));
      b = e + 1;
    }
    // Parts go in reversed, so "/a/b" leaves "a" at the back to be taken first. A link's target
    // pushed later lands on top of the remaining parts and is walked before them.
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  };
  push_components(path);
  std::string at = "/";
  for (int links = 0; !rest.empty();) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // `at` holds only folders whose links were already resolved, so cutting its text gives the
      // true parent: "/a/b" becomes "/a", and "/a" becomes "/".
      auto cut = at.find_last_of('/');
      at = cut == 0 || cut == std::string::npos ? "/" : at.substr(0, cut);
      continue;
    }
    std::string next = at == "/" ? "/" + part : at + "/" + part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return false;  // the rest does not exist yet
    if (!S_ISLNK(st.st_mode)) {
      at = std::move(next);
      continue;
    }
    struct stat dir {};
    // The folder that holds the link is examined, not the link's target, because its mode and
    // owner decide who could have placed the link there.
    if (::stat(at.c_str(), &dir) != 0) return false;
    if ((dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid)
      return true;
    // The count also ends the walk when links point at each other in a circle.
    if (++links > 40) return false;  // the system refuses the path itself
    std::string target(4096, '\0');
    auto n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0) return false;
    // readlink writes no closing NUL, so its return value sets the length.
    target.resize(static_cast<std::size_t>(n));
    // A relative target continues from the folder that holds the link, so `at` stays as it is.
    if (target.front() == '/') at = "/";
    push_components(target);
  }
  return false;
}

bool is_temp_name(std::string_view e) {
  constexpr std::string_view kEnd = ".ostrel-tmp";
  // "." + at least one byte of name + "." + 12 digits + the ending.
  if (e.size() < 1 + 1 + 1 + 12 + kEnd.size() || e.front() != '.' || !e.ends_with(kEnd)) return false;
  // The shortest match has 26 characters: for ".a.", 12 digits and the 11-character ending, the
  // digits start at index 3 and the dot tested last is at index 2. Uppercase hex digits do not
  // match.
  auto digits = e.substr(e.size() - kEnd.size() - 12, 12);
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return e[e.size() - kEnd.size() - 13] == '.';
}

namespace {

// When this process started, on the wall clock: its age (from the boot clock and the start tick the
// kernel keeps) taken from now. None when /proc does not tell.
std::optional<timespec> process_started() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name in parentheses may hold spaces; the fields after it are plain numbers.
  auto close = text.rfind(')');
  // The last parenthesis is searched for because the command name may itself contain one.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  // Field 22 (starttime) is the 20th after the name.
  for (int i = 0; i < 20 && rest >> field; ++i) {
  }
  char* end = nullptr;
  unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
  long hz = ::sysconf(_SC_CLK_TCK);
  if (field.empty() || *end != '\0' || hz <= 0) return std::nullopt;
  timespec boot{}, wall{};
  if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_REALTIME, &wall) != 0) return std::nullopt;
  // The start tick counts from boot. With 100 ticks a second, tick 50000 is 500 s after boot; at a
  // boot clock of 800 s the process is 300 s old, and its start is the wall clock minus 300 s.
  long double age = static_cast<long double>(boot.tv_sec) + boot.tv_nsec / 1e9L - static_cast<long double>(ticks) / hz;
  long double start = static_cast<long double>(wall.tv_sec) + wall.tv_nsec / 1e9L - age;
  timespec out{};
  out.tv_sec = static_cast<time_t>(start);
  out.tv_nsec = static_cast<long>((start - static_cast<long double>(out.tv_sec)) * 1e9L);
  return out;
}

bool before(const timespec& a, const timespec& b, long margin_ns) {
  long double x = static_cast<long double>(a.tv_sec) + a.tv_nsec / 1e9L;
  long double y = static_cast<long double>(b.tv_sec) + b.tv_nsec / 1e9L;
  // `a` must be earlier than `b` by more than the margin. With 50 ms, a file changed 30 ms before
  // the start is kept, while one changed 80 ms before it counts as older.
  return x + margin_ns / 1e9L < y;
}

}  // namespace

void sweep_stale_temps(int folder) {
  // Without a known start time nothing can be told to be stale, so nothing is removed.
  auto started = process_started();
  if (!started) return;
  // The caller's descriptor may be an O_PATH one, as sweep_stale_temps_in passes, and such a
  // descriptor cannot be listed. Opening "." relative to it gives a readable one for the same
  // folder.
  Fd list(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list) return;
  // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
  // `list` open for the *at calls after the listing.
  int copy = ::fcntl(list.get(), F_DUPFD_CLOEXEC, 0);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    if (copy >= 0) ::close(copy);
    return;
  }
  // Names are gathered first and removed after the listing ends, so deletions do not disturb
  // readdir.
  std::vector<std::string> stale;
  while (auto* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (!is_temp_name(name)) continue;
    struct stat st {};
    if (::fstatat(list.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Tick rounding of the start time is well inside 50 ms.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || !before(st.st_mtim, *started, 50'000'000)) continue;
    stale.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) {
    // A writer holds its temporary file locked until it is renamed away.
    Fd fd(::openat(list.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // The lock attempt does not wait: a file that is still locked belongs to a live writer and is
    // left alone.
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat a {}, b {};
    if (::fstat(fd.get(), &a) != 0 || ::fstatat(list.get(), name.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Between the open and the lock the writer may have renamed its file away and another may have
    // taken the name. Matching inode and device show that the name still leads to the locked file.
    if (a.st_ino == b.st_ino && a.st_dev == b.st_dev) ::unlinkat(list.get(), name.c_str(), 0);
  }
}

void sweep_stale_temps_in(const std::string& folder) {
  Fd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd) sweep_stale_temps(fd.get());
}

}  // namespace app_lib::files
