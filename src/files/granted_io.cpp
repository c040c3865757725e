/*
 * Reads and writes files for the front end, limited to paths the user has granted. A request is
 * first checked cheaply on the calling side (sign-in, form of the path, grant), then the disk work
 * runs on the blocking pool while the caller waits. There granted_target resolves the path again
 * and compares it with the place recorded for the grant, and the file is reached through its
 * resolved folder's descriptor. Both checks take the FileGrants lock themselves, so it must not be
 * held while waiting for the job.
 */
#include "src/files/granted_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>

#include "common/hex.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/blocking_job.hpp"
#include "src/files/path_rules.hpp"
#include "src/files/path_text.hpp"
#include "src/files/safe_open.hpp"
#include "src/files/state.hpp"
#include "src/files/utf8.hpp"
#include "src/paths.hpp"

namespace app_lib::files {

namespace {

std::string with_os_error(std::string_view text, int err) { return std::string(text) + " (" + os_error_text(err) + ")"; }

std::string read_failure(const ReadError& e) {
  switch (e.fault) {
    case ReadFault::Stat: return with_os_error("파일을 찾을 수 없습니다.", e.err);
    case ReadFault::Open: return with_os_error("파일을 읽지 못했습니다.", e.err);
    case ReadFault::NotRegular: return std::string(kReadNotRegular);
    case ReadFault::TooLarge: return std::string(kReadTooLarge);
  }
  return with_os_error("파일을 읽지 못했습니다.", e.err);
}

// The folder and name a granted path leads to now, checked against what it led to when the user chose
// it: a link planted or changed since, in the path or at its end, is refused with `refusal`; a path that
// does not resolve answers `failure` with the system's error.
struct RealTarget {
  // The folder is fully resolved and never empty, the name a single component, so the two can be
  // joined or used with an open folder descriptor.
  std::string folder;
  std::string name;
};

// Finds the grant that covers the path, resolves the path on disk and demands the recorded place.
// A grant of the file itself is looked for first and pins the whole path; otherwise, for writes
// only, a folder grant pins just the parent and the name is taken as given.
template <class Failure>
std::expected<RealTarget, std::string> granted_target(FileGrants& grants, const std::string& path, bool write,
                                                      const char* refusal, Failure failure) {
  auto key = grant_key(path);
  auto name = file_name(path);
  auto parent = parent_path(path);
  if (!key || !name || !parent) return std::unexpected(std::string(refusal));
  bool whole_file = false;
  std::string expected;
  {
    auto g = grants.lock();
    if (g->files.contains(*key)) {
      whole_file = true;
      auto r = g->file_real.find(*key);
      // Without a recorded real path the key itself is expected, so the path must resolve to
      // exactly that text.
      expected = r != g->file_real.end() ? r->second : *key;
    } else if (write && may_write(*g, path)) {
      auto folder_key = grant_key(*parent).value_or("");
      auto r = g->folder_real.find(folder_key);
      expected = r != g->folder_real.end() ? r->second : folder_key;
    } else {
      return std::unexpected(std::string(refusal));
    }
  }
  // What the user picked may be a link that another user planted in a shared folder; it is not
  // written through.
  if (write && crosses_planted_link(whole_file ? path : *parent)) return std::unexpected(std::string(kForeignLink));
  RealTarget t;
  if (whole_file) {
    auto now = real_path(path);
    if (!now) return std::unexpected(failure(now.error()));
    if (*now != expected) return std::unexpected(std::string(refusal));
    // A file directly under the root still needs a folder that can be opened, hence "/" whenever
    // the parent is missing or empty.
    t.folder = parent_path(*now).value_or("/");
    t.name = file_name(*now).value_or("");
    if (t.folder.empty()) t.folder = "/";
  } else {
    // Only the parent is resolved, because a new file has no real path yet. A link already
    // standing at the name is not followed later either: write_file_atomic_at replaces it.
    auto now = real_path(*parent);
    if (!now) return std::unexpected(failure(now.error()));
    if (*now != expected) return std::unexpected(std::string(refusal));
    t.folder = *now;
    t.name = *name;
  }
  // The stored sign-in and the program's other own files are never a granted file's bytes.
  if (auto own = app_local_data_dir()) {
    // Compared after resolution on both sides, so a granted path that reaches the program's data
    // folder through a link is refused too.
    if (auto own_real = real_path(own->string()); own_real && path_within(join(t.folder, t.name), *own_real))
      return std::unexpected(std::string(refusal));
  }
  return t;
}

}  // namespace

// Expects a path that is already resolved, as granted_target supplies it, because the folder is
// opened without following links. The size limit is kReadCap, applied by read_regular_at.
std::expected<tl::shell::Bytes, std::string> read_file_capped(const std::string& path) {
  // The system would read the path only up to a NUL byte: another file than the one granted.
  if (path.find('\0') != std::string::npos) return std::unexpected(with_os_error("파일을 찾을 수 없습니다.", EINVAL));
  auto folder = parent_path(path);
  auto name = file_name(path);
  if (!folder || !name) return std::unexpected(with_os_error("파일을 찾을 수 없습니다.", ENOENT));
  auto dir = open_folder_no_links(folder->empty() ? "/" : *folder);
  if (!dir) return std::unexpected(with_os_error("파일을 찾을 수 없습니다.", dir.error()));
  auto bytes = read_regular_at(dir->get(), *name, kReadCap);
  if (!bytes) return std::unexpected(read_failure(bytes.error()));
  return std::move(*bytes);
}

// Turns "%41" into 'A' (4 * 16 + 1 = 65) and leaves other characters, '+' included, as they are. A
// cut-off escape fails the whole text: in "a%2" the '%' is at 1, and 1 + 2 reaches the size 3.
std::optional<std::string> percent_decode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = tl::hex_digit(text[i + 1]), lo = tl::hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked on the finished text, since one character can span several escapes: "%EA%B0%80" is a
  // single Korean syllable.
  if (!utf8::valid(out)) return std::nullopt;
  return out;
}

std::expected<std::string, std::string> check_write_request(FileGrants& grants, bool raw_body,
                                                            std::optional<std::string_view> path_header,
                                                            std::uint64_t body_size) {
  if (!raw_body) return std::unexpected(std::string(kNoBody));
  if (!path_header) return std::unexpected(std::string(kNoPath));
  // Header text may hold only tabs and printable ASCII; any other character in a path has to
  // arrive percent-encoded.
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
  // The path is returned as the user knows it, not resolved; granted_target does that later,
  // inside the job.
  return path;
}

std::expected<tl::shell::Bytes, std::string> read_granted_file(tl::shell::App& app, FileGrants& grants,
                                                               const std::string& path_text) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  auto path = path_from_text(path_text);
  // The lock is a temporary that ends with this condition. Were it still held at the wait below,
  // the job could not take it in granted_target and neither side would go on.
  if (!is_granted(*grants.lock(), path)) return std::unexpected(std::string(kReadRefused));
  // Capturing grants by reference is sound because on_blocking_pool returns only after the job has
  // ended.
  return on_blocking_pool([&grants, path]() -> std::expected<tl::shell::Bytes, std::string> {
    auto target = granted_target(grants, path, false, kReadRefused,
                                 [](int err) { return with_os_error("파일을 찾을 수 없습니다.", err); });
    if (!target) return std::unexpected(target.error());
    return read_file_capped(join(target->folder, target->name));
  });
}

std::expected<void, std::string> write_granted_file(tl::shell::App& app, FileGrants& grants,
                                                    const tl::shell::Invocation& call) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  const auto* body = call.payload.raw();
  // A payload that is not raw gives a null body, which is passed on as raw_body false and refused
  // there, so the body can be dereferenced below.
  auto target = check_write_request(grants, body != nullptr, call.header(kPathHeader), body ? body->size() : 0);
  if (!target) return std::unexpected(target.error());
  // The body is written from where the call holds it; the call outlives the wait.
  std::span<const std::uint8_t> content(*body);
  return on_blocking_pool([&grants, path = *target, content]() -> std::expected<void, std::string> {
    auto real = granted_target(grants, path, true, kWriteRefused, [](int err) { return write_failure(err); });
    if (!real) return std::unexpected(real.error());
    auto dir = open_folder_no_links(real->folder);
    if (!dir) return std::unexpected(write_failure(dir.error()));
    // Writing through the open descriptor ties the new file to the folder just checked, even if
    // its path is renamed or replaced meanwhile.
    return write_file_atomic_at(dir->get(), real->name, content);
  });
}

}  // namespace app_lib::files
