// The browser's return: the one-shot loopback listener and the deep link, both handed to the code
// exchange.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "src/auth/account.hpp"
#include "src/auth/socket_owner.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::auth {

namespace {

void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    auto n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string callback_page(bool success) {
  std::string body =
      "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>Tessaloom</title><style>body{margin:0;min-height:100vh;"
      "display:grid;place-items:center;background:#141317;color:#f4f3f6;font-family:'Malgun Gothic',system-ui,"
      "sans-serif}main{text-align:center;padding:24px}h1{margin:0 0 10px;font-size:22px}p{margin:0;color:#b9b7bf}"
      "</style></head><body><main><h1>";
  body += success ? "Tessaloom로 돌아가세요" : "로그인하지 못했습니다";
  body += "</h1><p>";
  body += success ? "로그인은 앱에서 마무리됩니다. 이 창은 닫아도 됩니다." : "Tessaloom에서 다시 로그인해 주세요.";
  body += "</p></main></body></html>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

namespace {

// One listener's connections share this: the first callback that is answered ends the listener.
struct ListenerRun {
  std::mutex deciding;  // one return at a time is judged and answered
  std::atomic<bool> served{false};
  std::atomic<int> open{0};         // connections of this user being read
  std::atomic<int> open_others{0};  // connections of anyone else being read
};
// More at once than a browser opens; beyond it a connection is refused at once. Other users' connections
// have a share of their own, so that holding many open never leaves this user's browser without a slot.
constexpr int kMaxOpenConnections = 32;
constexpr int kMaxOtherConnections = 4;

constexpr const char* kForeignReturn =
    "이 컴퓨터의 다른 사용자가 보낸 로그인 복귀라 받지 않았습니다. 앱에서 연 로그인 창으로 다시 로그인해주세요.";
constexpr const char* kUnknownReturn =
    "로그인 복귀를 보낸 프로그램을 확인하지 못해 받지 않았습니다. 앱에서 연 로그인 창으로 다시 로그인해주세요.";

// Any user of this machine can reach the listener: a return counts only from a socket of our own user
// (the browser we opened), so a sign-in that another user finished with this attempt's address is refused.
std::optional<const char*> foreign_sender(int conn) {
  sockaddr_storage peer{}, self{};
  socklen_t pl = sizeof peer, sl = sizeof self;
  if (::getpeername(conn, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      ::getsockname(conn, reinterpret_cast<sockaddr*>(&self), &sl) != 0 || peer.ss_family != AF_INET ||
      self.ss_family != AF_INET)
    return kUnknownReturn;
  auto text = [](const sockaddr_storage& s, std::uint16_t& port) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(s);
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in.sin_addr, buf, sizeof buf);
    port = ntohs(in.sin_port);
    return std::string(buf);
  };
  std::uint16_t pp = 0, sp = 0;
  auto peer_ip = text(peer, pp), self_ip = text(self, sp);
  auto theirs = socket_address(peer_ip, pp);
  auto ours = socket_address(self_ip, sp);
  if (!theirs || !ours) return kUnknownReturn;
  switch (peer_owner(*theirs, *ours, ::getuid())) {
    case SocketOwner::Ours:
      return std::nullopt;
    case SocketOwner::Foreign:
      return kForeignReturn;
    case SocketOwner::Unknown:
      break;
  }
  return kUnknownReturn;
}

void serve_connection(std::shared_ptr<tl::shell::App> app, int conn, std::uint64_t generation,
                      std::shared_ptr<ListenerRun> run) {
  auto state = app->state<AuthState>();
  int flags = ::fcntl(conn, F_GETFL);
  if (flags >= 0) ::fcntl(conn, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{5, 0};
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  auto request = read_callback_request(
      [conn](char* into, std::size_t n) { return static_cast<long>(::recv(conn, into, n, 0)); });
  auto outcome = parse_callback_request(files::utf8::lossy(request));
  std::unique_lock decide(run->deciding, std::defer_lock);
  if (!std::holds_alternative<NotACallback>(outcome)) {
    decide.lock();
    // A return after the one that ended this listener is not its business any more.
    if (run->served) outcome = NotACallback{};
  }
  if (std::holds_alternative<NotACallback>(outcome)) {
    write_all(conn, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(conn);
    return;
  }
  if (auto foreign = foreign_sender(conn)) {
    // The attempt stays pending for the return of this user's own browser.
    write_all(conn, callback_page(false));
    tl::log::info("ostrel_auth", "callback_rejected");
    {
      auto g = state->lock();
      if (g->generation == generation && !g->exchanging) g->error = *foreign;
    }
    emit_status(*app);
    ::close(conn);
    return;
  }
  if (auto* text = std::get_if<std::string>(&outcome)) {
    run->served = true;
    write_all(conn, callback_page(false));
    tl::log::info("ostrel_auth", "callback_rejected");
    {
      auto g = state->lock();
      if (g->generation == generation) {
        g->pending.reset();
        g->error = *text;
      }
    }
    emit_status(*app);
    ::close(conn);
    return;
  }
  // Only the attempt's own state ends the listener: anyone on this machine can reach the port.
  auto& cb = std::get<LoginCallback>(outcome);
  bool matches = false;
  {
    auto g = state->lock();
    matches = g->generation == generation && g->pending && same_state(cb.state, g->pending->state);
    if (!matches && !g->exchanging)
      g->error = "로그인 요청이 일치하지 않습니다. 앱에서 연 로그인 창을 이용해주세요.";
  }
  if (!matches) {
    write_all(conn, callback_page(false));
    tl::log::info("ostrel_auth", "callback_rejected");
    emit_status(*app);
    ::close(conn);
    return;
  }
  run->served = true;
  write_all(conn, callback_page(true));
  tl::log::info("ostrel_auth", "callback_received");
  tl::shell::Runtime::global().spawn_long([app, cb] { exchange_code(app, cb); });
  ::close(conn);
}

}  // namespace

// Each connection is read on a thread of its own, so connections that send nothing (a browser's
// speculative preconnects, a probe) never hold up the browser's real request behind their time-outs.
void callback_listener(std::shared_ptr<tl::shell::App> app, int listener, std::uint64_t generation) {
  auto state = app->state<AuthState>();
  auto run = std::make_shared<ListenerRun>();
  auto started = std::chrono::steady_clock::now();
  while (!run->served && std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                          started) < kPendingLifetime) {
    {
      auto g = state->lock();
      if (g->generation != generation || !g->pending) break;
    }
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        // Wakes at once for a connection, else every 150 ms to look at the attempt again.
        pollfd p{listener, POLLIN, 0};
        ::poll(&p, 1, 150);
        continue;
      }
      break;
    }
    bool started = false;
    const bool ours = !foreign_sender(conn);
    std::atomic<int>& open = ours ? run->open : run->open_others;
    if (open.fetch_add(1) < (ours ? kMaxOpenConnections : kMaxOtherConnections)) {
      try {
        std::thread([app, conn, generation, run, ours] {
          serve_connection(app, conn, generation, run);
          (ours ? run->open : run->open_others).fetch_sub(1);
        }).detach();
        started = true;
      } catch (const std::system_error&) {
      }
    }
    if (!started) {
      open.fetch_sub(1);
      write_all(conn, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(conn);
    }
  }
  ::close(listener);
}

void handle_callback(std::shared_ptr<tl::shell::App> app, std::string url) {
  tl::shell::Runtime::global().spawn_long([app = std::move(app), url = std::move(url)] {
    // The URL may carry a sign-in code: it is never logged.
    tl::log::info("ostrel_auth", "callback_received");
    auto cb = parse_callback_url(url);
    if (cb) exchange_code(app, *cb);
    else exchange_code(app, cb.error());
  });
}

}  // namespace app_lib::auth
