#include "src/files/atomic_write.hpp"

#include <fcntl.h>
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

std::expected<void, std::string> write_file_atomic(std::string_view target, std::span<const std::uint8_t> bytes,
                                                   mode_t mode) {
  auto folder = parent_path(target);
  if (!folder || folder->empty()) return std::unexpected(std::string(kNoFolder));
  auto name = file_name(target);
  if (!name || !utf8::valid(*name)) return std::unexpected(std::string(kBadFileName));

  unsigned char random[6];
  if (sodium_init() < 0) return std::unexpected(with_os_error(kWriteFailed, EIO));
  randombytes_buf(random, sizeof random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (unsigned char b : random) {
    digits += kHex[b >> 4];
    digits += kHex[b & 15];
  }
  std::string temp = join(*folder, "." + *name + "." + digits + ".ostrel-tmp");
  std::string to(target);
  // The system would read the path only up to a NUL byte: another file than the one named.
  if (to.find('\0') != std::string::npos) return std::unexpected(with_os_error(kWriteFailed, EINVAL));

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(with_os_error(kWriteFailed, errno));
  int err = write_all(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(with_os_error(kWriteFailed, err));
  }
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(with_os_error(kRenameFailed, err));
  }
  return {};
}

}  // namespace app_lib::files
