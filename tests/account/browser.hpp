// The browser's part of a sign-in, played with curl: load the authorize page (keeping its cookie),
// post the password form, allow the consent, and answer where the service redirects to.
#pragma once
#include <filesystem>
#include <regex>
#include <string>

#include "tests/src/child_process.hpp"

namespace tl_test_account {

inline std::string form_value(const std::string& html, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(html, m, std::regex("name=\"" + name + "\" value=\"([^\"]*)\""))) return "";
  return m[1];
}

inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Follows the pages from `authorize_url` and answers the Location of the final redirect (empty when
// a step failed; `failure` then says which). `as` goes before each curl (another user, say).
inline std::string browse_sign_in(const std::string& authorize_url, const std::filesystem::path& jar,
                                  const std::string& name, const std::string& password,
                                  std::string* failure = nullptr, const std::string& as = "") {
  using tl_test_process::sh;
  auto curl = as + "curl -s --max-time 30 -c " + jar.string() + " -b " + jar.string() + " ";
  auto page = sh(curl + quoted(authorize_url));
  auto token = form_value(page, "form_token");
  if (token.empty()) {
    if (failure) *failure = "authorize page: " + page;
    return "";
  }
  auto origin = authorize_url.substr(0, authorize_url.find("/auth/v1/"));
  auto post = curl + "-H " + quoted("Origin: " + origin) + " ";
  auto consent = sh(post + "--data-urlencode " + quoted("redirect_to=" + form_value(page, "redirect_to")) +
                    " --data-urlencode " + quoted("code_challenge=" + form_value(page, "code_challenge")) +
                    " --data-urlencode " + quoted("form_token=" + token) + " --data-urlencode " +
                    quoted("name=" + name) + " --data-urlencode " + quoted("password=" + password) + " " +
                    quoted(origin + "/auth/v1/authorize"));
  auto ticket = form_value(consent, "ticket");
  if (ticket.empty()) {
    if (failure) *failure = "sign-in form: " + consent;
    return "";
  }
  auto head = sh(post + "-D - -o /dev/null --data-urlencode " + quoted("ticket=" + ticket) +
                 " --data-urlencode " + quoted("form_token=" + token) + " -d decision=allow " +
                 quoted(origin + "/auth/v1/consent"));
  std::smatch m;
  if (!std::regex_search(head, m, std::regex("[Ll]ocation: ([^\r\n]+)"))) {
    if (failure) *failure = "consent: " + head;
    return "";
  }
  return m[1];
}

}  // namespace tl_test_account
