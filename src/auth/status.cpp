/*
 * Decides whether the sign-in record still holds and turns it into the status others read.
 * Computing a status also prunes: ended parts of the record are dropped first, then the rest is
 * copied out, so reading, publishing and the command gate all apply the same expiry rules. The
 * functions taking the record's fields expect the caller to hold the lock, while those taking the
 * state or the app lock it themselves and must not be called under it.
 */
#include <unistd.h>

#include "shell/app.hpp"
#include "src/auth/state.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::auth {

namespace {

bool hex_or_hyphen(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

tl::json::Value to_json(const AuthStatus& s) {
  using tl::json::Value;
  auto opt_u = [](const std::optional<std::uint64_t>& v) { return v ? Value(*v) : Value(); };
  auto opt_s = [](const std::optional<std::string>& v) { return v ? Value(*v) : Value(); };
  return Value::object({
      {"expires_at", opt_u(s.expires_at)},
      {"user_id", opt_s(s.user_id)},
      {"authenticated", s.authenticated},
      {"signed_in", s.signed_in},
      {"signed_in_until", opt_u(s.signed_in_until)},
      {"remembered", s.remembered},
      {"nickname", opt_s(s.nickname)},
      {"pending", s.pending},
      {"exchanging", s.exchanging},
      {"error", opt_s(s.error)},
  });
}

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

Now now() { return Now{unix_now(), std::chrono::steady_clock::now()}; }

bool device_is_valid(const Device& d, std::uint64_t now) {
  // Checks length and alphabet only: 36 hex digits or hyphens, the size of a UUID's text, with
  // hyphens accepted at any position.
  if (d.user_id.size() != 36) return false;
  for (char c : d.user_id)
    if (!hex_or_hyphen(c)) return false;
  // The comparison comes first because the unsigned difference would wrap for a past sign-in. 300
  // seconds ahead passes, 301 fails.
  if (d.signed_in_at > now && d.signed_in_at - now > 300) return false;  // five minutes of clock skew
  if (!(now < d.until)) return false;
  // A keep period of exactly 2,592,000 seconds passes; one second more makes the device invalid,
  // however early it is checked.
  if (d.until > d.signed_in_at && d.until - d.signed_in_at > kKeepSeconds) return false;
  if (d.nickname && (!files::utf8::valid(*d.nickname) || files::utf8::count(*d.nickname) > 40)) return false;
  return true;
}

void sign_out_locally(AuthFields& f, std::optional<std::string> message) {
  f.session.reset();
  f.device.reset();
  // The path itself stays set, so a later sign-in can be saved to the same place. A file that is
  // already absent is no error here.
  if (f.sign_in_path) ::unlink(f.sign_in_path->c_str());
  f.error = std::move(message);
}

AuthStatus compute_status(AuthFields& f, const Now& at) {
  // Only the online session ends, at the very second of `expires_at`; the device stays, so
  // `signed_in` can be true while `authenticated` is false.
  if (f.session && f.session->expires_at <= at.unix_seconds) f.session.reset();
  // Any failed device check lands here, not just a passed end date, and it also takes the session
  // and the stored file.
  if (f.device && !device_is_valid(*f.device, at.unix_seconds)) sign_out_locally(f, std::string(kKeepPeriodEnded));
  // Measured on the monotonic clock, so changing the system time neither shortens nor extends an
  // attempt.
  if (f.pending && at.monotonic - f.pending->started > kPendingLifetime) {
    f.pending.reset();
    f.error = kAttemptExpired;
  }
  AuthStatus s;
  if (f.session) s.expires_at = f.session->expires_at;
  s.authenticated = f.session.has_value();
  s.signed_in = f.device.has_value();
  if (f.device) {
    s.user_id = f.device->user_id;
    s.signed_in_until = f.device->until;
    s.remembered = f.device->remembered;
    s.nickname = f.device->nickname;
  }
  // An exchange under way also reports as pending, even when no browser attempt is held any more.
  s.pending = f.pending.has_value() || f.exchanging;
  s.exchanging = f.exchanging;
  s.error = f.error;
  return s;
}

AuthStatus compute_status(AuthFields& f) { return compute_status(f, now()); }

AuthStatus current_status(AuthState& state) {
  auto g = state.lock();
  return compute_status(*g);
}

void emit_status(tl::shell::App& app) {
  // The lock is released when current_status returns, so the event goes out without it.
  auto status = current_status(*app.state<AuthState>());
  app.events().emit("ostrel-auth", to_json(status));
}

std::expected<void, std::string> require_signed_in(tl::shell::App& app) {
  // Depends on the device alone, so commands keep working after the online session has expired.
  if (current_status(*app.state<AuthState>()).signed_in) return {};
  return std::unexpected(std::string(kSignInRequired));
}

}  // namespace app_lib::auth
