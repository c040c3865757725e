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

struct HttpAnswer {
  long status = 0;
  std::string body;
};
struct HttpClient {
  AccountEndpoint endpoint;
  // GET, POST or PATCH; a `json` body goes with its content type. None when no answer arrived.
  std::optional<HttpAnswer> request(const std::string& method, const std::string& path,
                                    const std::optional<std::string>& bearer, const std::optional<std::string>& json,
                                    const std::vector<std::string>& extra_headers = {}) const;
};
std::expected<HttpClient, std::string> auth_http_client();
std::expected<HttpAnswer, std::string> fetch_account(const HttpClient& c, const std::string& token);
std::expected<std::uint64_t, std::string> token_expiry(const std::string& token);
bool looks_like_uuid(const std::string& s);

struct LoginCallback {
  std::string code;
  std::string state;
};
bool well_formed(const LoginCallback& c);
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
// Reads one request head with Beast's parser (8192 bytes at most) from `receive`, which answers as recv
// does, and answers "METHOD TARGET HTTP/1.1\r\n" for the callback rules; none when the peer sent no
// complete, well-formed head.
std::optional<std::string> read_request_line(const std::function<long(char*, std::size_t)>& receive);
std::expected<LoginCallback, std::string> parse_callback_url(const std::string& url);
void callback_listener(std::shared_ptr<tl::shell::App> app, int listener, std::uint64_t generation);

// Session check and logout; the answers of the commands.
std::expected<AuthStatus, std::string> verify_session(tl::shell::App& app);
std::string logout(tl::shell::App& app);

// URL-safe Base64 without padding.
std::string base64url(const unsigned char* data, std::size_t n);

}  // namespace app_lib::auth
