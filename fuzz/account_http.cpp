// The local account service's readers over any request: the bytes read by Beast's parser with the
// server's limits, then the service's handling of the query, the form posts with their cookie and form
// token, the token request's JSON and the table's filters. The service runs on a fresh database in a
// temporary folder, with one account signed in through the browser pages at start, so requests can
// carry a valid key and token.
//
// Input: a flags byte (bit 0: the publishable key as `apikey`, bit 1: the account's token as
// `authorization`, both replacing what the request gives), then the request's bytes.
#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "account/http_request.hpp"
#include "account/service.hpp"
#include "account/tokens.hpp"
#include "common/form.hpp"
#include "common/json.hpp"
#include "fuzz/input.hpp"

namespace {

namespace http = boost::beast::http;
using tl_account::Request;
using tl_account::Response;

const std::string* header(const Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return &v;
  return nullptr;
}

// The text between `after` and the next `until`; empty when absent.
std::string between(const std::string& s, std::string_view after, char until) {
  auto at = s.find(after);
  if (at == std::string::npos) return {};
  at += after.size();
  return s.substr(at, s.find(until, at) - at);
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<tl_account::Service> service;
  std::string bearer;

  Fixture() {
    char tmpl[] = "/tmp/tl_fuzz_account_XXXXXX";
    if (!::mkdtemp(tmpl)) tl_fuzz::fail("account: no temporary folder");
    dir = tmpl;
    tl_account::Options o;
    o.data_dir = dir.string();
    // The start's sign-in, then no new account and at most one password hash a minute for its name.
    o.posts_per_name_per_minute = 1;
    o.accounts_per_window = 1;
    auto s = tl_account::Service::open(o);
    if (!s) tl_fuzz::fail("account: " + s.error());
    service = std::move(*s);

    const std::string redirect = "http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Fcallback";
    const auto verifier = tl_account::random_token();
    const auto challenge = tl_account::s256(verifier);
    auto page = service->handle({"GET", "/auth/v1/authorize?provider=google&redirect_to=" + redirect +
                                            "&code_challenge=" + challenge + "&code_challenge_method=S256", {}, {}});
    const auto* cookie = header(page, "Set-Cookie");
    if (page.status != 200 || !cookie) tl_fuzz::fail("account: no sign-in page");
    const auto form = between(*cookie, "tl_form=", ';');
    const std::vector<std::pair<std::string, std::string>> headers = {{"cookie", "tl_form=" + form}};
    auto consent = service->handle({"POST", "/auth/v1/authorize", headers,
                                    "redirect_to=" + redirect + "&code_challenge=" + challenge + "&form_token=" +
                                        form + "&name=fuzz&password=fuzzing-password"});
    const auto ticket = between(consent.body, "name=\"ticket\" value=\"", '"');
    if (consent.status != 200 || ticket.empty()) tl_fuzz::fail("account: no consent page");
    auto back = service->handle(
        {"POST", "/auth/v1/consent", headers, "ticket=" + ticket + "&form_token=" + form + "&decision=allow"});
    const auto* location = header(back, "Location");
    if (back.status != 303 || !location) tl_fuzz::fail("account: no redirect with a code");
    const auto code = between(*location, "code=", '&');
    auto token = service->handle({"POST", "/auth/v1/token?grant_type=pkce", {{"apikey", service->publishable_key()}},
                                  "{\"auth_code\":\"" + code + "\",\"code_verifier\":\"" + verifier + "\"}"});
    auto doc = tl::json::parse(token.body);
    const auto* access = doc ? doc->find("access_token") : nullptr;
    if (token.status != 200 || !access || !access->as_string()) tl_fuzz::fail("account: no access token");
    bearer = "Bearer " + *access->as_string();
  }
  ~Fixture() {
    service.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void replace_header(Request& r, const std::string& name, const std::string& value) {
  std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
  r.headers.emplace_back(name, value);
}

// Every pair read from a form reads back the same from its encoded form.
void check_form(std::string_view text) {
  for (const auto& [k, v] : tl::form::pairs(text)) {
    auto again = tl::form::pairs(tl::form::encode(k) + "=" + tl::form::encode(v));
    if (again.size() != 1 || again[0].first != k || again[0].second != v)
      tl_fuzz::fail("account: an encoded form pair reads back otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& f = fixture();
  tl_fuzz::Input in(data, size);
  const auto flags = in.byte();
  auto bytes = in.rest_text();

  tl_account::RequestParser parser;
  tl_account::set_limits(parser);
  parser.eager(true);  // as a whole-message read sets it
  boost::beast::error_code ec;
  // Each round takes bytes or ends, so any input ends.
  while (!parser.is_done()) {
    auto used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    if (ec == http::error::need_more) ec = {};
    if (!ec && used == 0) {
      // Nothing at all is the peer closing (the server's end_of_stream), not a request.
      if (!parser.got_some()) return 0;
      parser.put_eof(ec);
      if (!ec && !parser.is_done()) return 0;
    }
    if (ec) {
      auto status = tl_account::refusal_status(ec);
      if (status != 400 && status != 413 && status != 431) tl_fuzz::fail("account: refusal status");
      return 0;
    }
  }
  Request r = tl_account::to_request(parser.get());
  if (flags & 1) replace_header(r, "apikey", f.service->publishable_key());
  if (flags & 2) replace_header(r, "authorization", f.bearer);
  check_form(r.body);
  // The server's Host and Origin rule: a request it lets through names the service's own address.
  static const auto names = tl_account::host_names("127.0.0.1", 5000);
  if (!tl_account::refuse_foreign_host(r, names)) {
    const auto* host = r.header("host");
    std::string h = host ? *host : "";
    for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::find(names.begin(), names.end(), h) == names.end()) tl_fuzz::fail("account: a foreign Host passed");
  }
  if (auto q = r.target.find('?'); q != std::string::npos) check_form(std::string_view(r.target).substr(q + 1));

  auto resp = f.service->handle(r);
  if (resp.status < 100 || resp.status > 599) tl_fuzz::fail("account: status out of range");
  const auto* type = header(resp, "Content-Type");
  if (type && *type == "application/json" && !tl::json::parse(resp.body))
    tl_fuzz::fail("account: a JSON answer does not parse");
  return 0;
}
