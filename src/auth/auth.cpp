#include <chrono>

#include "common/log.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "src/auth/state.hpp"

// Least form of the account subsystem: no account service is reachable from here, so no sign-in can
// complete; the record, the gate and the status behave as they will with one.
namespace app_lib::auth {

namespace {
constexpr auto kPendingLifetime = std::chrono::minutes(10);

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void drop_expired(AuthData& d) {
  if (d.record.pending && std::chrono::steady_clock::now() - d.record.pending->started > kPendingLifetime)
    d.record.pending.reset();
  if (d.record.kept && d.record.kept->until <= now_seconds()) d.record.kept.reset();
}

tl::json::Value status_of(const AuthData& d) {
  using tl::json::Value;
  const auto& r = d.record;
  bool authed = r.session.has_value();
  return Value::object({
      {"expires_at", authed ? Value(r.session->expires_at) : Value()},
      {"user_id", authed ? Value(r.session->user_id) : Value()},
      {"authenticated", authed},
      {"signed_in", authed},
      {"signed_in_until", r.kept ? Value(r.kept->until) : Value()},
      {"remembered", r.kept.has_value()},
      {"nickname", authed && r.session->nickname ? Value(*r.session->nickname) : Value()},
      {"pending", r.pending.has_value()},
      {"exchanging", d.exchanging},
      {"error", r.message ? Value(*r.message) : Value()},
  });
}
}  // namespace

tl::json::Value status(AuthState& state) {
  auto g = state.lock();
  drop_expired(*g);
  return status_of(*g);
}

std::expected<void, std::string> require_signed_in(tl::shell::App& app) {
  auto state = app.state<AuthState>();
  auto g = state->lock();
  if (g->record.session) return {};
  return std::unexpected(std::string(kSignInRequired));
}

void restore_sign_in(tl::shell::App&) {
  // Nothing is kept until the account subsystem writes "sign-in.bin".
}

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
  tl::json::Value s;
  {
    auto g = state.lock();
    g->record.pending.reset();
    g->record.message.reset();
    ++g->attempt;
    drop_expired(*g);
    s = status_of(*g);
  }
  app.events().emit("ostrel-auth", s);
}

}  // namespace app_lib::auth
