#include "src/files/atomic_write.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "src/files/path_rules.hpp"
#include "src/files/safe_open.hpp"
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

// Writes everything, then flushes it to the disk; the error number of the first failure.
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

std::string write_failure(int err) { return with_os_error(kWriteFailed, err); }

std::string os_error_text(int err) { return std::system_category().message(err) + " (os error " + std::to_string(err) + ")"; }

std::string temp_name_for(const std::string& name) {
  unsigned char random[6];
  randombytes_buf(random, sizeof random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (unsigned char b : random) {
    digits += kHex[b >> 4];
    digits += kHex[b & 15];
  }
  return "." + name + "." + digits + ".ostrel-tmp";
}

namespace {

// The file a path finally names: symbolic links are followed (relative ones from their own folder),
// at most 40 of them; the last one may name a file that does not exist yet.
std::expected<std::string, std::string> resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(4096, '\0');
    auto n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return std::unexpected(with_os_error(kWriteFailed, errno));
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return std::unexpected(with_os_error(kWriteFailed, ENOENT));
    if (link.front() != '/') {
      auto folder = parent_path(path);
      if (!folder) return std::unexpected(with_os_error(kWriteFailed, ENOENT));
      link = join(*folder, link);
    }
    path = std::move(link);
  }
  return std::unexpected(with_os_error(kWriteFailed, ELOOP));
}

}  // namespace

namespace {

// The user's own file by its mode bits (also for root, as an editor keeps a read-only file), anyone
// else's as the system would let this user write it.
bool writable_in_place(int folder, const std::string& name, const struct stat& st) {
  if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) != 0;
  return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
}

std::expected<void, std::string> write_in_folder(int folder, const std::string& name,
                                                 std::span<const std::uint8_t> bytes, mode_t mode, bool name_ok) {
  sweep_stale_temps(folder);
  struct stat old {};
  bool exists = false;
  if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    // A link here is replaced, never followed: callers that follow links resolved them before.
    if (S_ISREG(old.st_mode)) {
      exists = true;
    } else if (!S_ISLNK(old.st_mode) && !S_ISDIR(old.st_mode)) {
      return std::unexpected(std::string(kNotRegularTarget));
    }
  }
  // A new file gets a UTF-8 name; an existing one (picked in a dialog) is written under its own name.
  if (!exists && !name_ok) return std::unexpected(std::string(kBadFileName));
  if (exists) {
    // One file under several names cannot be replaced in one step without parting the names, and
    // writing it in place could leave it torn: the user saves it under another name instead.
    if (old.st_nlink > 1) return std::unexpected(std::string(kHardLinked));
    if (!writable_in_place(folder, name, old)) return std::unexpected(std::string(kReadOnly));
  }

  std::string temp = temp_name_for(name);
  Fd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exists ? 0600 : mode));
  if (!fd) return std::unexpected(with_os_error(kWriteFailed, errno));
  // Held until the rename, so that a sweep never takes a temporary file that is being written.
  ::flock(fd.get(), LOCK_EX);
  auto drop = [&](std::string text) {
    ::unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(std::move(text));
  };
  if (exists) {
    // The new file keeps the old one's owner and mode (the umask does not apply to them).
    bool owner_kept =
        (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) || ::fchown(fd.get(), old.st_uid, old.st_gid) == 0;
    if (!owner_kept) return drop(kOtherOwner);
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return drop(with_os_error(kWriteFailed, errno));
  }
  if (int err = write_all(fd.get(), bytes); err != 0) return drop(with_os_error(kWriteFailed, err));
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return drop(with_os_error(kRenameFailed, errno));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic_at(int folder, const std::string& name,
                                                      std::span<const std::uint8_t> bytes, mode_t mode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::unexpected(std::string(kBadFileName));
  if (name.find('\0') != std::string::npos) return std::unexpected(with_os_error(kWriteFailed, EINVAL));
  if (sodium_init() < 0) return std::unexpected(with_os_error(kWriteFailed, EIO));
  return write_in_folder(folder, name, bytes, mode, utf8::valid(name));
}

std::expected<void, std::string> write_file_atomic(std::string_view target, std::span<const std::uint8_t> bytes,
                                                   mode_t mode, Links links) {
  auto folder = parent_path(target);
  if (!folder || folder->empty()) return std::unexpected(std::string(kNoFolder));
  auto name = file_name(target);
  if (!name) return std::unexpected(std::string(kBadFileName));
  std::string to(target);
  // The system would read the path only up to a NUL byte: another file than the one named.
  if (to.find('\0') != std::string::npos) return std::unexpected(with_os_error(kWriteFailed, EINVAL));
  if (sodium_init() < 0) return std::unexpected(with_os_error(kWriteFailed, EIO));

  std::string real = to;
  if (links == Links::Follow) {
    // Saving through a symbolic link replaces the file it names and keeps the link; not a link someone
    // else planted in a shared folder.
    if (crosses_planted_link(to)) return std::unexpected(std::string(kForeignLink));
    auto r = resolve_links(to);
    if (!r) return std::unexpected(std::move(r.error()));
    real = std::move(*r);
  }
  auto real_folder = parent_path(real);
  auto real_name = file_name(real);
  if (!real_folder || real_folder->empty() || !real_name) return std::unexpected(std::string(kBadFileName));
  Fd dir(::open(real_folder->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(with_os_error(kWriteFailed, errno));
  return write_in_folder(dir.get(), *real_name, bytes, mode, utf8::valid(*name) && utf8::valid(*real_name));
}

}  // namespace app_lib::files
