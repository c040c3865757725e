#pragma once
// The deployment settings: where the account service lives and its publishable key, the release
// site's sign-in callback page, and the update manifest with the key that checks updates. Build-time
// values (CMake cache variables) are the defaults; the account values may be overridden at run time
// through the environment for development against a local service.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::settings {

struct Deployment {
  std::string account_base_address;  // an origin without a trailing "/"
  std::string publishable_key;
  std::string release_callback_page;
  std::string update_endpoint;
  std::string updater_pubkey;
};

// Environment variables that override the account values (read once per process).
inline constexpr const char* kAccountBaseAddressVar = "TESSALOOM_ACCOUNT_BASE_ADDRESS";
inline constexpr const char* kPublishableKeyVar = "TESSALOOM_PUBLISHABLE_KEY";
inline constexpr const char* kReleaseCallbackPageVar = "TESSALOOM_RELEASE_CALLBACK_PAGE";

// The compiled-in values.
Deployment compiled_deployment();
// The compiled-in values with the valid run-time overrides applied. An invalid override is reported
// once on stderr and ignored.
const Deployment& deployment();
// Computes the same without caching, for tests that inject the environment.
Deployment resolve_deployment();

// An https origin ("https://host[:port]"), or plain http on 127.0.0.1 or localhost; no path, query,
// fragment, user information or trailing "/". Answers why not.
std::expected<void, std::string> check_base_address(std::string_view address);
// Plain http is allowed only for a loopback origin that passed check_base_address.
bool is_loopback_http(std::string_view address);
// An absolute https address (or loopback http) without user information or fragment.
std::expected<void, std::string> check_page_address(std::string_view address);
// Printable ASCII without spaces, 1 to 200 characters.
std::expected<void, std::string> check_key(std::string_view key);

}  // namespace app_lib::settings
