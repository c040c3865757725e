/*
 * Opens an output target early and fills it late, in one of three ways that open chooses and
 * commit follows. Direct writes to an open descriptor, Unnamed fills a nameless file and links it
 * to a temporary name, and Named creates that temporary file at commit. The last two end in the
 * same rename over the target.
 */
#include "tracer/scrivet/tools/output_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/numbers.hpp"

namespace scrivet_tool {

namespace {

namespace fs = std::filesystem;

std::string reason(int err) { return std::strerror(err); }

std::string cannot(const std::string& path, int err) { return "cannot write " + path + ": " + reason(err); }

// Sits beside the target, so the final rename stays within one folder. The process id keeps two
// processes apart: out.svg in process 4321 gives out.svg.tmp-4321.
std::string temp_name(const std::string& path) {
  return path + ".tmp-" + tl::num::integer(static_cast<std::uint64_t>(::getpid()));
}

// Returns 0 or an errno value. write may take only part of the text, so the loop goes on with the
// rest; a result of 0 counts as EIO, since retrying could loop for ever.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? errno : EIO;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
  return 0;
}

}  // namespace

std::expected<OutputTarget, std::string> OutputTarget::open(const std::string& path) {
  OutputTarget t;
  if (path == "-") {
    t.fd_ = STDOUT_FILENO;
    t.shown_ = "standard output";
    return t;
  }
  t.path_ = path;
  t.shown_ = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(cannot(path, EISDIR));
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe is written in place: renaming over it would replace the node itself.
      t.fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (t.fd_ < 0) return std::unexpected(cannot(path, errno));
      t.owns_fd_ = true;
      return t;
    }
    // rename needs rights on the folder, not on the file, so without this test a read-only target
    // would be replaced.
    if (::access(path.c_str(), W_OK) != 0) return std::unexpected(cannot(path, errno));
  }
  const fs::path parent = fs::path(path).parent_path();
  const std::string dir = parent.empty() ? "." : parent.string();
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return std::unexpected("cannot write " + path + ": the folder " + dir + " does not exist");
  t.fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (t.fd_ >= 0) {
    t.kind_ = Kind::Unnamed;
    t.owns_fd_ = true;
    return t;
  }
  // These three codes are how a kernel or file system without O_TMPFILE answers; any other error
  // is a real refusal.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(cannot(path, errno));
  // No unnamed files on this file system: prove the folder takes a new file now, write it at the end.
  const std::string tmp = temp_name(path);
  const int probe = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (probe < 0) return std::unexpected(cannot(path, errno));
  ::close(probe);
  ::unlink(tmp.c_str());
  t.kind_ = Kind::Named;
  return t;
}

OutputTarget::OutputTarget(OutputTarget&& other) noexcept
    : kind_(other.kind_), fd_(other.fd_), owns_fd_(other.owns_fd_), path_(std::move(other.path_)),
      shown_(std::move(other.shown_)) {
  // Leaves one owner, so the descriptor is closed once.
  other.fd_ = -1;
  other.owns_fd_ = false;
}

OutputTarget::~OutputTarget() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> OutputTarget::commit(std::string_view text) {
  if (kind_ == Kind::Direct) {
    if (int err = write_all(fd_, text)) return std::unexpected(cannot(shown_, err));
    return {};
  }
  const std::string tmp = temp_name(path_);
  if (kind_ == Kind::Unnamed) {
    if (int err = write_all(fd_, text)) return std::unexpected(cannot(path_, err));
    const std::string self = "/proc/self/fd/" + tl::num::integer(static_cast<std::int64_t>(fd_));
    // linkat cannot replace an existing file, hence the temporary name first. The flag makes it
    // follow the /proc link to the file itself.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      // Without /proc the unnamed file cannot be named: write a named one instead.
      kind_ = Kind::Named;
      return commit(text);
    }
  } else {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(cannot(path_, errno));
    const int err = write_all(fd, text);
    // Some file systems report a failed write only at close, so its result counts too.
    const bool closed = ::close(fd) == 0;
    if (err || !closed) {
      ::unlink(tmp.c_str());
      return std::unexpected(cannot(path_, err ? err : EIO));
    }
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    // Saved first, because unlink may change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(cannot(path_, err));
  }
  return {};
}

}  // namespace scrivet_tool
