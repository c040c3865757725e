// Browser sign-in end to end against a fake account service on loopback: the authorize address, the
// one-shot callback listener, the code exchange and its failures, the session check and logout.
#include <sodium.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../test_app.hpp"
#include "fake_service.hpp"
#include "common/form.hpp"
#include "shell/opener.hpp"
#include "src/auth/account.hpp"
#include "tests/shell/loopback_client.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace auth = app_lib::auth;

namespace {

using app_test::Answer;
using app_test::FakeService;

const std::string kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string jwt(std::uint64_t exp) {
  std::string claims = "{\"exp\":" + std::to_string(exp) + "}";
  return "eyJhbGciOiJIUzI1NiJ9." +
         auth::base64url(reinterpret_cast<const unsigned char*>(claims.data()), claims.size()) + ".sig";
}

std::string tokens(const std::string& token) {
  return "{\"access_token\":\"" + token + "\",\"token_type\":\"Bearer\",\"user\":{\"id\":\"" + kUser + "\"}}";
}

// Sends one request to 127.0.0.1:port and reads the whole answer.
std::string http_get(int port, const std::string& target) {
  loopback_client::Socket c(port);
  if (!c.ok()) return "";
  c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  c.closed_within(10s);
  return c.received();
}

// The browser is handed a page of the user's own (0600 in a 0700 folder) that sends it on to the
// authorize address; the address itself is in no command line.
std::string authorize_address(const std::string& page_path) {
  struct stat st {}, dir {};
  EXPECT_EQ(::lstat(page_path.c_str(), &st), 0) << page_path;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(::lstat(fs::path(page_path).parent_path().c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  std::ifstream f(page_path);
  std::string page((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto at = page.find("content=\"0;url=");
  if (at == std::string::npos) return "";
  at += 15;
  auto url = page.substr(at, page.find('"', at) - at);
  for (std::size_t i; (i = url.find("&amp;")) != std::string::npos;) url.replace(i, 5, "&");
  return url;
}

struct Account : app_test::TestApp {
  FakeService service;
  std::shared_ptr<tl::shell::RecordingOpener> opener = std::make_shared<tl::shell::RecordingOpener>();
  std::mutex mutex;
  std::vector<std::string> events;
  int port = 0;
  std::string state;

  explicit Account(const std::string& name) : TestApp(name) {
    auth::set_account_endpoint_for_tests(
        auth::AccountEndpoint{"http://127.0.0.1:" + std::to_string(service.port), "test-key", 400ms, true});
    app->state<tl::shell::Opener>()->set_backend(opener);
    app->events().listen("ostrel-auth", [this](const std::string& p) {
      std::lock_guard l(mutex);
      events.push_back(p);
    });
    call("auth_status");
  }
  ~Account() { auth::set_account_endpoint_for_tests(std::nullopt); }

  // Starts a sign-in and reads the listener's port and the state from the recorded address.
  std::string start() {
    auto r = call("open_login_page", "{\"remember\":true}");
    EXPECT_EQ(r.text, "null");
    auto url = authorize_address(opener->entries().back().target);
    auto at = url.find("redirect_to=") + 12;
    auto redirect = tl::form::decode(url.substr(at, url.find('&', at) - at));
    auto p = redirect.find("127.0.0.1:") + 10;
    port = std::stoi(redirect.substr(p));
    state = redirect.substr(redirect.find("state=") + 6);
    return url;
  }
  // The first status published after `from` events that satisfies `pred`.
  std::string wait_for(std::size_t from, const std::function<bool(const std::string&)>& pred) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard l(mutex);
        for (std::size_t k = from; k < events.size(); ++k)
          if (pred(events[k])) return events[k];
      }
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }
  std::size_t event_count() {
    std::lock_guard l(mutex);
    return events.size();
  }
  fs::path sign_in_file() { return dir / "data" / "com.dunmere.ostrel" / "sign-in.bin"; }
};

bool settled(const std::string& e) { return e.find("\"exchanging\":false") != std::string::npos &&
                                            e.find("\"pending\":false") != std::string::npos; }

}  // namespace

TEST(Account, SignsInThroughTheBrowserAndLogsOut) {
  Account t("account-flow");
  std::string token = jwt(auth::unix_now() + 3600);
  t.service.handler = [&](const std::string& line) -> Answer {
    if (line.starts_with("POST /auth/v1/token?grant_type=pkce ")) return {200, tokens(token)};
    if (line.starts_with("GET /auth/v1/user ")) return {200, "{\"id\":\"" + kUser + "\"}"};
    if (line.starts_with("POST /auth/v1/logout?scope=local ")) return {204, ""};
    return {404, ""};
  };
  auto url = t.start();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(t.service.port) +
                              "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A"))
      << url;
  EXPECT_NE(url.find("&code_challenge_method=s256&prompt=select_account"), std::string::npos) << url;
  EXPECT_EQ(t.state.size(), 43u);
  {
    auto g = t.app->state<auth::AuthState>()->lock();
    ASSERT_TRUE(g->pending);
    unsigned char digest[32];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(g->pending->verifier.data()), 43);
    EXPECT_NE(url.find("&code_challenge=" + auth::base64url(digest, 32) + "&"), std::string::npos);
  }

  // Not a callback: 404, and the listener stays.
  EXPECT_TRUE(http_get(t.port, "/favicon.ico").starts_with("HTTP/1.1 404 Not Found\r\n"));
  // Another state is refused and the listener stays for the right one.
  auto wrong = http_get(t.port, "/auth/callback?code=abcdefghijklmnop&state=" + std::string(43, 'x'));
  EXPECT_NE(wrong.find("<h1>로그인하지 못했습니다</h1>"), std::string::npos) << wrong;
  {
    auto g = t.app->state<auth::AuthState>()->lock();
    EXPECT_TRUE(g->pending);
    EXPECT_FALSE(g->device);
  }
  auto from = t.event_count();
  auto page = http_get(t.port, "/auth/callback?code=abcdefghijklmnop&state=" + t.state);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")) << page;
  EXPECT_NE(page.find("Tessaloom로 돌아가세요"), std::string::npos) << page;
  auto signed_in = t.wait_for(from, [](const std::string& e) { return e.find("\"authenticated\":true") != std::string::npos; });
  EXPECT_NE(signed_in.find("\"user_id\":\"" + kUser + "\""), std::string::npos) << signed_in;
  EXPECT_NE(signed_in.find("\"error\":null"), std::string::npos) << signed_in;
  EXPECT_TRUE(fs::exists(t.sign_in_file()));
  // The listener is gone after its one callback.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(http_get(t.port, "/auth/callback?code=abcdefghijklmnop&state=" + t.state), "");
  {
    std::lock_guard l(t.service.mutex);
    bool token_body = false;
    for (const auto& req : t.service.seen)
      if (req.find("apikey: test-key\r\n") != std::string::npos && req.starts_with("POST /auth/v1/token"))
        token_body = true;
    EXPECT_TRUE(token_body);
  }

  EXPECT_NE(t.call("verify_session").text.find("\"authenticated\":true"), std::string::npos);
  EXPECT_EQ(t.call("logout").text, "\"앱에서 로그아웃했습니다.\"");
  EXPECT_FALSE(fs::exists(t.sign_in_file()));
  EXPECT_EQ(t.call("logout").text, "\"앱에서 로그아웃되었습니다.\"");
}

// A start while a code is exchanged changes nothing and publishes nothing; a browser that does not
// open drops the attempt without a status; cancel always raises the generation and clears the error.
TEST(Account, StartAndCancelAroundTheAttempt) {
  Account t("account-start");
  auto state = t.app->state<auth::AuthState>();
  auto generation = [&] { return state->lock()->generation; };
  const auto first = generation();
  t.start();
  std::string s1, v1;
  {
    auto g = state->lock();
    s1 = g->pending->state;
    v1 = g->pending->verifier;
    EXPECT_EQ(g->generation, first + 1);
  }
  EXPECT_EQ(t.call("open_login_page", R"({"remember":false})").text, "null");
  {
    auto g = state->lock();
    EXPECT_NE(g->pending->state, s1);
    EXPECT_NE(g->pending->verifier, v1);
    EXPECT_FALSE(g->pending->remember);
    EXPECT_EQ(g->generation, first + 2);
  }
  EXPECT_EQ(t.call("open_login_page", R"({"remember":null})").text, "null");
  EXPECT_TRUE(state->lock()->pending->remember);

  state->lock()->exchanging = true;
  auto before = t.event_count();
  const auto at = generation();
  EXPECT_EQ(t.call("open_login_page", "{}").text, "로그인을 확인하고 있습니다. 잠시 기다려주세요.");
  EXPECT_EQ(generation(), at);
  EXPECT_EQ(t.event_count(), before);

  state->lock()->error = "earlier";
  EXPECT_EQ(t.call("cancel_login").text, "null");
  {
    auto g = state->lock();
    EXPECT_FALSE(g->exchanging);
    EXPECT_FALSE(g->pending);
    EXPECT_FALSE(g->error);
    EXPECT_EQ(g->generation, at + 1);
  }
  EXPECT_GT(t.event_count(), before);
  EXPECT_EQ(t.call("cancel_login").text, "null");  // nothing pending: still raised
  EXPECT_EQ(generation(), at + 2);

  t.opener->fail_with("no browser");
  state->lock()->error = "earlier";
  before = t.event_count();
  EXPECT_EQ(t.call("open_login_page", "{}").text, "로그인 브라우저를 열지 못했습니다. 다시 시도해주세요.");
  {
    auto g = state->lock();
    EXPECT_FALSE(g->pending);
    EXPECT_FALSE(g->error);
    EXPECT_EQ(g->generation, at + 3);
  }
  EXPECT_EQ(t.event_count(), before);
}

// Browsers open spare connections that send nothing; the real callback must not wait behind their
// five-second read limits.
TEST(Account, SilentConnectionsDoNotDelayTheCallback) {
  Account t("account-silent");
  std::string token = jwt(auth::unix_now() + 3600);
  t.service.handler = [&](const std::string& line) -> Answer {
    if (line.starts_with("POST /auth/v1/token?grant_type=pkce ")) return {200, tokens(token)};
    if (line.starts_with("GET /auth/v1/user ")) return {200, "{\"id\":\"" + kUser + "\"}"};
    return {404, ""};
  };
  t.start();
  std::vector<loopback_client::Socket> silent;
  for (int i = 0; i < 6; ++i) {
    silent.emplace_back(t.port);
    ASSERT_TRUE(silent.back().ok());
  }
  // Let the listener take all six before the browser's request comes.
  std::this_thread::sleep_for(200ms);
  auto before = std::chrono::steady_clock::now();
  auto page = http_get(t.port, "/auth/callback?code=abcdefghijklmnop&state=" + t.state);
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_NE(page.find("Tessaloom로 돌아가세요"), std::string::npos) << page;
  // Far below the five seconds one silent connection could hold a listener that reads in turn.
  EXPECT_LT(took, 3s);
  auto from = std::size_t{0};
  EXPECT_NE(t.wait_for(from, [](const std::string& e) { return e.find("\"authenticated\":true") != std::string::npos; }),
            "");
  // The silent ones are closed by their read limit with the 404 answer.
  const auto first = silent[0].read_until(8s, [](const std::string& got) { return !got.empty(); });
  EXPECT_TRUE(first.starts_with("HTTP/1.1 404 Not Found\r\n")) << first;
}

// A request is read into one buffer of 8192 bytes, until an empty line, the end of the connection or
// the read time-out, and then only its first line counts: a longer head is cut and parsed as it is, a
// head that stops after its request line is parsed after the time-out.
TEST(Account, RequestsAreReadIntoOneBuffer) {
  Account t("account-parser");
  t.service.handler = [](const std::string&) { return Answer{500, ""}; };
  auto raw = [&](const std::string& bytes, const std::string& rest = "") {
    loopback_client::Socket c(t.port);
    EXPECT_TRUE(c.ok());
    c.send(bytes);
    if (!rest.empty()) {
      std::this_thread::sleep_for(100ms);
      c.send(rest);
    }
    c.closed_within(10s);  // a head without its empty line ends at the listener's 5-second time-out
    return c.received();
  };
  t.start();
  // Not HTTP, and a POST: the 404 answer, and the listener stays.
  for (const auto& bytes : std::vector<std::string>{
           "HELLO\r\n\r\n",
           "POST /auth/callback?code=abcdefghijklmnop&state=" + t.state + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"})
    EXPECT_TRUE(raw(bytes).starts_with("HTTP/1.1 404 Not Found\r\n")) << bytes.substr(0, 40);
  // Each of these is the callback; each one ends its listener, so each gets a sign-in of its own.
  struct Row {
    std::string name;
    std::function<std::string(const std::string& line)> send;
  } rows[] = {
      {"split across reads",
       [&](const std::string& line) { return raw(line.substr(0, 30), line.substr(30) + "Host: 127.0.0.1\r\n\r\n"); }},
      {"head longer than the buffer",
       [&](const std::string& line) { return raw(line + "X: " + std::string(9000, 'a') + "\r\n\r\n"); }},
      {"a header line that is not one", [&](const std::string& line) { return raw(line + "no colon\r\n\r\n"); }},
      {"the head stops after its first line", [&](const std::string& line) { return raw(line); }},
  };
  for (const auto& row : rows) {
    t.start();
    const auto from = t.event_count();
    auto page = row.send("GET /auth/callback?code=abcdefghijklmnop&state=" + t.state + " HTTP/1.1\r\n");
    EXPECT_NE(page.find("Tessaloom로 돌아가세요"), std::string::npos) << row.name << ": " << page;
    // The exchange ends refused (the fake answers 500) before the next sign-in starts.
    EXPECT_NE(t.wait_for(from, [](const std::string& e) { return settled(e) && e.find("(500)") != std::string::npos; }), "")
        << row.name;
  }
}

TEST(Account, FailedExchangesLeaveTheUserSignedOut) {
  Account t("account-fail");
  struct Case {
    Answer token;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{500, "{}"}, "로그인 코드 교환이 거절되었습니다 (500). 앱에서 다시 로그인해주세요."},
           {{302, ""}, "로그인 코드 교환이 거절되었습니다 (302). 앱에서 다시 로그인해주세요."},
           {{200, "{\"access_token\":"}, "로그인 응답을 읽을 수 없습니다."},
           {{200, "{\"access_token\":\"a.b.c\",\"token_type\":\"mac\",\"user\":{\"id\":\"" + kUser + "\"}}"},
            "지원하지 않는 로그인 응답입니다."},
           // A token that would break its header line.
           {{200, tokens("a.b\\r\\nX-Injected: 1.c")}, "로그인 응답을 읽을 수 없습니다."},
           // Past a mebibyte the answer is not read on, however well-formed.
           {{200, tokens(jwt(auth::unix_now() + 3600)) + std::string(1 << 21, ' ')}, "로그인 응답을 읽을 수 없습니다."},
           // Last: the service is still asleep after the client gave up.
           {{200, "", 900ms}, "서버에 연결하지 못했습니다. 네트워크 확인 후 다시 로그인해주세요."},
       }) {
    t.service.handler = [&](const std::string&) { return c.token; };
    t.start();
    auto from = t.event_count();
    http_get(t.port, "/auth/callback?code=abcdefghijklmnop&state=" + t.state);
    auto e = t.wait_for(from, [](const std::string& e) { return settled(e) && e.find("\"error\":\"") != std::string::npos; });
    EXPECT_NE(e.find("\"error\":\"" + c.error + "\""), std::string::npos) << e;
    EXPECT_NE(e.find("\"signed_in\":false"), std::string::npos) << e;
    EXPECT_FALSE(fs::exists(t.sign_in_file()));
  }
}

TEST(Account, SessionCheckAndLogoutAnswers) {
  Account t("account-verify");
  auto hold = [&](std::uint64_t left) {
    auto g = t.app->state<auth::AuthState>()->lock();
    auto now = auth::unix_now();
    g->device = auth::Device{kUser, now, now + auth::kKeepSeconds, false, std::nullopt};
    g->session = auth::Session{"tok", kUser, now + left};
  };
  // No session: no request, the status.
  EXPECT_NE(t.call("verify_session").text.find("\"authenticated\":false"), std::string::npos);
  t.service.handler = [](const std::string&) { return Answer{500, ""}; };
  hold(3600);
  auto r = t.call("verify_session");
  EXPECT_EQ(r.text, "계정 확인 서버에 연결할 수 없습니다.");
  // No answer within the limit; an answer too large to read.
  t.service.handler = [](const std::string&) { return Answer{200, "", 900ms}; };
  EXPECT_EQ(t.call("verify_session").text, "네트워크 연결을 확인해주세요.");
  std::this_thread::sleep_for(600ms);  // the fake wakes and is free again
  t.service.handler = [](const std::string&) { return Answer{200, "{\"id\":\"" + kUser + "\"}" + std::string(1 << 21, ' ')}; };
  EXPECT_EQ(t.call("verify_session").text, "계정 응답을 읽을 수 없습니다.");
  t.service.handler = [](const std::string&) { return Answer{200, "{\"id\":\"other\"}"}; };
  hold(100);  // close to its end: only the session goes
  r = t.call("verify_session");
  EXPECT_NE(r.text.find("\"authenticated\":false"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("\"signed_in\":true"), std::string::npos) << r.text;
  t.service.handler = [](const std::string&) { return Answer{401, ""}; };
  hold(3600);
  r = t.call("verify_session");
  EXPECT_NE(r.text.find("\"signed_in\":false"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("로그인이 해제되었습니다. 다시 로그인해주세요."), std::string::npos) << r.text;
  // Logout when the service fails still signs out.
  t.service.handler = [](const std::string&) { return Answer{500, ""}; };
  hold(3600);
  EXPECT_EQ(t.call("logout").text,
            "\"앱에서 로그아웃했습니다. 서버에 닿지 못해 온라인 연결은 한 시간 안에 저절로 끝납니다.\"");
  EXPECT_NE(t.call("auth_status").text.find("\"signed_in\":false"), std::string::npos);
}

TEST(Account, CallbackParsing) {
  using auth::parse_callback_request;
  auto text = [](const std::string& req) {
    auto r = parse_callback_request(req);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string();
  };
  EXPECT_TRUE(std::holds_alternative<auth::NotACallback>(parse_callback_request("POST /auth/callback HTTP/1.1\r\n")));
  EXPECT_EQ(text("GET /auth/callback?error=a&error_description=b%0Ac HTTP/1.1\r\n"), "로그인하지 못했습니다: bc");
  EXPECT_EQ(text("GET /auth/callback?error_description=" + std::string(300, 'x') + " HTTP/1.1\r\n"),
            "로그인하지 못했습니다: " + std::string(120, 'x'));
  const std::string no = "로그인 정보를 받지 못했습니다. 다시 로그인해주세요.";
  EXPECT_EQ(text("GET /auth/callback?code=abcdefghijklmno&state=" + std::string(43, 's') + " HTTP/1.1"), no);
  EXPECT_EQ(text("GET /auth/callback?code=abcdefghijklmnop&state=" + std::string(129, 's') + " HTTP/1.1"), no);
  EXPECT_EQ(text("GET /auth/callback?code=abcdefghijklmnop&code=abcdefghijklmnop&state=" + std::string(43, 's') +
                 " HTTP/1.1"),
            no);
  auto ok = parse_callback_request("GET /auth/callback?code=abc%2Ddefghijklmnop&state=" + std::string(43, 's') +
                                   "&x=1 HTTP/1.1\r\n");
  ASSERT_TRUE(std::holds_alternative<auth::LoginCallback>(ok));
  EXPECT_EQ(std::get<auth::LoginCallback>(ok).code, "abc-defghijklmnop");
  // The target is read as a URL on http://127.0.0.1: dot segments resolve, a backslash is a slash, a
  // tab is dropped; the path must then be exactly /auth/callback.
  const std::string query = "?code=abcdefghijklmnop&state=" + std::string(43, 's');
  struct Target {
    std::string path;
    bool callback;
  } targets[] = {
      {"/auth/./callback", true},   {"/auth/x/../callback", true}, {"/auth/%2e/callback", true},
      {"/auth\\callback", true},    {"/auth/cal\tlback", true},    {"/auth/callback/", false},
      {"/auth/%63allback", false},  {"/AUTH/callback", false},     {"//x/auth/callback", false},
      {"/auth/callback/..", false},
  };
  for (const auto& t : targets)
    EXPECT_EQ(std::holds_alternative<auth::LoginCallback>(parse_callback_request("GET " + t.path + query + " HTTP/1.1\r\n")),
              t.callback)
        << t.path;

  const std::string pairs = "code=abcdefghijklmnop&state=" + std::string(43, 's');
  EXPECT_TRUE(auth::parse_callback_url("com.dunmere.ostrel://auth/callback?" + pairs));
  for (const auto& bad : {"com.dunmere.ostrel://auth/callback?" + pairs + "&x=1",
                          "com.dunmere.ostrel://auth/callback?" + pairs + "#f",
                          "com.dunmere.ostrel://auth:1/callback?" + pairs, "com.dunmere.ostrel://u@auth/callback?" + pairs,
                          "com.dunmere.ostrel://auth/callback?" + pairs + std::string(1024, 'x')})
    EXPECT_EQ(auth::parse_callback_url(bad).error(), "올바르지 않은 로그인 복귀 링크입니다.") << bad;
  // Read as a URL: the scheme in any case, an empty port as none, dot segments resolved, spaces at the
  // ends dropped; the host keeps its case.
  for (const auto& good : {"COM.Dunmere.Ostrel://auth/callback?" + pairs, "com.dunmere.ostrel://auth:/callback?" + pairs,
                           "com.dunmere.ostrel://auth/x/../callback?" + pairs, "com.dunmere.ostrel://auth/./callback?" + pairs,
                           " com.dunmere.ostrel://auth/callback?" + pairs + " "})
    EXPECT_TRUE(auth::parse_callback_url(good)) << good;
  for (const auto& bad : {"com.dunmere.ostrel://AUTH/callback?" + pairs, "com.dunmere.ostrel://auth/callback/?" + pairs,
                          "com.dunmere.ostrel://auth:0/callback?" + pairs, "com.dunmere.ostrel:///auth/callback?" + pairs,
                          "com.dunmere.ostrel:auth/callback?" + pairs, "com.dunmere.ostrel://auth?" + pairs})
    EXPECT_FALSE(auth::parse_callback_url(bad)) << bad;
}

// The browser's page after the loopback return, byte for byte.
TEST(Account, CallbackPageIsExact) {
  const std::string head =
      "<!doctype html><html lang=\"ko\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\"><title>Tessaloom</title><style>body{margin:0;min-height:100vh;display:grid;place-items:center;"
      "background:#141317;color:#f4f3f6;font-family:'Malgun Gothic',system-ui,sans-serif}main{text-align:center;"
      "padding:24px}h1{margin:0 0 10px;font-size:22px}p{margin:0;color:#b9b7bf}</style></head><body><main>";
  struct Row {
    bool success;
    std::string heading, message;
  } rows[] = {
      {true, "Tessaloom로 돌아가세요", "로그인은 앱에서 마무리됩니다. 이 창은 닫아도 됩니다."},
      {false, "로그인하지 못했습니다", "Tessaloom에서 다시 로그인해 주세요."},
  };
  for (const auto& r : rows) {
    const std::string body = head + "<h1>" + r.heading + "</h1><p>" + r.message + "</p></main></body></html>";
    EXPECT_EQ(auth::callback_page(r.success),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body)
        << r.success;
  }
}

// Every callback, refused ones too, ends with the window "main" brought forward.
TEST(Account, EveryCallbackBringsTheWindowForward) {
  app_test::TestApp t("account-front");
  t.call("auth_status");  // the loop has started: the windows exist
  ASSERT_TRUE(t.app->windows().minimize("main"));
  auth::exchange_code(t.app, std::string("올바르지 않은 로그인 복귀 링크입니다."));
  const auto w = t.app->windows().get("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_NE(t.call("auth_status").text.find("\"error\":\"올바르지 않은 로그인 복귀 링크입니다.\""), std::string::npos);
}

// The returned state is judged by length, then by every byte at once.
TEST(Account, StateComparison) {
  const std::string s(43, 's');
  struct Case {
    std::string returned;
    bool same;
  } cases[] = {
      {s, true},
      {"t" + s.substr(1), false},
      {s.substr(0, 42) + "t", false},
      {s.substr(0, 42), false},
      {s + "s", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::same_state(c.returned, s), c.same) << c.returned;
  EXPECT_TRUE(auth::same_state("", ""));
  // take_pending_login goes by it: a state one byte off keeps the attempt for the right one.
  auth::AuthFields f;
  f.pending = auth::PendingLogin{s, std::string(43, 'v'), std::chrono::steady_clock::now(), true};
  EXPECT_EQ(auth::take_pending_login(f, s.substr(0, 42) + "t").error(),
            "로그인 요청이 일치하지 않습니다. 앱에서 연 로그인 창을 이용해주세요.");
  EXPECT_TRUE(f.pending);
  EXPECT_TRUE(auth::take_pending_login(f, s));
  EXPECT_FALSE(f.pending);
  EXPECT_TRUE(f.exchanging);
}

// A proxy named in the environment is for the web: the service on this machine's loopback is reached
// directly, so the proxy never sees the bearer token (nor the code and the verifier).
TEST(Account, ALocalServiceIsReachedPastTheEnvironmentsProxy) {
  Account t("account-proxy");
  FakeService proxy;
  proxy.handler = [](const std::string&) { return Answer{502, ""}; };
  t.service.handler = [](const std::string&) { return Answer{200, "{\"id\":\"" + kUser + "\"}"}; };
  {
    auto g = t.app->state<auth::AuthState>()->lock();
    auto now = auth::unix_now();
    g->device = auth::Device{kUser, now, now + auth::kKeepSeconds, false, std::nullopt};
    g->session = auth::Session{"secret-bearer-token", kUser, now + 3600};
  }
  const std::string at = "http://127.0.0.1:" + std::to_string(proxy.port);
  ::setenv("http_proxy", at.c_str(), 1);
  ::setenv("HTTP_PROXY", at.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto r = t.call("verify_session");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_NE(r.text.find("\"authenticated\":true"), std::string::npos) << r.text;
  std::lock_guard l(proxy.mutex);
  EXPECT_TRUE(proxy.seen.empty()) << proxy.seen.front();
  std::lock_guard s(t.service.mutex);
  ASSERT_EQ(t.service.seen.size(), 1u);
  EXPECT_NE(t.service.seen[0].find("Authorization: Bearer secret-bearer-token\r\n"), std::string::npos);
}
