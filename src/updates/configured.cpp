#include <cctype>
#include <string_view>

#include <curl/curl.h>

#include <memory>
#include <string>

#include "src/files/utf8.hpp"
#include "src/updates/state.hpp"

namespace app_lib::updates {

namespace {


bool is_true(const tl::json::Value* v) { return v && v->as_bool() && *v->as_bool(); }

// What a URL parser of the web's rules reads before it parses: leading and trailing C0 controls and
// spaces dropped, tabs and line breaks removed anywhere, and for https any run of slashes or
// backslashes after the scheme read as the two slashes of the authority.
std::string web_url_text(std::string_view text) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  const auto colon = out.find(':');
  if (colon == std::string::npos) return out;
  std::string scheme = out.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https") return out;
  std::size_t rest = colon + 1;
  while (rest < out.size() && (out[rest] == '/' || out[rest] == '\\')) ++rest;
  return out.substr(0, colon + 1) + "//" + out.substr(rest);
}

}  // namespace

bool is_safe_update_url(std::string_view text) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url) return false;
  const std::string owned = web_url_text(text);
  if (owned.find('\0') != std::string::npos) return false;
  // Any '#' starts a fragment, an empty one included.
  if (owned.find('#') != std::string::npos) return false;
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* p = nullptr;
    if (curl_url_get(url.get(), which, &p, 0) != CURLUE_OK || !p) return std::nullopt;
    std::string out(p);
    curl_free(p);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  auto user = part(CURLUPART_USER);
  if (!scheme || *scheme != "https" || !host || host->empty()) return false;
  if (user && !user->empty()) return false;
  // An empty password is no password.
  if (auto pw = part(CURLUPART_PASSWORD); pw && !pw->empty()) return false;
  if (part(CURLUPART_FRAGMENT)) return false;
  return true;
}

bool updater_configured(const tl::json::Value* updater) {
  if (!updater || !updater->is_object()) return false;
  const auto* key = updater->find("pubkey");
  if (!key || !key->as_string()) return false;
  if (files::utf8::trim(files::utf8::lossy(*key->as_string())).empty()) return false;
  const auto* eps = updater->find("endpoints");
  if (!eps || !eps->as_array() || eps->as_array()->empty()) return false;
  for (const auto& e : *eps->as_array())
    if (!e.as_string() || !is_safe_update_url(*e.as_string())) return false;
  if (!is_true(updater->find("requireSignedVersion"))) return false;
  for (auto k : {"dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts", "dangerousAcceptInvalidHostnames",
                 "allowDowngrades"})
    if (is_true(updater->find(k))) return false;
  return true;
}

}  // namespace app_lib::updates
