#include "src/files/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "src/files/path_rules.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::files {

namespace {

std::string with_os_error(const char* text, int err) {
  std::string s(text);
  auto at = s.find("{}");
  if (at != std::string::npos) s.replace(at, 2, os_error_text(err));
  return s;
}

constexpr const char* kWriteFailed =
    "파일을 쓰지 못했습니다. 디스크 공간과 폴더 권한을 확인해주세요. 기존 파일은 그대로입니다. ({})";
constexpr const char* kRenameFailed =
    "파일을 바꾸지 못했습니다. 같은 파일이 다른 프로그램(PDF 뷰어 등)에서 열려 있으면 닫고 다시 저장해주세요. "
    "기존 파일은 그대로입니다. ({})";

// Writes everything, then flushes it to the disk and closes; the error number of the first failure.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace

std::string os_error_text(int err) { return std::system_category().message(err) + " (os error " + std::to_string(err) + ")"; }

namespace {

std::string temp_name_beside(const std::string& folder, const std::string& name) {
  unsigned char random[6];
  randombytes_buf(random, sizeof random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (unsigned char b : random) {
    digits += kHex[b >> 4];
    digits += kHex[b & 15];
  }
  return join(folder, "." + name + "." + digits + ".ostrel-tmp");
}

// The file a path finally names: symbolic links are followed (relative ones from their own folder),
// at most 40 of them; the last one may name a file that does not exist yet.
std::expected<std::string, int> resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(4096, '\0');
    auto n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(errno);
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return std::unexpected(ENOENT);
    if (link.front() != '/') {
      auto folder = parent_path(path);
      if (!folder) return std::unexpected(ENOENT);
      link = join(*folder, link);
    }
    path = std::move(link);
  }
  return std::unexpected(ELOOP);
}

// Copies the whole of `from` into `to` (both open, `to` from its start), then cuts and flushes `to`.
int copy_fd(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0) return errno;
  std::uint8_t buf[1 << 16];
  off_t total = 0;
  for (;;) {
    auto n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      auto w = ::write(to, buf + done, static_cast<std::size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += static_cast<std::size_t>(w);
    }
    total += n;
  }
  if (::ftruncate(to, total) != 0) return errno;
  while (::fsync(to) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// A file with several names (hard links), or one whose owner cannot be kept by a new file, is
// written in place, so that every name keeps showing the same file: first a copy of the old content
// beside it, then the new content over the old, and the copy put back if that fails.
std::expected<void, std::string> write_in_place(const std::string& real, const std::string& folder,
                                                const std::string& name, std::span<const std::uint8_t> bytes) {
  int target = ::open(real.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (target < 0) return std::unexpected(with_os_error(kWriteFailed, errno));
  std::string backup_path = temp_name_beside(folder, name);
  int backup = ::open(backup_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (backup < 0) {
    int err = errno;
    ::close(target);
    return std::unexpected(with_os_error(kWriteFailed, err));
  }
  int err = copy_fd(target, backup);
  if (err == 0 && ::lseek(target, 0, SEEK_SET) < 0) err = errno;
  bool touched = false;
  if (err == 0) {
    touched = true;
    err = write_all(target, bytes);  // flushed inside
    if (err == 0 && ::ftruncate(target, static_cast<off_t>(bytes.size())) != 0) err = errno;
    if (err == 0)
      while (::fsync(target) != 0)
        if (errno != EINTR) {
          err = errno;
          break;
        }
  }
  bool restored = true;
  if (err != 0 && touched) restored = copy_fd(backup, target) == 0;
  ::close(target);
  ::close(backup);
  // A copy that could not be put back stays beside the file, so that the old content is not lost.
  if (restored) ::unlink(backup_path.c_str());
  if (err != 0) return std::unexpected(with_os_error(kWriteFailed, err));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic(std::string_view target, std::span<const std::uint8_t> bytes,
                                                   mode_t mode) {
  auto folder = parent_path(target);
  if (!folder || folder->empty()) return std::unexpected(std::string(kNoFolder));
  auto name = file_name(target);
  if (!name) return std::unexpected(std::string(kBadFileName));
  std::string to(target);
  // The system would read the path only up to a NUL byte: another file than the one named.
  if (to.find('\0') != std::string::npos) return std::unexpected(with_os_error(kWriteFailed, EINVAL));
  if (sodium_init() < 0) return std::unexpected(with_os_error(kWriteFailed, EIO));

  // Saving through a symbolic link replaces the file it names and keeps the link.
  auto real = resolve_links(to);
  if (!real) return std::unexpected(with_os_error(kWriteFailed, real.error()));
  auto real_folder = parent_path(*real);
  auto real_name = file_name(*real);
  if (!real_folder || real_folder->empty() || !real_name) return std::unexpected(std::string(kBadFileName));

  struct stat old {};
  bool exists = ::stat(real->c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A new file gets a UTF-8 name; an existing one (picked in a dialog) is written under its own name.
  if (!exists && (!utf8::valid(*name) || !utf8::valid(*real_name))) return std::unexpected(std::string(kBadFileName));
  if (exists && old.st_nlink > 1) return write_in_place(*real, *real_folder, *real_name, bytes);

  std::string temp = temp_name_beside(*real_folder, *real_name);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : mode);
  if (fd < 0) return std::unexpected(with_os_error(kWriteFailed, errno));
  if (exists) {
    // The new file keeps the old one's owner and mode (the umask does not apply to them).
    bool owner_kept = (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) || ::fchown(fd, old.st_uid, old.st_gid) == 0;
    if (!owner_kept) {
      ::close(fd);
      ::unlink(temp.c_str());
      return write_in_place(*real, *real_folder, *real_name, bytes);
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(with_os_error(kWriteFailed, err));
    }
  }
  int err = write_all(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(with_os_error(kWriteFailed, err));
  }
  if (::rename(temp.c_str(), real->c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(with_os_error(kRenameFailed, err));
  }
  return {};
}

}  // namespace app_lib::files
