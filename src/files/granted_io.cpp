#include "src/files/granted_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>

#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/path_text.hpp"
#include "src/files/state.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::files {

namespace {

std::string with_os_error(std::string_view text, int err) { return std::string(text) + " (" + os_error_text(err) + ")"; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs a job on the blocking pool and waits for it; a job that failed answers its description.
// The result travels beside the future, not in it: GCC 12 misreads a future of an expected holding a
// vector at -O3 (-Wfree-nonheap-object).
template <class F>
std::invoke_result_t<F> on_blocking_pool(F job) {
  auto result = std::make_shared<std::optional<std::invoke_result_t<F>>>();
  auto done = tl::shell::Runtime::global().spawn_blocking([result, job = std::move(job)]() mutable { *result = job(); });
  try {
    done.get();
    return std::move(**result);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("task failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("task failed"));
  }
}

}  // namespace

std::expected<tl::shell::Bytes, std::string> read_file_capped(const std::string& path) {
  struct stat st {};
  // The system would read the path only up to a NUL byte: another file than the one granted.
  if (path.find('\0') != std::string::npos) return std::unexpected(with_os_error("파일을 찾을 수 없습니다.", EINVAL));
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(with_os_error("파일을 찾을 수 없습니다.", errno));
  if (static_cast<std::uint64_t>(st.st_size) > kReadCap) return std::unexpected(std::string(kReadTooLarge));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(with_os_error("파일을 읽지 못했습니다.", errno));
  tl::shell::Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(with_os_error("파일을 읽지 못했습니다.", err));
    }
    if (n == 0) break;
    // A file that grows past the cap while it is read (or a device without an end) is refused.
    if (out.size() + static_cast<std::size_t>(n) > kReadCap) {
      ::close(fd);
      return std::unexpected(std::string(kReadTooLarge));
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

std::optional<std::string> percent_decode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!utf8::valid(out)) return std::nullopt;
  return out;
}

std::expected<std::string, std::string> check_write_request(FileGrants& grants, bool raw_body,
                                                            std::optional<std::string_view> path_header,
                                                            std::uint64_t body_size) {
  if (!raw_body) return std::unexpected(std::string(kNoBody));
  if (!path_header) return std::unexpected(std::string(kNoPath));
  for (char c : *path_header)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::unexpected(std::string(kNoPath));
  auto text = percent_decode_path(*path_header);
  if (!text) return std::unexpected(std::string(kNoPath));
  auto path = path_from_text(*text);
  if (body_size > kWriteCap) return std::unexpected(std::string(kBodyTooLarge));
  bool allowed;
  {
    auto g = grants.lock();
    allowed = may_write(*g, path);
  }
  if (!allowed) return std::unexpected(std::string(kWriteRefused));
  return path;
}

std::expected<tl::shell::Bytes, std::string> read_granted_file(tl::shell::App& app, FileGrants& grants,
                                                               const std::string& path_text) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  auto path = path_from_text(path_text);
  bool granted;
  {
    auto g = grants.lock();
    granted = is_granted(*g, path);
  }
  if (!granted) return std::unexpected(std::string(kReadRefused));
  return on_blocking_pool([path] { return read_file_capped(path); });
}

std::expected<void, std::string> write_granted_file(tl::shell::App& app, FileGrants& grants,
                                                    const tl::shell::Invocation& call) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  const auto* body = call.payload.raw();
  auto target = check_write_request(grants, body != nullptr, call.header(kPathHeader), body ? body->size() : 0);
  if (!target) return std::unexpected(target.error());
  // The body is written from where the call holds it; the call outlives the wait.
  std::span<const std::uint8_t> content(*body);
  return on_blocking_pool([path = *target, content] { return write_file_atomic(path, content); });
}

}  // namespace app_lib::files
