/*
 * Restores an image by handing it to an external program and reading back what that writes.
 * from_command splits a command line into the program and its arguments; restore then writes the
 * pixels as a PNG in a temporary directory, calls run_external and checks the picture that comes
 * back. run_external starts the program directly, without a shell, collects its messages through
 * pipes and waits for it to end. Failures travel as strings in std::expected, while a cancellation
 * is thrown on once the child has been killed and reaped.
 */
#include "tracer/scrivet-restore/external.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "tracer/scrivet-cli/command_line.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-restore/image_file.hpp"

// POSIX leaves this declaration to the program. The child receives the environment unchanged.
extern char** environ;

namespace scrivet_restore::external {
namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replace_all(std::string s, std::string_view from, const std::string& to) {
  std::size_t p = 0;
  while ((p = s.find(from, p)) != std::string::npos) {
    s.replace(p, from.size(), to);
    p += to.size();
  }
  return s;
}

// Invalid UTF-8 becomes U+FFFD; then trimmed and cut to 400 characters.
std::string stderr_excerpt(const std::string& raw) {
  std::string valid;
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    // The lead byte's high bits give the sequence length: 0xC3 starts two bytes, 0xE2 three. A
    // stray continuation byte gets 0 and counts as invalid.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // The length is checked before the loop below reads the continuation bytes, so a sequence cut
    // off at the end is not read past it.
    bool ok = len > 0 && i + len <= raw.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    if (ok) {
      valid.append(raw, i, len);
      i += len;
    } else {
      valid += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character after a broken lead survives: 0xC3 followed
      // by A becomes U+FFFD and A.
      ++i;
    }
  }
  // Trimmed of every White_Space character, not only the ASCII ones (a no-break or ideographic space too).
  const std::string_view trimmed = tl::utf8::trim_white_space(valid);
  std::string out;
  std::size_t chars = 0;
  // Counts characters, not bytes, so the cut never splits one; 400 characters may take up to 1600
  // bytes.
  for (std::size_t i = 0, e = trimmed.size(); i < e && chars < 400; ++chars) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    out.append(trimmed.substr(i, len));
    i += len;
  }
  return out;
}

// WEXITSTATUS and WTERMSIG mean something only after their own test holds. A program that returns
// 3 gives "exit status: 3", one killed by SIGKILL "signal: 9".
std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + tl::num::integer(static_cast<std::int64_t>(WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return "signal: " + tl::num::integer(static_cast<std::int64_t>(WTERMSIG(status)));
  return "status " + tl::num::integer(static_cast<std::int64_t>(status));
}

// Owns one descriptor and closes it on leaving scope, early returns included. It must not be
// copied, as both copies would close the same number. close_now may be called repeatedly, since it
// resets fd to -1.
struct Fd {
  int fd = -1;
  ~Fd() { close_now(); }
  void close_now() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::atomic<std::uint64_t>& temp_dir_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::expected<TempDir, std::string> make_temp_dir(std::string_view prefix) {
  // The process id keeps concurrent processes apart and the counter keeps calls within one process
  // apart. Process 4242's first call asks for prefix-4242-0.
  const std::uint64_t n = temp_dir_counter().fetch_add(1);
  return tl::make_private_temp_dir(std::string(prefix) + "-" + tl::num::integer(static_cast<std::int64_t>(::getpid())) +
                                   "-" + tl::num::integer(n));
}

std::expected<void, std::string> run_external(std::string_view role, const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::optional<std::filesystem::path>& cwd,
                                              const std::filesystem::path& input, const std::filesystem::path& output) {
  std::vector<std::string> argv_s{program};
  for (const std::string& a : args) argv_s.push_back(replace_all(replace_all(a, "{in}", input.string()), "{out}", output.string()));
  // These pointers lead into argv_s, which must not change until the spawn has returned.
  std::vector<char*> argv;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile; a write end
  // held there would delay end of file. The copies dup2 makes for the child lose the flag, so its
  // output still works.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected("could not run the external " + std::string(role) + " `" + program + "`: " + std::strerror(errno));
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected("could not run the external " + std::string(role) + " `" + program + "`: " + std::strerror(errno));
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A program that reads standard input meets end of file at once instead of waiting on the
  // terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  // The program resolves relative paths against this directory, the substituted input and output
  // paths included.
  if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());
  pid_t pid = -1;
  // Searches PATH when the name has no slash. The error comes back as the return value, not in
  // errno, hence strerror(rc) below.
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends must go before reading starts: while one stays open, the pipe never
  // reports end of file.
  out_w.close_now();
  err_w.close_now();
  if (rc != 0)
    return std::unexpected("could not run the external " + std::string(role) + " `" + program + "`: " + std::strerror(rc));

  std::string err_text, out_text;
  // Both streams are watched together, as a child blocked on one full pipe would never finish the
  // other.
  pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  int open_streams = 2;
  char buf[4096];
  try {
    while (open_streams > 0) {
      scrivet_core::progress::checkpoint();
      // The 100 ms timeout lets the checkpoint above notice a cancellation even while the program
      // is silent.
      const int pr = ::poll(fds, 2, 100);
      if (pr < 0 && errno != EINTR) break;
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
        if (got > 0) {
          // Keep what is needed for the message; a chatty program must not fill the memory.
          std::string& dst = k == 0 ? out_text : err_text;
          // Past 1 MiB the bytes are still read but dropped; to stop reading would leave the child
          // blocked on a full pipe.
          if (dst.size() < (1u << 20)) dst.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          // poll ignores negative descriptors, so a finished stream drops out while the other goes
          // on.
          fds[k].fd = -1;
          --open_streams;
        }
      }
    }
    int status = 0;
    while (true) {
      // The program may close its streams and keep running, so the wait is polled as well, leaving
      // room for cancellation.
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      scrivet_core::progress::checkpoint();
      ::usleep(20000);
    }
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      return std::unexpected("external " + std::string(role) + " `" + program + "` failed (" + exit_text(status) +
                             "): " + stderr_excerpt(err_text));
  } catch (const scrivet_core::progress::Cancelled&) {
    ::kill(pid, SIGKILL);
    int status = 0;
    // After SIGKILL the child is still collected, so that no zombie remains; an interrupted wait
    // is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw;
  }
  std::error_code ec;
  // With an error code given, a failed lookup yields false instead of throwing and is reported as
  // a missing output.
  if (!std::filesystem::exists(output, ec))
    return std::unexpected("external " + std::string(role) + " `" + program + "` exited successfully but did not write " +
                           output.string());
  return {};
}

std::expected<std::vector<float>, std::string> ExternalRestorer::restore(const std::vector<float>& rgb,
                                                                         std::uint32_t width, std::uint32_t height) {
  auto dir = make_temp_dir("scrivet-restore");
  if (!dir) return std::unexpected(dir.error());
  const auto in = dir->path() / "in.png";
  const auto out = dir->path() / "out.png";
  const std::uint64_t need = std::uint64_t{width} * height * 3;
  // Width times height fits 64 bits, but the factor 3 can wrap; dividing back reveals it. A zero
  // height is left out to avoid dividing by zero.
  if (height != 0 && need / 3 / height != width) return std::unexpected(std::string("could not build the PNG buffer"));
  if (rgb.size() < need) return std::unexpected(std::string("could not build the PNG buffer"));
  std::vector<std::uint8_t> bytes(need);
  // Values outside 0..1 are clamped before scaling, and halves round up: 0.5 becomes 127.5, then
  // 128.
  for (std::size_t i = 0; i < need; ++i)
    bytes[i] = static_cast<std::uint8_t>(std::clamp(std::round(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f), 0.0f, 255.0f));
  if (auto w = write_png(in, bytes, width, height, 3); !w) return std::unexpected(w.error());
  if (auto r = run_external("restorer", program, args, cwd, in, out); !r) return std::unexpected(r.error());
  auto img = scrivet_trace::read_image_file(out);
  if (!img) return std::unexpected(img.error());
  // The result must match pixel for pixel, so a program that enlarges 100x50 to 200x100 is
  // refused.
  if (img->width != width || img->height != height)
    return std::unexpected("external restorer returned " + tl::num::integer(static_cast<std::uint64_t>(img->width)) + "x" +
                           tl::num::integer(static_cast<std::uint64_t>(img->height)) + ", expected " +
                           tl::num::integer(std::uint64_t{width}) + "x" + tl::num::integer(std::uint64_t{height}));
  // The image read back has four values per pixel and the fourth is dropped: green of pixel 2
  // moves from index 9 to 7.
  std::vector<float> result(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    for (std::size_t c = 0; c < 3; ++c) result[i * 3 + c] = img->data[i * 4 + c];
  return result;
}

std::string ExternalRestorer::describe() const { return "external via `" + program + "`"; }

std::expected<ExternalRestorer, std::string> from_command(std::string_view command) {
  auto words = scrivet_cli::split_command_line(command);
  // Must come before front(), which is undefined on an empty list.
  if (words.empty()) return std::unexpected(std::string("--restore-command is empty"));
  std::string program = std::move(words.front());
  // Erasing the moved-from first word leaves just the arguments, in their order.
  words.erase(words.begin());
  return ExternalRestorer(std::move(program), std::move(words));
}

}  // namespace scrivet_restore::external
