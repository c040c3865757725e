// The readers of the browser's return, apart from the sockets: the loopback request and its target,
// and the deep link.
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "common/form.hpp"
#include "src/auth/account.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::auth {

namespace {

constexpr const char* kNoCallbackData = "로그인 정보를 받지 못했습니다. 다시 로그인해주세요.";
constexpr const char* kBadLink = "올바르지 않은 로그인 복귀 링크입니다.";

using tl::form::Pairs;

std::optional<LoginCallback> code_and_state(const Pairs& pairs) {
  const std::string *code = nullptr, *state = nullptr;
  int codes = 0, states = 0;
  for (const auto& [k, v] : pairs) {
    if (k == "code") ++codes, code = &v;
    if (k == "state") ++states, state = &v;
  }
  if (codes != 1 || states != 1) return std::nullopt;
  LoginCallback cb{*code, *state};
  if (!well_formed(cb)) return std::nullopt;
  return cb;
}

bool control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

std::string reported(const std::string& value) {
  auto text = files::utf8::lossy(value);
  std::string kept;
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < 120) {
    std::size_t at = i;
    char32_t c = files::utf8::next(text, i);
    if (control(c)) continue;
    kept.append(text, at, i - at);
    ++count;
  }
  return "로그인하지 못했습니다: " + kept;
}

bool dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool dot_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  for (auto d : {"..", ".%2e", ".%2E", "%2e.", "%2E.", "%2e%2e", "%2E%2E", "%2e%2E", "%2E%2e"})
    if (s == d) return true;
  return false;
}

// A path as a URL parser of the web's rules reads it: "." and ".." segments (also written with
// "%2e") resolved, and for http a backslash read as a slash. `path` begins with its separator.
std::string resolved_path(std::string_view path, bool backslash_is_slash) {
  auto separator = [&](char c) { return c == '/' || (backslash_is_slash && c == '\\'); };
  std::vector<std::string_view> out;
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !separator(path[end])) ++end;
    auto segment = path.substr(at, end - at);
    bool last = end == path.size();
    if (dot_dot(segment)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (dot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    at = end + 1;
  }
  std::string joined;
  for (auto s : out) joined.append("/").append(s);
  return joined.empty() ? "/" : joined;
}

bool same_ascii_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

bool well_formed(const LoginCallback& c) {
  auto ok = [](const std::string& s, std::size_t lo) {
    if (s.size() < lo || s.size() > 128) return false;
    for (unsigned char ch : s)
      if (!(std::isalnum(ch) || ch == '-' || ch == '_')) return false;
    return true;
  };
  return ok(c.code, 16) && ok(c.state, 22);
}

std::variant<LoginCallback, std::string, NotACallback> parse_callback_request(const std::string& request) {
  auto line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto sp = line.find(' ');
  if (sp == std::string::npos || line.substr(0, sp) != "GET") return NotACallback{};
  auto rest = line.substr(sp + 1);
  auto target = rest.substr(0, rest.find(' '));
  // Read as "http://127.0.0.1" followed by the target: tabs dropped, controls and spaces at the end
  // dropped, the path with its dot segments resolved.
  std::erase(target, '\t');
  while (!target.empty() && static_cast<unsigned char>(target.back()) <= 0x20) target.pop_back();
  if (!target.starts_with("/") && !target.starts_with("\\")) return NotACallback{};
  auto frag = target.find('#');
  if (frag != std::string::npos) target.resize(frag);
  auto q = target.find('?');
  if (resolved_path(std::string_view(target).substr(0, q), true) != "/auth/callback") return NotACallback{};
  auto pairs = q == std::string::npos ? Pairs{} : tl::form::pairs(target.substr(q + 1));
  for (const auto& [k, v] : pairs)
    if (k == "error_description") return reported(v);
  for (const auto& [k, v] : pairs)
    if (k == "error") return reported(v);
  if (auto cb = code_and_state(pairs)) return *cb;
  return std::string(kNoCallbackData);
}

std::expected<LoginCallback, std::string> parse_callback_url(const std::string& url) {
  auto refuse = [] { return std::unexpected(std::string(kBadLink)); };
  if (url.size() > 1024) return refuse();
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f || c == '\\') return refuse();
  if (files::utf8::valid(url)) {
    std::size_t i = 0;
    while (i < url.size())
      if (control(files::utf8::next(url, i))) return refuse();
  }
  // Exactly the scheme (in any case, as a URL parser of the web's rules reads it), the host "auth" (no
  // user, password or port; an empty port is none) and the path "/callback" once its dot segments are
  // resolved, then the query; a fragment is refused. Spaces at both ends are not part of the URL.
  std::string_view text(url);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  constexpr std::string_view kScheme = "com.dunmere.ostrel://";
  if (!same_ascii_letters(text.substr(0, kScheme.size()), kScheme)) return refuse();
  text.remove_prefix(kScheme.size());
  if (text.find('#') != std::string_view::npos) return refuse();
  const auto q = text.find('?');
  const auto head = text.substr(0, q);
  const auto slash = head.find('/');
  const auto authority = head.substr(0, slash);
  if (authority != "auth" && authority != "auth:") return refuse();
  if (slash == std::string_view::npos || resolved_path(head.substr(slash), false) != "/callback") return refuse();
  auto pairs = q == std::string_view::npos ? Pairs{} : tl::form::pairs(text.substr(q + 1));
  if (pairs.size() != 2) return refuse();
  auto cb = code_and_state(pairs);
  if (!cb) return refuse();
  return *cb;
}

std::string read_callback_request(const std::function<long(char*, std::size_t)>& receive) {
  constexpr std::size_t kBuffer = 8192;
  std::string got;
  char chunk[kBuffer];
  while (got.size() < kBuffer) {
    const long n = receive(chunk, kBuffer - got.size());
    if (n <= 0) break;  // closed, failed or the read time-out: what came is parsed as it is
    got.append(chunk, static_cast<std::size_t>(n));
    if (got.size() >= 4 && got.find("\r\n\r\n") != std::string::npos) break;
  }
  return got;
}

}  // namespace app_lib::auth
