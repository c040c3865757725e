/*
 * Keeps the icon choice in a small file and applies it to the windows, the file association and
 * the shortcuts. A change settles the file first; applying then reads it back, so the window icons
 * and the background worker both follow what is on disk. A missing or unreadable choice counts as
 * black. Requests and the worker share flags under one mutex, which keeps a burst of changes from
 * starting several workers.
 */
#include "src/icon.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/panic.hpp"
#include "common/threads.hpp"
#include "common/utf8.hpp"
#include "shell/app.hpp"
#include "src/files/association.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/safe_open.hpp"
#include "src/files/state.hpp"
#include "src/lib/context.hpp"
#include "src/paths.hpp"

namespace app_lib {

namespace {

// Both threads are fire-and-forget; a thread that cannot be made is a broken invariant.
void spawn_detached(const char* name, std::function<void()> body) {
  auto t = tl::Thread::spawn(name, 0, std::move(body));
  if (!t) tl::panic("failed to spawn thread");
  t->detach();
}

// Writes the white choice through a temporary file beside the choice file, renamed over it, so that a
// start-up never reads half of it. A failed step answers the system's text for its error.
std::expected<void, std::string> write_white_choice(const std::filesystem::path& file) {
  // The temporary file sits in the same folder because rename can replace a file atomically only
  // within one file system.
  const auto temp = file.parent_path() / files::temp_name_for(file.filename().string());
  // Takes the error as an argument since unlink may overwrite errno.
  const auto failed = [&temp](int err) {
    ::unlink(temp.c_str());
    return std::unexpected(files::os_error_text(err));
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // No unlink here: with O_EXCL, a name that already exists belongs to someone else.
  if (fd < 0) return std::unexpected(files::os_error_text(errno));
  // An array without a closing NUL, so sizeof is 5, exactly the bytes to write.
  static constexpr char kWhite[] = {'w', 'h', 'i', 't', 'e'};
  std::size_t done = 0;
  // write may take fewer bytes than offered: after 2, the next call offers the remaining 3.
  while (done < sizeof kWhite) {
    auto n = ::write(fd, kWhite + done, sizeof kWhite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which can set errno itself.
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The contents must reach the disk before the rename, or a crash could leave the final name on
  // an incomplete file.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (::close(fd) != 0) return failed(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace

std::optional<std::filesystem::path> icon_choice_path() {
  auto dir = app_local_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "app-icon";
}

std::vector<std::uint8_t> app_icon_png(bool white) {
  auto assets = embedded_assets();
  const auto* a = assets.find(white ? "/app-icon-white.png" : "/app-icon-black.png");
  if (!a) return {};
  auto png = tl::shell::decompress({a->data, static_cast<std::size_t>(a->data_len)});
  return png ? std::move(*png) : std::vector<std::uint8_t>{};
}

bool saved_icon_is_white() {
  auto p = icon_choice_path();
  if (!p) return false;
  // A FIFO or device in its place is refused at once (start-up reads this file).
  auto bytes = files::read_regular_file(p->string(), 4096);
  if (!bytes) return false;
  const std::string text(bytes->begin(), bytes->end());
  if (!tl::utf8::valid(text)) return false;
  // Surrounding white space is ignored, so "white" followed by a line feed still counts; other
  // text means black.
  return tl::utf8::trim_white_space(text) == "white";
}

std::expected<void, std::string> set_app_icon(tl::shell::App& app, const std::string& variant) {
  auto p = icon_choice_path();
  if (!p) return std::unexpected(std::string("앱 데이터 폴더를 찾지 못했습니다."));
  std::error_code ec;
  if (variant == "white") {
    std::filesystem::create_directories(p->parent_path(), ec);
    if (ec) return std::unexpected(files::os_error_text(ec.value()));
    if (auto w = write_white_choice(*p); !w) return w;
  } else if (std::filesystem::exists(std::filesystem::symlink_status(*p, ec))) {
    // symlink_status looks at the link itself, so a dangling link is found and removed too. With
    // no entry there, the choice is already black.
    std::filesystem::remove(*p, ec);
    if (ec) return std::unexpected(files::os_error_text(ec.value()));
  }
  // Must follow the change to the file, because the variant is not passed on but read back from
  // disk.
  apply_app_icon(app);
  return {};
}

void apply_app_icon(tl::shell::App& app) {
  bool white = saved_icon_is_white();
  if (const auto& assets = app.context().assets) {
    if (const auto* a = assets->find(white ? "/app-icon-white.png" : "/app-icon-black.png")) {
      auto png = tl::shell::decompress({a->data, static_cast<std::size_t>(a->data_len)});
      if (png) {
        if (auto img = tl::shell::decode_png(*png)) {
          for (const auto& label : app.windows().labels()) app.windows().set_icon(label, *img);
        }
      }
    }
  }
  // Requested even when the picture could not be found or decoded, as the jobs do not depend on
  // the window icons.
  app.state<IconJobs>()->request();
}

void IconJobs::request() {
  // The worker captures this shared pointer, so the flags outlive the IconJobs object if need be.
  auto flags = flags_;
  {
    std::lock_guard l(flags->m);
    if (flags->running) {
      // Three requests during one pass set the same flag and lead to one further pass.
      flags->again = true;
      return;
    }
    flags->running = true;
  }
  spawn_detached("icon-jobs", [flags] {
    for (;;) {
      files::register_file_association();
      files::update_shortcut_icons(saved_icon_is_white());
      // The jobs run without the lock; the decision to stop is made under it. A request therefore
      // either sets again in time to be seen here, or finds running false and starts a new worker.
      std::lock_guard l(flags->m);
      if (!flags->again) {
        flags->running = false;
        return;
      }
      flags->again = false;
    }
  });
}

}  // namespace app_lib
