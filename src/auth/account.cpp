// The account service's requests and the code exchange of a sign-in callback.
#include "src/auth/account.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "common/log.hpp"
#include "shell/app.hpp"
#include "src/auth/socket_owner.hpp"
#include "src/auth/stored.hpp"
#include "src/settings/deployment.hpp"

namespace app_lib::auth {

namespace {

#ifdef TL_TEST_HOOKS
std::mutex g_endpoint_mutex;
std::optional<AccountEndpoint> g_endpoint_override;
#endif

// The service's answers are small; a body past this is not read on and counts as unreadable, so a
// hostile or broken service cannot fill the memory.
constexpr std::size_t kMaxAnswerBytes = 1 << 20;

struct Body {
  std::string text;
  bool too_large = false;
};

// libcurl calls this for each piece of the body. Dividing the room left by n avoids an overflow in
// size * n: with 1,040,000 bytes held, 8,576 are free, so a piece of 16,384 bytes gives 8576 /
// 16384 = 0, size 1 is larger, and the piece is refused whole.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* body = static_cast<Body*>(out);
  if (n != 0 && size > (kMaxAnswerBytes - body->text.size()) / n) {
    body->too_large = true;
    return 0;  // ends the transfer
  }
  body->text.append(data, size * n);
  return size * n;
}

// Null when the key is missing or as_string yields nothing, so callers test one pointer. The text
// stays with the document and is copied before that ends.
const std::string* text_member(const tl::json::Value& v, std::string_view key) {
  auto* m = v.find(key);
  return m ? m->as_string() : nullptr;
}

std::optional<std::string> account_id(const std::string& body) {
  auto doc = tl::json::parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto* id = text_member(*doc, "id");
  if (!id) return std::nullopt;
  return *id;
}

// The token goes into a header line of every later request: a control character there (a line break)
// would add headers of the answer's choosing, so such a token is no readable answer.
bool fits_in_a_header(const std::string& t) {
  // Read as unsigned, or bytes from 0x80 up could count as negative and be refused as control
  // characters.
  for (unsigned char c : t)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Compared without regard to case, so "Bearer" and "bearer" both pass; the length test comes first
// and keeps the index inside the literal.
bool bearer(const std::string& t) {
  if (t.size() != 6) return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(t[i])) != "bearer"[i]) return false;
  return true;
}

// Carries check_peer's reason back to the request; it stays empty when a transfer fails for
// another cause.
struct OwnerCheck {
  std::optional<std::string> refusal;
};

// Runs once the connection stands and before a byte of the request goes out.
int check_peer(void* clientp, char* server_ip, char* local_ip, int server_port, int local_port) {
  auto* check = static_cast<OwnerCheck*>(clientp);
  auto server = socket_address(server_ip, static_cast<std::uint16_t>(server_port));
  auto local = socket_address(local_ip, static_cast<std::uint16_t>(local_port));
  if (!server || !local) {
    check->refusal = kUnknownService;
    return CURL_PREREQFUNC_ABORT;
  }
  // Ownership is asked only for a loopback peer; a remote address goes on without it.
  if (!is_loopback(*server)) return CURL_PREREQFUNC_OK;
  switch (server_owner(*server, *local, ::getuid())) {
    case SocketOwner::Ours:
      return CURL_PREREQFUNC_OK;
    case SocketOwner::Foreign:
      check->refusal = kForeignService;
      return CURL_PREREQFUNC_ABORT;
    case SocketOwner::Unknown:
      break;
  }
  // An owner that cannot be told stops the request just as a foreign one does, only with another
  // text.
  check->refusal = kUnknownService;
  return CURL_PREREQFUNC_ABORT;
}

void bring_main_to_front(tl::shell::App& app) {
  app.windows().unminimize("main");
  app.windows().show("main");
  app.windows().set_focus("main");
}

}  // namespace

AccountEndpoint account_endpoint() {
#ifdef TL_TEST_HOOKS
  std::lock_guard l(g_endpoint_mutex);
  if (g_endpoint_override) return *g_endpoint_override;
#endif
  const auto& d = settings::deployment();
  return {d.account_base_address, d.publishable_key, std::chrono::milliseconds(20000),
          settings::is_loopback_http(d.account_base_address)};
}

#ifdef TL_TEST_HOOKS
void set_account_endpoint_for_tests(std::optional<AccountEndpoint> e) {
  std::lock_guard l(g_endpoint_mutex);
  g_endpoint_override = std::move(e);
}
#endif

std::expected<HttpClient, std::string> auth_http_client() {
  // The static runs curl_global_init once even with several threads here; a failure is kept, so
  // later calls fail too.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return std::unexpected(std::string("로그인 연결을 준비하지 못했습니다."));
  return HttpClient{account_endpoint()};
}

ServiceCheck check_local_service(const AccountEndpoint& e) {
  if (!e.allow_plain_http) return ServiceCheck::NotLocal;
  // http://HOST[:PORT], HOST 127.0.0.1 or localhost (the settings allow no other plain address).
  std::string_view rest(e.base);
  if (!rest.starts_with("http://")) return ServiceCheck::Unknown;
  rest.remove_prefix(7);
  auto colon = rest.rfind(':');
  std::string host(rest.substr(0, colon));
  unsigned port = 80;
  if (colon != std::string_view::npos) {
    port = 0;
    for (char c : rest.substr(colon + 1)) {
      // Testing port before it grows bounds it at 65535 * 10 + 9 = 655359, so a long run of digits
      // cannot wrap; "70000" leaves the loop and is refused below.
      if (c < '0' || c > '9' || port > 65535) return ServiceCheck::Unknown;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return ServiceCheck::Unknown;
  }
  std::vector<std::string> ips;
  if (host == "localhost") ips = {"127.0.0.1", "::1"};
  else ips = {host};
  bool ours = false;
  for (const auto& ip : ips) {
    auto a = socket_address(ip, static_cast<std::uint16_t>(port));
    if (!a) return ServiceCheck::Unknown;
    auto owner = listener_owner(*a, ::getuid());
    if (owner == SocketOwner::Foreign) return ServiceCheck::Foreign;
    ours = ours || owner == SocketOwner::Ours;
  }
  return ours ? ServiceCheck::Ours : ServiceCheck::Unknown;
}

// Sends one request and waits for it. Gives an answer whatever the HTTP status, so callers must
// check it; NoAnswer means that the transfer failed, with a refusal text when check_peer stopped
// it.
std::expected<HttpAnswer, NoAnswer> HttpClient::request(const std::string& method, const std::string& path,
                                                        const std::optional<std::string>& token,
                                                        const std::optional<std::string>& json,
                                                        const std::vector<std::string>& extra_headers) const {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(NoAnswer{});
  OwnerCheck owner;
  std::string url = endpoint.base + path;
  HttpAnswer answer;
  curl_slist* headers = nullptr;
  // libcurl doesn't copy this list, so it is freed only after the transfer.
  headers = curl_slist_append(headers, ("apikey: " + endpoint.key).c_str());
  if (token) headers = curl_slist_append(headers, ("Authorization: Bearer " + *token).c_str());
  if (json) headers = curl_slist_append(headers, "Content-Type: application/json");
  for (const auto& h : extra_headers) headers = curl_slist_append(headers, h.c_str());
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, endpoint.allow_plain_http ? "http,https" : "https");
  // A service on this machine's loopback is reached directly: a proxy named in the environment would be
  // handed the code, the verifier and the tokens in the clear, and the owner check would see the proxy.
  if (endpoint.allow_plain_http) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // A redirect comes back as its 3xx status; following it could carry the headers to another
  // address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint.timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  Body body;
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, check_peer);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &owner);
  if (method == "POST" || method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    if (method == "PATCH") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PATCH");
    // Copied: the body must outlive this block until the transfer ends.
    const std::string empty;
    const std::string& post = json ? *json : empty;
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes; without it the
    // copy would stop at a null byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(post.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, post.c_str());
  }
  auto rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  // An answer whose body was cut at the limit still has its status; its body reads as nothing.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.too_large)) return std::unexpected(NoAnswer{owner.refusal});
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  if (!body.too_large) answer.body = std::move(body.text);
  return answer;
}

std::expected<HttpAnswer, std::string> fetch_account(const HttpClient& c, const std::string& token) {
  auto a = c.request("GET", "/auth/v1/user", token, std::nullopt);
  if (!a)
    return std::unexpected(a.error().refusal.value_or(kAccountNoAnswer));
  return *a;
}

// Reads the exp claim from the middle part of a token. In "aa.bbbb.cc" dot is 2 and end is 7, so
// the claims are the 7 - 2 - 1 = 4 characters from position 3; with no second dot they run to the
// end.
std::expected<std::uint64_t, std::string> token_expiry(const std::string& token) {
  auto fail = [] { return std::unexpected(std::string("로그인 응답을 확인할 수 없습니다. 다시 로그인해주세요.")); };
  auto dot = token.find('.');
  if (dot == std::string::npos) return fail();
  auto end = token.find('.', dot + 1);
  std::string claims = token.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
  std::string bytes(claims.size(), '\0');
  std::size_t n = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), claims.data(), claims.size(),
                        nullptr, &n, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return fail();
  bytes.resize(n);
  auto doc = tl::json::parse(bytes);
  if (!doc || !doc->is_object()) return fail();
  auto* exp = doc->find("exp");
  if (!exp || !exp->is_integer() || !exp->as_u64()) return fail();
  if (*exp->as_u64() <= unix_now()) return fail();
  return *exp->as_u64();
}

bool looks_like_uuid(const std::string& id) {
  if (id.size() != 36) return false;
  for (char c : id)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// sodium_memcmp takes the same time wherever the texts differ, so timing doesn't tell how much of
// a guess was right; it needs equal lengths, hence the size test first.
bool same_state(std::string_view returned, std::string_view pending) {
  if (returned.size() != pending.size()) return false;
  return returned.empty() || sodium_memcmp(returned.data(), pending.data(), pending.size()) == 0;
}

// Turns the pending login into one being exchanged; the caller must hold the state's lock. A
// success uses the pending login up, so the same callback a second time finds none.
std::expected<TakenLogin, std::string> take_pending_login(AuthFields& f, const std::string& state) {
  if (!f.pending) return std::unexpected(std::string("진행 중인 로그인 요청이 없습니다. 앱에서 다시 로그인해주세요."));
  if (std::chrono::steady_clock::now() - f.pending->started > kPendingLifetime) {
    f.pending.reset();
    return std::unexpected(std::string("로그인 요청이 만료되었습니다. 다시 시도해주세요."));
  }
  // On a mismatch the pending login stays, so a stray callback cannot cancel the sign-in the user
  // is still finishing.
  if (!same_state(state, f.pending->state))
    return std::unexpected(std::string("로그인 요청이 일치하지 않습니다. 앱에서 연 로그인 창을 이용해주세요."));
  // The generation is noted so that exchange_code can tell later whether the state moved on.
  TakenLogin t{std::move(*f.pending), f.generation};
  f.pending.reset();
  f.exchanging = true;
  f.error.reset();
  return t;
}

// Finishes a sign-in: takes the pending login under the lock, talks to the service without it,
// then locks again to store the result. The variant holds either the parsed callback or a text
// saying why it was refused. The caller waits through two requests in turn, each bound by the
// endpoint's timeout.
void exchange_code(std::shared_ptr<tl::shell::App> app, std::variant<LoginCallback, std::string> callback) {
  auto state = app->state<AuthState>();
  std::optional<TakenLogin> taken;
  std::string code;
  {
    auto g = state->lock();
    std::optional<std::string> refusal;
    if (auto* text = std::get_if<std::string>(&callback)) {
      refusal = *text;
    } else {
      auto& cb = std::get<LoginCallback>(callback);
      auto t = take_pending_login(*g, cb.state);
      if (t) {
        taken = std::move(*t);
        code = cb.code;
      } else {
        refusal = t.error();
      }
    }
    if (refusal) {
      tl::log::info("ostrel_auth", "callback_rejected");
      // While an earlier callback is being exchanged, its outcome decides the error; a stray one
      // must not write over it.
      if (!g->exchanging) g->error = *refusal;
    } else {
      tl::log::info("ostrel_auth", "callback_validated");
    }
  }
  if (!taken) {
    emit_status(*app);
    bring_main_to_front(*app);
    return;
  }
  emit_status(*app);

  struct Success {
    std::string token, user_id;
    std::uint64_t expires_at;
  };
  auto run = [&]() -> std::expected<Success, std::string> {
    auto client = auth_http_client();
    if (!client) return std::unexpected(client.error());
    // The verifier proves to the service that the code comes back from whoever began the login
    // (PKCE).
    std::string body = tl::json::write(
        tl::json::Value::object({{"auth_code", code}, {"code_verifier", taken->login.verifier}}));
    auto a = client->request("POST", "/auth/v1/token?grant_type=pkce", std::nullopt, body);
    if (!a)
      return std::unexpected(
          a.error().refusal.value_or("서버에 연결하지 못했습니다. 네트워크 확인 후 다시 로그인해주세요."));
    tl::log::info("ostrel_auth", "exchange_status=" + std::to_string(a->status));
    if (a->status < 200 || a->status > 299)
      return std::unexpected("로그인 코드 교환이 거절되었습니다 (" + std::to_string(a->status) +
                             "). 앱에서 다시 로그인해주세요.");
    auto doc = tl::json::parse(a->body);
    // All stay null on unreadable JSON, including the empty body of an answer cut at the limit,
    // and the test below catches it.
    const std::string *token = nullptr, *type = nullptr, *user_id = nullptr;
    if (doc && doc->is_object()) {
      token = text_member(*doc, "access_token");
      type = text_member(*doc, "token_type");
      if (auto* user = doc->find("user"); user && user->is_object()) user_id = text_member(*user, "id");
    }
    if (!token || !type || !user_id || !fits_in_a_header(*token))
      return std::unexpected(std::string("로그인 응답을 읽을 수 없습니다."));
    if (!bearer(*type)) return std::unexpected(std::string("지원하지 않는 로그인 응답입니다."));
    // The token is tried against the account service before it is kept, and both answers must name
    // the same user.
    auto acc = fetch_account(*client, *token);
    if (!acc) return std::unexpected(acc.error());
    if (acc->status < 200 || acc->status > 299)
      return std::unexpected("계정 확인이 거절되었습니다 (" + std::to_string(acc->status) + "). 다시 로그인해주세요.");
    auto id = account_id(acc->body);
    if (!id) return std::unexpected(std::string("계정 응답을 읽을 수 없습니다."));
    if (*id != *user_id || !looks_like_uuid(*id)) return std::unexpected(std::string("계정 정보가 일치하지 않습니다."));
    auto exp = token_expiry(*token);
    if (!exp) return std::unexpected(exp.error());
    return Success{*token, *id, *exp};
  };
  auto outcome = run();
  {
    auto g = state->lock();
    // A generation that changed during the requests makes this outcome stale: it is dropped, and
    // neither the error nor the session is touched.
    if (g->generation == taken->generation) {
      g->exchanging = false;
      if (!outcome) {
        tl::log::info("ostrel_auth", "session_failed");
        g->error = outcome.error();
      } else {
        tl::log::info("ostrel_auth", "session_ready");
        auto now = unix_now();
        std::optional<std::string> nickname;
        // A nickname is kept only for the same user; another account starts without one.
        if (g->device && g->device->user_id == outcome->user_id) nickname = g->device->nickname;
        g->device = Device{outcome->user_id, now, now + kKeepSeconds, taken->login.remember, nickname};
        g->session = Session{outcome->token, outcome->user_id, outcome->expires_at};
        g->error.reset();
        // Saved under the lock, so the state can't change between the update and the save.
        save_sign_in(*g);
      }
    }
  }
  emit_status(*app);
  bring_main_to_front(*app);
}

std::string base64url(const unsigned char* data, std::size_t n) {
  // sodium's length counts the closing null, so 32 bytes get a buffer of 44 and the resize below
  // leaves 43 characters.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace app_lib::auth
