/*
 * Opens targets through a replaceable backend that either starts a desktop program or records the
 * request. For a URL that must stay out of process arguments, it writes a small redirect page into
 * a private folder and opens that page's path instead. The folder check, the removal of earlier
 * pages, the write and the opening run in that order, and a failure after the file is created
 * deletes it again.
 */
#include "shell/opener.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "common/env.hpp"
#include "common/markup.hpp"
#include "common/numbers.hpp"
#include "shell/spawn.hpp"

namespace tl::shell {

std::expected<void, std::string> SpawnOpener::open(const std::string& program, const std::string& target) {
  return spawn_detached(program.empty() ? "xdg-open" : program, {target});
}

std::expected<void, std::string> RecordingOpener::open(const std::string& program, const std::string& target) {
  std::lock_guard l(mutex_);
  // A set failure text makes open() fail without recording an entry; an empty text turns that off.
  if (!failure_.empty()) return std::unexpected(failure_);
  entries_.push_back({program.empty() ? "xdg-open" : program, target});
  return {};
}

std::vector<RecordingOpener::Entry> RecordingOpener::entries() const {
  std::lock_guard l(mutex_);
  return entries_;
}

void RecordingOpener::fail_with(std::string text) {
  std::lock_guard l(mutex_);
  failure_ = std::move(text);
}

std::expected<void, std::string> Opener::open_url(const std::string& url) { return backend()->open("", url); }
std::optional<std::string> private_runtime_folder(const std::string& identifier) {
  const std::string id = identifier.empty() ? "tessaloom" : identifier;
  auto rt = env::get("XDG_RUNTIME_DIR");
  // With identifier "app" and uid 1000 this gives "/tmp/app-1000" when XDG_RUNTIME_DIR is unset or
  // empty.
  std::string dir = rt && !rt->empty() ? *rt + "/" + id : "/tmp/" + id + "-" + num::integer(static_cast<std::uint64_t>(getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat() doesn't follow links, so a symbolic link under this name fails the folder test even
  // when it points to a folder.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::nullopt;
  // A folder that already existed may have another mode, and the umask can narrow the one given to
  // mkdir().
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
  return dir;
}

namespace {

std::string random_suffix() {
  std::random_device rd;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 16; ++i) s += kDigits[rd() % 36];
  return s;
}

void remove_pages(const std::string& dir, const std::string& prefix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    // Matching is by prefix, so a page whose name merely begins with `prefix` goes too: "sign"
    // also removes "sign-in" pages.
    if (n.starts_with(prefix) && n.ends_with(".html")) ::unlink((dir + "/" + n).c_str());
  }
  ::closedir(d);
}

std::string redirect_page(const std::string& url) {
  // Escaped because the URL lands inside quoted attributes, where a bare quote would end the
  // value. The links serve a browser that doesn't follow the refresh.
  auto to = markup::escape(url);
  return "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
         "content=\"no-referrer\"><meta http-equiv=\"refresh\" content=\"0;url=" +
         to + "\"><title>Tessaloom</title></head><body><p lang=\"ko\"><a href=\"" + to +
         "\">로그인 페이지로 이동합니다</a></p><p lang=\"en\"><a href=\"" + to +
         "\">Going on to the sign-in page</a></p></body></html>\n";
}

}  // namespace

std::expected<std::string, std::string> Opener::open_url_by_page(const std::string& url, const std::string& identifier,
                                                                 const std::string& name) {
  auto dir = private_runtime_folder(identifier);
  if (!dir) return std::unexpected(std::string("no private runtime folder"));
  remove_pages(*dir, name);
  auto path = *dir + "/" + name + random_suffix() + ".html";
  // O_EXCL makes the call fail rather than reuse a file that is already there.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string("cannot write the page"));
  auto page = redirect_page(url);
  bool ok = ::fchmod(fd, 0600) == 0;
  // write() may take only part of the page, so `off` moves on by what was taken; an interrupted
  // call repeats the same range.
  for (std::size_t off = 0; ok && off < page.size();) {
    auto w = ::write(fd, page.data() + off, page.size() - off);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) off += static_cast<std::size_t>(w);
  }
  // close() stands first so that the descriptor is released even when a write failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return std::unexpected(std::string("cannot write the page"));
  }
  auto opened = backend()->open("", path);
  if (!opened) {
    ::unlink(path.c_str());
    return std::unexpected(opened.error());
  }
  // The page stays on disk after success, because the backend doesn't wait and the browser may
  // read it later.
  return path;
}

std::expected<void, std::string> Opener::open_path(const std::string& path) { return backend()->open("", path); }
std::expected<void, std::string> Opener::reveal_folder(const std::string& folder) {
  return backend()->open("", folder);
}

Plugin opener_plugin() {
  return Plugin{"opener", [](App& app) -> std::expected<void, std::string> {
                  app.states().try_manage<Opener>();
                  return {};
                }};
}

}  // namespace tl::shell
