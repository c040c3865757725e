/*
 * Passes a later start's arguments and working folder to the instance already running, over a Unix
 * socket in a folder private to the user. A start first tries to connect: if its message is taken
 * it exits, if it is refused it fails, and if nobody answers it becomes the listener. The
 * listener's thread checks and parses each message and posts the callback to the main loop. The
 * channel file beside the socket is written by the running instance and polled by starts that have
 * handed over, so both sides must derive the same folder from the identifier.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/threads.hpp"
#include "common/utf8.hpp"
#include "shell/deep_link.hpp"

namespace tl::shell {

namespace {

// Both ends hold to this limit of 1 MiB: the sender sends nothing larger, and the reader refuses a
// larger length before it allocates the body.
constexpr std::size_t kMaxMessage = 1 << 20;

std::string folder_for(const std::string& identifier) {
  auto rt = env::get("XDG_RUNTIME_DIR");
  if (rt && !rt->empty()) return *rt + "/" + identifier;
  return "/tmp/" + identifier + "-" + num::integer(static_cast<std::uint64_t>(getuid()));
}

// The folder exists, is ours and is 0700 (made so when we can).
bool prepare_folder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat() judges the name itself, so a symbolic link to a folder doesn't pass.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

bool fill_addr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too, hence >=: with Linux's 108-byte sun_path the longest path
  // is 107 bytes.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, so the answer doesn't rest on anything the peer sends.
  // Both the listener and the connecting start ask it.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// A send or receive that runs out of time fails with an errno other than EINTR, so write_all() and
// read_all() give up instead of blocking for ever.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // With MSG_NOSIGNAL a peer that has gone away gives an error here instead of a SIGPIPE, which
    // would end the process by default.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    // A result of 0 means that the peer closed before all `n` bytes came, so a cut-off message
    // counts as a failure.
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::optional<std::string> read_message(int fd) {
  unsigned char len_bytes[4];
  if (!read_all(fd, len_bytes, 4)) return std::nullopt;
  // The length is big-endian, as hand_over_to_running() writes it: bytes 0, 0, 1, 44 give 256 + 44
  // = 300.
  std::size_t len = (std::size_t{len_bytes[0]} << 24) | (std::size_t{len_bytes[1]} << 16) |
                    (std::size_t{len_bytes[2]} << 8) | len_bytes[3];
  if (len > kMaxMessage) return std::nullopt;
  std::string body(len, '\0');
  if (!read_all(fd, body.data(), len)) return std::nullopt;
  return body;
}

void serve_connection(int fd, const std::weak_ptr<App>& weak, const SecondInstanceCallback& callback) {
  set_timeouts(fd, 5);
  if (!peer_is_us(fd)) {
    log::warn("shell_single_instance", "peer_refused");
    return;
  }
  auto body = read_message(fd);
  if (!body) return;
  auto v = json::parse(*body);
  // Returning without the acknowledgement byte makes the sender see a closed connection, which it
  // reports as Refused.
  if (!v || !v->is_object()) return;
  std::vector<std::string> args;
  if (const auto* a = v->find("args"); a && a->as_array())
    for (const auto& item : *a->as_array())
      if (const auto* s = item.as_string()) args.push_back(utf8::bytes_from_text(*s));
  std::string cwd;
  if (const auto* c = v->find("cwd"); c && c->as_string()) cwd = utf8::bytes_from_text(*c->as_string());
  auto app = weak.lock();
  if (!app) return;
  // The task holds a shared pointer, so the application outlives the wait in the queue, and the
  // callback runs on the loop's thread instead of this one.
  app->loop().post([app, callback, args = std::move(args), cwd = std::move(cwd)]() mutable {
    callback(*app, std::move(args), std::move(cwd));
  });
  char ack = 'k';
  // Sent without waiting for the callback to run; the starting process only needs to know that its
  // message was accepted.
  write_all(fd, &ack, 1);
}

// The folder as the plug-in left it: a directory of ours, 0700. Nothing is made here.
bool folder_is_private(const std::string& dir) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0777) == 0700;
}

constexpr std::size_t kMaxChannelLine = 4096;

}  // namespace

std::string channel_file_path(const std::string& identifier) { return folder_for(identifier) + "/channel"; }

void publish_channel_line(App& app, const std::string& line) {
  // Only the instance that holds the single-instance socket speaks for the identifier.
  const auto& plugins = app.plugin_names();
  const std::string& id = app.context().config.identifier;
  if (id.empty() || std::find(plugins.begin(), plugins.end(), "single-instance") == plugins.end() ||
      !folder_is_private(folder_for(id)))
    return;
  struct stat sock {};
  // The plug-in's init also succeeds when it couldn't listen, so its name in the list is no proof
  // of a socket.
  if (lstat(instance_socket_path(id).c_str(), &sock) != 0 || !S_ISSOCK(sock.st_mode) || sock.st_uid != getuid()) return;
  const std::string path = channel_file_path(id);
  // The line is written under a temporary name and then renamed, so a start that polls the channel
  // file never reads half a line.
  const std::string tmp = path + ".tmp-" + num::integer(static_cast<std::uint64_t>(getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    log::warn("shell_single_instance", "channel_file_failed");
    return;
  }
  bool ok = true;
  for (std::size_t off = 0; ok && off < line.size();) {
    ssize_t w = ::write(fd, line.data() + off, line.size() - off);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) off += static_cast<std::size_t>(w);
  }
  // The order matters: the descriptor is closed in every case, and the rename happens only after
  // every write and the close succeeded.
  ok = ::close(fd) == 0 && ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    log::warn("shell_single_instance", "channel_file_failed");
    return;
  }
  // Removed at exit so that a later start doesn't pick up the line of an instance that has ended.
  app.on_exit([path] { ::unlink(path.c_str()); });
}

// Tries every 50 ms until a complete line is there or `wait` has passed, then answers an empty
// string. The file is tried once even when `wait` is zero.
std::string read_channel_line(const std::string& identifier, std::chrono::milliseconds wait) {
  const std::string path = channel_file_path(identifier);
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // O_NONBLOCK keeps the open from hanging if the name is a FIFO; the fstat() below then turns
    // away all but regular files of this user.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      struct stat st {};
      std::string line;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
          static_cast<std::size_t>(st.st_size) <= kMaxChannelLine) {
        line.resize(static_cast<std::size_t>(st.st_size));
        ssize_t r = ::read(fd, line.data(), line.size());
        line.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
      }
      ::close(fd);
      if (line.starts_with("OSTREL_IPC ") && line.ends_with('\n')) return line;
    }
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string instance_socket_path(const std::string& identifier) { return folder_for(identifier) + "/instance.sock"; }

// NoInstance means that no connection came about, so the caller may take over the socket. Once
// connected, every failure is Refused, because something is listening there.
HandOver hand_over_to_running(const std::string& socket_path, const std::vector<std::string>& args,
                              const std::string& cwd) {
  sockaddr_un addr;
  if (!fill_addr(socket_path, addr)) return HandOver::NoInstance;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::NoInstance;
  set_timeouts(fd, 5);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return HandOver::NoInstance;
  }
  bool ok = false;
  if (peer_is_us(fd)) {
    json::Value list = json::Value::array();
    for (const auto& a : args) list.push(utf8::text_from_bytes(a));
    std::string body = json::write(json::Value::object({{"args", list}, {"cwd", utf8::text_from_bytes(cwd)}}));
    unsigned char len[4] = {static_cast<unsigned char>(body.size() >> 24), static_cast<unsigned char>(body.size() >> 16),
                            static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())};
    char ack = 0;
    // The terms run in order and stop at the first failure; an oversized body is refused before
    // its length is sent.
    ok = body.size() <= kMaxMessage && write_all(fd, len, 4) && write_all(fd, body.data(), body.size()) &&
         read_all(fd, &ack, 1) && ack == 'k';
  }
  close(fd);
  return ok ? HandOver::Taken : HandOver::Refused;
}

// When the folder can't be prepared or the socket can't be set up, init still succeeds and the
// application runs without the hand-over. A refused hand-over or a thread that can't start is an
// error.
Plugin single_instance_plugin(SecondInstanceCallback callback) {
  Plugin p;
  p.name = "single-instance";
  p.init = [callback](App& app) -> std::expected<void, std::string> {
    std::string dir = folder_for(app.context().config.identifier);
    if (!prepare_folder(dir)) {
      // Without a private folder the socket could be another user's; run without the hand-over.
      log::warn("shell_single_instance", "no_private_folder");
      return {};
    }
    std::string path = dir + "/instance.sock";
    auto args = process_args();
    const HandOver handed = hand_over_to_running(path, args, current_dir().value_or(""));
    // Taking over the socket of an instance that runs would leave two of them.
    if (handed == HandOver::Refused)
      return std::unexpected(std::string("the running instance didn't take this start's documents"));
    if (handed == HandOver::Taken) {
      // A start by the system's URL handler (the browser handing back a sign-in) prints nothing: its
      // output is the browser's, which goes to a session log or the journal, and the line holds the
      // channel's token.
      const bool by_url_handler = is_deep_link_start(args, deep_link_schemes(app));
      // The running instance may still be starting its channel.
      const std::string line =
          by_url_handler ? std::string() : read_channel_line(app.context().config.identifier, std::chrono::seconds(5));
      std::fwrite(line.data(), 1, line.size(), stdout);
      // _exit() doesn't flush stdio buffers, so without these calls the line could be lost.
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(0);
    }
    // Only NoInstance gets this far. bind() fails on a path that exists, so the old file must go
    // first.
    unlink(path.c_str());  // a stale socket of an instance that ended
    sockaddr_un addr;
    if (!fill_addr(path, addr)) return {};
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    // The mode is narrowed before listen(), so no connection is accepted while the socket file
    // still has its wider mode.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(fd, 16) != 0) {
      close(fd);
      log::warn("shell_single_instance", "listen_failed");
      return {};
    }
    // The detached thread holds only a weak pointer, so it doesn't keep the application alive;
    // serve_connection() drops a message that comes after its end.
    std::weak_ptr<App> weak = app.handle();
    auto t = Thread::spawn("single-instance", 0, [fd, weak, callback] {
      for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        // Connections are served one after another on this thread, so the time limits also keep a
        // silent peer from holding up the next start for ever.
        serve_connection(c, weak, callback);
        close(c);
      }
    });
    if (!t) return std::unexpected(std::string("failed to spawn thread"));
    t->detach();
    app.on_exit([path] { unlink(path.c_str()); });
    return {};
  };
  return p;
}

}  // namespace tl::shell
