#pragma once
// The sign-in state (least form until the account subsystem fills it): the sign-in record with its
// optional parts, the attempt counter and the exchange flag, behind one lock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/locks.hpp"

namespace tl::shell {
class App;
}

namespace app_lib::auth {

struct PendingSignIn {
  std::chrono::steady_clock::time_point started;
  bool remember = false;
};

struct Session {
  std::string user_id;
  std::optional<std::string> nickname;
  std::int64_t expires_at = 0;  // seconds since the epoch
};

struct KeptSignIn {
  std::int64_t until = 0;  // seconds since the epoch
};

struct SignInRecord {
  std::optional<PendingSignIn> pending;
  std::optional<Session> session;
  std::optional<KeptSignIn> kept;
  std::optional<std::string> message;
};

struct AuthData {
  SignInRecord record;
  std::uint64_t attempt = 0;
  bool exchanging = false;
};

class AuthState {
 public:
  // A holder that failed leaves the sign-in in doubt: users of this lock stop the program.
  tl::Mutex<AuthData>::Guard lock() { return data_.lock_or_panic("AuthState"); }

 private:
  tl::Mutex<AuthData> data_;
};

inline constexpr const char* kSignInRequired = "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.";

// The status record {expires_at, user_id, authenticated, signed_in, signed_in_until, remembered,
// nickname, pending, exchanging, error}, after dropping what has run out.
tl::json::Value status(AuthState& state);
// Fails with kSignInRequired unless a session is held.
std::expected<void, std::string> require_signed_in(tl::shell::App& app);
// Loads a kept sign-in from "sign-in.bin"; every failure stays inside.
void restore_sign_in(tl::shell::App& app);
// Starts the callback check of one deep-link URL on the async runtime; nobody waits for it.
void handle_callback(std::shared_ptr<tl::shell::App> app, std::string url);
std::expected<void, std::string> login_start(tl::shell::App& app, AuthState& state, std::optional<bool> remember);
void cancel_login(tl::shell::App& app, AuthState& state);

}  // namespace app_lib::auth
