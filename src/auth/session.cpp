// The session check with the account service, and logout.
#include "common/log.hpp"
#include "shell/app.hpp"
#include "src/auth/account.hpp"

namespace app_lib::auth {

namespace {
constexpr std::uint64_t kExpiryMargin = 120;
}

std::expected<AuthStatus, std::string> verify_session(tl::shell::App& app) {
  auto state = app.state<AuthState>();
  std::optional<Session> held;
  std::uint64_t generation = 0;
  {
    auto g = state->lock();
    compute_status(*g);
    held = g->session;
    generation = g->generation;
  }
  if (held) {
    auto client = auth_http_client();
    if (!client) return std::unexpected(client.error());
    auto a = fetch_account(*client, held->access_token);
    // Its own text for no answer; a refusal to talk to a service that is not this user's stays.
    if (!a) return std::unexpected(a.error() == kAccountNoAnswer ? std::string("네트워크 연결을 확인해주세요.") : a.error());
    bool rejected = a->status == 401 || a->status == 403;
    if (!rejected) {
      if (a->status < 200 || a->status > 299) return std::unexpected(std::string("계정 확인 서버에 연결할 수 없습니다."));
      auto doc = tl::json::parse(a->body);
      const std::string* id = nullptr;
      if (doc && doc->is_object())
        if (auto* v = doc->find("id")) id = v->as_string();
      if (!id) return std::unexpected(std::string("계정 응답을 읽을 수 없습니다."));
      rejected = *id != held->user_id;
    }
    if (rejected) {
      auto g = state->lock();
      if (g->generation == generation) {
        if (held->expires_at > unix_now() + kExpiryMargin)
          sign_out_locally(*g, std::string("로그인이 해제되었습니다. 다시 로그인해주세요."));
        else
          g->session.reset();
      }
    }
  }
  emit_status(app);
  auto g = state->lock();
  return compute_status(*g);
}

std::string logout(tl::shell::App& app) {
  auto state = app.state<AuthState>();
  std::optional<std::string> token;
  {
    auto g = state->lock();
    if (g->session) token = g->session->access_token;
    ++g->generation;
    sign_out_locally(*g, std::nullopt);
    g->pending.reset();
    g->exchanging = false;
  }
  emit_status(app);
  if (!token) return "앱에서 로그아웃되었습니다.";
  const std::string lapses = "앱에서 로그아웃했습니다. 서버에 닿지 못해 온라인 연결은 한 시간 안에 저절로 끝납니다.";
  auto client = auth_http_client();
  if (!client) return lapses;
  auto a = client->request("POST", "/auth/v1/logout?scope=local", token, std::nullopt);
  if (a && a->status >= 200 && a->status <= 299) return "앱에서 로그아웃했습니다.";
  // Not sent to a service that may not be ours: it lapses by itself all the same.
  if (!a && a.error().refusal)
    return "앱에서 로그아웃했습니다. " + *a.error().refusal + " 온라인 연결은 한 시간 안에 저절로 끝납니다.";
  return lapses;
}

}  // namespace app_lib::auth
