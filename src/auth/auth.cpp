#include "common/log.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "src/auth/state.hpp"

// The browser sign-in is not reachable from here yet: no attempt can start, so no callback is ever
// accepted; cancel behaves as it will with one.
namespace app_lib::auth {

void handle_callback(std::shared_ptr<tl::shell::App> app, std::string url) {
  tl::shell::Runtime::global().spawn([app = std::move(app), url = std::move(url)] {
    // The URL may carry a sign-in code: it is never logged.
    (void)url;
    tl::log::info("ostrel_auth", "callback_received");
    tl::log::info("ostrel_auth", "callback_rejected", {{"reason", "no sign-in pending"}});
  });
}

std::expected<void, std::string> login_start(tl::shell::App&, AuthState&, std::optional<bool>) {
  return std::unexpected(std::string("native-unavailable"));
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
