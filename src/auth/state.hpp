#pragma once
// The one process-wide sign-in record: the browser attempt, the online session, the device sign-in,
// where "sign-in.bin" lives, the last failure and the attempt generation, behind one lock; the status
// record the front end reads; and the gate of the file, font, material and library commands.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "src/lib/locked_state.hpp"

namespace tl::shell {
class App;
}

namespace app_lib::auth {

// A device sign-in lasts at most this long (30 days).
inline constexpr std::uint64_t kKeepSeconds = 2'592'000;
// A browser attempt older than this is void.
inline constexpr std::chrono::seconds kPendingLifetime{600};

inline constexpr const char* kSignInRequired = "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.";
inline constexpr const char* kKeepPeriodEnded = "로그인 유지 기간이 끝났습니다. 다시 로그인해주세요.";
inline constexpr const char* kAttemptExpired = "로그인 대기 시간이 지났습니다. 다시 시도해주세요.";

struct PendingLogin {
  std::string state;     // must come back unchanged with the callback
  std::string verifier;  // PKCE code verifier; secret, sent only in the code exchange
  std::chrono::steady_clock::time_point started;
  bool remember = false;
};

struct Device {
  std::string user_id;
  std::uint64_t signed_in_at = 0;  // Unix seconds
  std::uint64_t until = 0;         // Unix seconds, end of the keep period
  bool remembered = false;
  std::optional<std::string> nickname;
  bool operator==(const Device&) const = default;
};

// In memory only; the token is a secret and is never logged or written.
struct Session {
  std::string access_token;
  std::string user_id;
  std::uint64_t expires_at = 0;  // Unix seconds
};

struct AuthFields {
  std::optional<PendingLogin> pending;
  std::optional<Session> session;
  std::optional<Device> device;  // present = signed in
  std::optional<std::string> sign_in_path;
  std::optional<std::string> error;
  std::uint64_t generation = 0;
  bool exchanging = false;
};

class AuthState : public LockedState<AuthFields> {
 public:
  AuthState() : LockedState("AuthState") {}
};

struct AuthStatus {
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> user_id;
  bool authenticated = false;
  bool signed_in = false;
  std::optional<std::uint64_t> signed_in_until;
  bool remembered = false;
  std::optional<std::string> nickname;
  bool pending = false;
  bool exchanging = false;
  std::optional<std::string> error;
  bool operator==(const AuthStatus&) const = default;
};
// Every key in its order, absent values as null.
tl::json::Value to_json(const AuthStatus& s);

// The clocks a status computation reads.
struct Now {
  std::uint64_t unix_seconds = 0;
  std::chrono::steady_clock::time_point monotonic;
};
Now now();
// Wall-clock Unix seconds; 0 for a clock before 1970.
std::uint64_t unix_now();

bool device_is_valid(const Device& d, std::uint64_t now);
// Under the caller's lock: drops an ended session, a device past its keep period (signing out) and an
// attempt past its lifetime, then answers the status. Publishes nothing.
AuthStatus compute_status(AuthFields& f, const Now& at);
AuthStatus compute_status(AuthFields& f);
// Locks, computes, unlocks.
AuthStatus current_status(AuthState& state);
// Under the caller's lock: ends the session and the device, removes "sign-in.bin", sets or clears
// `error`.
void sign_out_locally(AuthFields& f, std::optional<std::string> message);
// Computes the status and emits it as "ostrel-auth"; the lock must not be held.
void emit_status(tl::shell::App& app);
// Passes when this device is signed in; otherwise fails with kSignInRequired.
std::expected<void, std::string> require_signed_in(tl::shell::App& app);

// Stored sign-in (sign-in.bin): see stored.hpp.
void restore_sign_in(tl::shell::App& app);

// Starts the callback check of one deep-link URL on the async runtime; nobody waits for it.
void handle_callback(std::shared_ptr<tl::shell::App> app, std::string url);
std::expected<void, std::string> login_start(tl::shell::App& app, AuthState& state, std::optional<bool> remember);
void cancel_login(tl::shell::App& app, AuthState& state);

}  // namespace app_lib::auth
