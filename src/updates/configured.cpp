#include <cctype>
#include <string_view>

#include "src/updates/state.hpp"

namespace app_lib::updates {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// https://host[:port][/path][?query] with no user information and no fragment.
bool is_plain_https_url(std::string_view u) {
  constexpr std::string_view kScheme = "https://";
  if (u.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(u[i])) != kScheme[i]) return false;
  u.remove_prefix(kScheme.size());
  if (u.find('#') != std::string_view::npos) return false;
  auto end = u.find_first_of("/?");
  auto authority = u.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  auto host = authority.substr(0, authority.rfind(':') == std::string_view::npos ? authority.size()
                                                                                 : authority.rfind(':'));
  if (host.empty()) return false;
  for (char c : u)
    if (is_space(c)) return false;
  return true;
}

bool is_true(const tl::json::Value* v) { return v && v->as_bool() && *v->as_bool(); }

}  // namespace

bool updater_configured(const tl::json::Value* updater) {
  if (!updater || !updater->is_object()) return false;
  const auto* key = updater->find("pubkey");
  if (!key || !key->as_string()) return false;
  bool blank = true;
  for (char c : *key->as_string())
    if (!is_space(c)) blank = false;
  if (blank) return false;
  const auto* eps = updater->find("endpoints");
  if (!eps || !eps->as_array() || eps->as_array()->empty()) return false;
  for (const auto& e : *eps->as_array())
    if (!e.as_string() || !is_plain_https_url(*e.as_string())) return false;
  if (!is_true(updater->find("requireSignedVersion"))) return false;
  for (auto k : {"dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts", "dangerousAcceptInvalidHostnames",
                 "allowDowngrades"})
    if (is_true(updater->find(k))) return false;
  return true;
}

}  // namespace app_lib::updates
