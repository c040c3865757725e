/*
 * Settles which service addresses and keys the process uses. resolve_deployment starts from the
 * compiled values and lays over them the account values found in the environment, each after
 * passing its own check; deployment() keeps the outcome. The address checks share split_origin,
 * which cuts the text into parts, and scheme_allowed, which decides between https and loopback
 * http.
 */
#include "src/settings/deployment.hpp"

#include <cctype>
#include <cstdio>

#include "common/env.hpp"
#include "src/settings/deployment_values.hpp"

#ifndef TL_ACCOUNT_BASE_ADDRESS
#error "the deployment settings come from the build (src/CMakeLists.txt)"
#endif

namespace app_lib::settings {

namespace {

struct Origin {
  std::string_view scheme, host, port, rest;
};

// An http address with localhost:8080/a?b after the slashes gives host localhost, port 8080 and
// rest /a?b. The parts are views into `a` and must not outlive its text.
std::optional<Origin> split_origin(std::string_view a) {
  Origin o;
  auto colon = a.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  o.scheme = a.substr(0, colon);
  auto after = a.substr(colon + 3);
  auto end = after.find_first_of("/?#");
  auto authority = after.substr(0, end);
  o.rest = end == std::string_view::npos ? std::string_view{} : after.substr(end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  auto pc = authority.rfind(':');
  // The colons inside a bracketed IPv6 address do not separate a port, so an authority with a
  // bracket is kept whole as the host.
  if (pc != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    o.host = authority.substr(0, pc);
    o.port = authority.substr(pc + 1);
    if (o.port.empty() || o.port.size() > 5) return std::nullopt;
    for (char c : o.port)
      if (c < '0' || c > '9') return std::nullopt;
  } else {
    o.host = authority;
  }
  if (o.host.empty()) return std::nullopt;
  // isalnum is not defined for negative characters, hence the unsigned type.
  for (unsigned char c : o.host)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '[' || c == ']' || c == ':')) return std::nullopt;
  return o;
}

// Compared exactly: other spellings, such as "LOCALHOST" or "[::1]", do not count and so need
// https.
bool loopback_host(std::string_view h) { return h == "127.0.0.1" || h == "localhost"; }

std::expected<void, std::string> scheme_allowed(const Origin& o) {
  if (o.scheme == "https") return {};
  if (o.scheme == "http" && loopback_host(o.host)) return {};
  return std::unexpected(std::string("must be https (plain http only for 127.0.0.1 or localhost)"));
}

}  // namespace

std::expected<void, std::string> check_base_address(std::string_view a) {
  auto o = split_origin(a);
  if (!o) return std::unexpected(std::string("not an address of the form scheme://host[:port]"));
  if (auto s = scheme_allowed(*o); !s) return s;
  if (o->rest == "/") return std::unexpected(std::string("must not end in \"/\""));
  if (!o->rest.empty()) return std::unexpected(std::string("must be an origin without path, query or fragment"));
  return {};
}

bool is_loopback_http(std::string_view a) {
  auto o = split_origin(a);
  // The full check at the end makes a loopback address with a path or a trailing "/" answer false.
  return o && o->scheme == "http" && loopback_host(o->host) && check_base_address(a).has_value();
}

std::expected<void, std::string> check_page_address(std::string_view a) {
  auto o = split_origin(a);
  if (!o) return std::unexpected(std::string("not an absolute address"));
  if (auto s = scheme_allowed(*o); !s) return s;
  if (o->rest.find('#') != std::string_view::npos) return std::unexpected(std::string("must not carry a fragment"));
  // split_origin tests the characters of host and port only; this also covers the path and query,
  // which a page address may have.
  for (unsigned char c : a)
    if (c <= 0x20 || c >= 0x7f) return std::unexpected(std::string("must be printable ASCII without spaces"));
  return {};
}

std::expected<void, std::string> check_key(std::string_view k) {
  if (k.empty() || k.size() > 200) return std::unexpected(std::string("must have 1 to 200 characters"));
  for (unsigned char c : k)
    if (c <= 0x20 || c >= 0x7f) return std::unexpected(std::string("must be printable ASCII without spaces"));
  return {};
}

Deployment compiled_deployment() {
  return {TL_ACCOUNT_BASE_ADDRESS, TL_PUBLISHABLE_KEY, TL_RELEASE_CALLBACK_PAGE, TL_UPDATE_ENDPOINT,
          TL_UPDATER_PUBKEY};
}

Deployment resolve_deployment() {
  Deployment d = compiled_deployment();
  // A value that fails its check leaves the compiled one in place. The message names the variable
  // and the reason but not the value, so a key is not printed.
  auto take = [](const char* var, std::string& into, auto check) {
    auto v = tl::env::get(var);
    if (!v) return;
    if (auto ok = check(*v); !ok) {
      std::fprintf(stderr, "tessaloom: %s ignored: %s\n", var, ok.error().c_str());
      return;
    }
    into = *v;
  };
  take(kAccountBaseAddressVar, d.account_base_address, check_base_address);
  take(kPublishableKeyVar, d.publishable_key, check_key);
  take(kReleaseCallbackPageVar, d.release_callback_page, check_page_address);
  // The update manifest and the key that checks downloaded installers are build-time only: an
  // environment variable must not be able to choose which code the program installs.
  return d;
}

const Deployment& deployment() {
  // Initialised once, even when several threads call at the same time; later changes to the
  // environment are not seen.
  static const Deployment d = resolve_deployment();
  return d;
}

}  // namespace app_lib::settings
