// Starting and cancelling a browser sign-in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "common/env.hpp"
#include "common/form.hpp"
#include "common/log.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"
#include "src/auth/account.hpp"
#include "src/settings/deployment.hpp"

namespace app_lib::auth {

namespace {

std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return base64url(bytes, sizeof bytes);
}

// A listener on 127.0.0.1 with a port the system picks; -1 when any step fails.
int open_listener(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::expected<void, std::string> login_start(tl::shell::App& app, AuthState& state, std::optional<bool> remember) {
  tl::log::info("ostrel_auth", "login_start");
  // A local service's port may have been taken by another user, whose page would ask for the password.
  auto endpoint = account_endpoint();
  switch (check_local_service(endpoint)) {
    case ServiceCheck::NotLocal:
    case ServiceCheck::Ours:
      break;
    case ServiceCheck::Foreign:
      return std::unexpected(std::string(kForeignService));
    case ServiceCheck::Unknown:
      return std::unexpected(std::string(kUnknownService));
  }
  PendingLogin p;
  p.state = random_token();
  p.verifier = random_token();
  p.started = std::chrono::steady_clock::now();
  p.remember = remember.value_or(true);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(p.verifier.data()), p.verifier.size());
  auto challenge = base64url(digest, sizeof digest);
  int port = 0;
  int listener = open_listener(port);
  std::string redirect = listener >= 0 ? "http://127.0.0.1:" + std::to_string(port) + "/auth/callback"
                                       : settings::deployment().release_callback_page;
  redirect += "?state=" + tl::form::encode(p.state);
  std::string url = endpoint.base + "/auth/v1/authorize?provider=google&redirect_to=" + tl::form::encode(redirect) +
                    "&code_challenge=" + challenge + "&code_challenge_method=s256&prompt=select_account";
  std::uint64_t generation = 0;
  {
    auto g = state.lock();
    if (g->exchanging) {
      if (listener >= 0) ::close(listener);
      return std::unexpected(std::string("로그인을 확인하고 있습니다. 잠시 기다려주세요."));
    }
    generation = ++g->generation;
    g->pending = std::move(p);
    g->error.reset();
  }
  // The address holds the state and the challenge: other users must not read it in a command line.
  auto opener = app.try_state<tl::shell::Opener>();
  auto opened = opener ? opener->open_url_by_page(url, app.context().config.identifier, "sign-in-")
                       : std::expected<std::string, std::string>(std::unexpected(std::string()));
  if (!opened) {
    {
      auto g = state.lock();
      if (g->generation == generation) g->pending.reset();
    }
    if (listener >= 0) ::close(listener);
    return std::unexpected(std::string("로그인 브라우저를 열지 못했습니다. 다시 시도해주세요."));
  }
  // Without a desktop session no browser can open: stderr names the private page, readable by this
  // user only, so that it can be opened elsewhere on this machine. Never the address itself: whoever
  // reads a log holding the state could sign this app in to an account of theirs.
  if (!tl::env::get("DISPLAY") && !tl::env::get("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "OSTREL_LOGIN_PAGE %s\n", opened->c_str());
    std::fflush(stderr);
  }
  if (listener >= 0) {
    auto handle = app.shared_from_this();
    std::thread([handle, listener, generation] { callback_listener(handle, listener, generation); }).detach();
  }
  emit_status(app);
  return {};
}

void cancel_login(tl::shell::App& app, AuthState& state) {
  {
    auto g = state.lock();
    ++g->generation;
    g->pending.reset();
    g->exchanging = false;
    g->error.reset();
  }
  emit_status(app);
}

}  // namespace app_lib::auth
