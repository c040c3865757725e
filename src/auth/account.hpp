#pragma once
// The account service: its request conventions (base address, key header, bearer token, 20-second
// limit, no redirects), the code exchange of a sign-in callback, the browser callback itself, and the
// session check and logout.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/auth/state.hpp"

namespace app_lib::auth {

struct AccountEndpoint {
  std::string base;
  std::string key;
  std::chrono::milliseconds timeout{20000};
  bool allow_plain_http = false;
};
// From the deployment settings (src/settings/deployment.hpp).
AccountEndpoint account_endpoint();
#ifdef TL_TEST_HOOKS
// Tests only: a fake service on loopback (plain HTTP) and short limits.
void set_account_endpoint_for_tests(std::optional<AccountEndpoint> e);
#endif

// A service on this machine's loopback must be this user's own: another user could have taken its
// port (after it stopped) to collect the key and tokens, or to show a sign-in page of their own.
inline constexpr const char* kForeignService =
    "계정 서비스의 포트를 이 컴퓨터의 다른 사용자가 열고 있어 연결하지 않았습니다. 계정 서비스를 직접 다시 시작해주세요.";
inline constexpr const char* kUnknownService =
    "계정 서비스가 이 사용자의 것인지 확인하지 못해 연결하지 않았습니다. 계정 서비스가 실행 중인지 확인해주세요.";
// For a plain-http base address on loopback, the owner of what listens there; NotLocal for any other
// (an https service, whose certificate speaks for it).
enum class ServiceCheck { NotLocal, Ours, Foreign, Unknown };
ServiceCheck check_local_service(const AccountEndpoint& e);

struct HttpAnswer {
  long status = 0;
  std::string body;
};
struct NoAnswer {
  // Set when the request was not sent because the service on loopback is not this user's.
  std::optional<std::string> refusal;
};
struct HttpClient {
  AccountEndpoint endpoint;
  // GET, POST or PATCH; a `json` body goes with its content type. Nothing is sent to a loopback
  // service that another user listens for.
  std::expected<HttpAnswer, NoAnswer> request(const std::string& method, const std::string& path,
                                              const std::optional<std::string>& bearer,
                                              const std::optional<std::string>& json,
                                              const std::vector<std::string>& extra_headers = {}) const;
};
std::expected<HttpClient, std::string> auth_http_client();
// fetch_account's text when no answer arrived.
inline constexpr const char* kAccountNoAnswer = "계정을 확인하지 못했습니다. 네트워크 확인 후 다시 시도해주세요.";
std::expected<HttpAnswer, std::string> fetch_account(const HttpClient& c, const std::string& token);
std::expected<std::uint64_t, std::string> token_expiry(const std::string& token);
bool looks_like_uuid(const std::string& s);

struct LoginCallback {
  std::string code;
  std::string state;
};
bool well_formed(const LoginCallback& c);
// The returned state against the attempt's: lengths first, then every byte in a time that does not
// depend on where they differ.
bool same_state(std::string_view returned, std::string_view pending);
struct TakenLogin {
  PendingLogin login;
  std::uint64_t generation = 0;
};
std::expected<TakenLogin, std::string> take_pending_login(AuthFields& f, const std::string& state);
// Runs on the caller's thread (an async task).
void exchange_code(std::shared_ptr<tl::shell::App> app, std::variant<LoginCallback, std::string> callback);

// The loopback callback.
struct NotACallback {};
std::variant<LoginCallback, std::string, NotACallback> parse_callback_request(const std::string& request);
std::string callback_page(bool success);
// Reads one request into a buffer of 8192 bytes from `receive`, which answers as recv does: until the
// buffer is full, a read ends or fails (its time-out too), or an empty line has come. A longer request
// is cut there; the bytes read are answered as they are.
std::string read_callback_request(const std::function<long(char*, std::size_t)>& receive);
std::expected<LoginCallback, std::string> parse_callback_url(const std::string& url);
void callback_listener(std::shared_ptr<tl::shell::App> app, int listener, std::uint64_t generation);

// Session check and logout; the answers of the commands.
std::expected<AuthStatus, std::string> verify_session(tl::shell::App& app);
std::string logout(tl::shell::App& app);

// URL-safe Base64 without padding.
std::string base64url(const unsigned char* data, std::size_t n);

}  // namespace app_lib::auth
