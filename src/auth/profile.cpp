/*
 * Reads, checks and saves the signed-in user's nickname over a REST service. nickname_profile
 * copies the token, user id and generation under the auth lock, then works without it, so a slow
 * request does not block other users of that state. Each answer passes through
 * send_profile_request, which drops it if the sign-in changed meanwhile. A save first reads the
 * current row and writes only if the caller's version still matches it.
 */
#include "src/auth/profile.hpp"

#include "common/numbers.hpp"
#include "shell/app.hpp"
#include "src/auth/state.hpp"
#include "src/auth/stored.hpp"

namespace app_lib::auth {

namespace {

constexpr const char* kRest = "/rest/v1";
constexpr const char* kBadAnswer = "프로필 응답을 확인해주세요.";
constexpr const char* kChanged = "프로필이 변경되었습니다. 다시 조회해주세요.";
constexpr const char* kNeedNickname = "닉네임을 입력해주세요.";

std::string decimal(std::uint64_t v) { return tl::num::integer(v); }

// A null nickname with version 0 is how a missing profile is reported; a save that passes 0 back
// creates the row.
tl::json::Value reply(const std::optional<std::string>& nickname, std::uint64_t version) {
  return tl::json::Value::object({{"nickname", nickname ? tl::json::Value(*nickname) : tl::json::Value(nullptr)},
                                  {"version", version}});
}

}  // namespace

std::expected<tl::json::Value, std::string> send_profile_request(const HttpClient& client, const ProfileRequest& request,
                                                                 tl::shell::App& app, const std::string& access_token,
                                                                 std::uint64_t generation) {
  std::vector<std::string> extra;
  // Asks the server to send back the rows it wrote, which a save needs to tell whether anything
  // was changed.
  if (request.return_representation) extra.emplace_back("Prefer: return=representation");
  auto a = client.request(request.method, request.path, access_token, request.json, extra);
  // A refusal says why the request was never sent; otherwise the general connection message is
  // used.
  if (!a) return std::unexpected(a.error().refusal.value_or("닉네임 서버에 연결할 수 없습니다. 잠시 후 다시 시도해주세요."));
  auto state = app.state<AuthState>();
  switch (a->status) {
    case 401: {
      {
        // The token belongs to the given generation, so a late 401 for an old sign-in must not end
        // a newer one. The inner block releases the lock before emit_status runs.
        auto g = state->lock();
        if (g->generation == generation) g->session.reset();
      }
      emit_status(app);
      return std::unexpected(std::string("온라인 연결이 끝났습니다. 다시 연결한 뒤 시도해주세요."));
    }
    case 403:
      return std::unexpected(
          std::string("이 온라인 서비스에 접근할 권한이 없습니다. 로컬 작업은 계속 사용할 수 있습니다."));
    case 404:
    case 501:
      return std::unexpected(std::string("닉네임 설정 서비스를 준비하고 있습니다. 연결 후 다시 시도해주세요."));
    case 409:
      return std::unexpected(
          std::string("이미 사용 중인 닉네임이거나 프로필이 변경되었습니다. 다시 조회하고 중복확인해주세요."));
    case 429:
      return std::unexpected(std::string("요청이 많습니다. 잠시 후 다시 시도해주세요."));
    default:
      break;
  }
  if (a->status < 200 || a->status > 299)
    return std::unexpected(
        std::string("닉네임 요청을 처리하지 못했습니다. 입력 내용을 확인하고 다시 시도해주세요."));
  auto doc = tl::json::parse(a->body);
  if (!doc) return std::unexpected(std::string("프로필 응답을 읽지 못했습니다."));
  auto g = state->lock();
  // The user may have signed out or switched accounts while the request ran. Discarding the answer
  // keeps one account's profile from being shown under another, but does not undo a write the
  // server has already made.
  if (g->generation != generation || !g->session)
    return std::unexpected(std::string("로그인 상태가 변경되었습니다. 다시 시도해주세요."));
  return std::move(*doc);
}

// Expects an array with at most one row, since the queries filter by user id. An empty array is a
// valid answer, NoProfile, and not an error.
std::expected<ProfileRows, std::string> parse_profile_rows(const tl::json::Value& value) {
  const auto* rows = value.as_array();
  if (!rows) return std::unexpected(std::string(kBadAnswer));
  if (rows->empty()) return NoProfile{};
  if (rows->size() > 1) return std::unexpected(std::string("회원 프로필이 중복되어 있습니다. 관리자에게 문의해주세요."));
  const auto& row = rows->front();
  Profile p;
  if (row.is_object()) {
    // A null or non-text nickname leaves the field unset, so a row without a name is still a
    // profile.
    if (const auto* n = row.find("nickname"); n && n->as_string()) p.nickname = *n->as_string();
  }
  const auto* v = row.is_object() ? row.find("version") : nullptr;
  // Unlike the nickname, the version is required: without a non-negative integer here a later save
  // could not be checked against it.
  if (!v || !v->is_integer() || !v->as_u64()) return std::unexpected(std::string(kBadAnswer));
  p.version = *v->as_u64();
  return p;
}

std::expected<tl::json::Value, std::string> nickname_profile(tl::shell::App& app, const std::string& action,
                                                             const std::optional<std::string>& nickname,
                                                             const std::optional<std::uint64_t>& version) {
  if (action != "check" && action != "read" && action != "save")
    return std::unexpected(std::string("지원하지 않는 프로필 요청입니다."));
  std::string token, user_id;
  std::uint64_t generation = 0;
  {
    auto g = app.state<AuthState>()->lock();
    compute_status(*g);
    if (!g->session) return std::unexpected(std::string("온라인 연결이 필요합니다. 다시 연결한 뒤 시도해주세요."));
    token = g->session->access_token;
    user_id = g->session->user_id;
    generation = g->generation;
  }
  if (!looks_like_uuid(user_id))
    return std::unexpected(std::string("계정 정보를 확인할 수 없습니다. 다시 로그인해주세요."));
  auto client = auth_http_client();
  if (!client) return std::unexpected(client.error());
  // Binds every request of this call to the same token and generation, even if the session is
  // replaced between two of them.
  auto send = [&](const ProfileRequest& r) { return send_profile_request(*client, r, app, token, generation); };

  if (action == "check") {
    if (!nickname) return std::unexpected(std::string(kNeedNickname));
    auto body = tl::json::write(tl::json::Value::object({{"name", *nickname}}));
    // This only asks and reserves nothing, so a later save of the same name can still end in a
    // 409.
    auto answer = send({"POST", std::string(kRest) + "/rpc/nickname_available", body, false});
    if (!answer) return std::unexpected(answer.error());
    auto available = answer->as_bool();
    if (!answer->is_bool() || !available) return std::unexpected(std::string(kBadAnswer));
    return tl::json::Value::object({{"nickname", *nickname}, {"available", *available}});
  }

  // The user id passed the uuid rule, so it needs no escaping in the filter.
  auto read = send({"GET", std::string(kRest) + "/profiles?select=nickname,version&id=eq." + user_id, std::nullopt, false});
  if (!read) return std::unexpected(read.error());
  auto rows = parse_profile_rows(*read);
  if (!rows) return std::unexpected(rows.error());
  // Null from here on means the user has no row yet.
  const Profile* current = std::get_if<Profile>(&*rows);

  if (action == "read") {
    auto out = current ? reply(current->nickname, current->version) : reply(std::nullopt, 0);
    // Passes the name just read, or none when there is no row, along with the generation it was
    // read under.
    update_stored_nickname(app, generation, current ? current->nickname : std::nullopt);
    return out;
  }

  if (!version) return std::unexpected(std::string("프로필을 다시 불러와주세요."));
  // Refuses a save based on stale data before anything is written: a caller holding version 3 is
  // turned away if the row is now at 4. With no row, only 0 is accepted.
  if (*version != (current ? current->version : 0)) return std::unexpected(std::string(kChanged));
  if (!nickname) return std::unexpected(std::string(kNeedNickname));
  ProfileRequest write;
  if (!current) {
    write = {"POST", std::string(kRest) + "/profiles",
             tl::json::write(tl::json::Value::object({{"id", user_id}, {"nickname", *nickname}})), true};
  } else {
    // The version is in the filter as well as the body, because another client may write after the
    // read above. From version 3 the request matches only a row still at 3 and sets it to 4; if
    // the row has moved on, nothing matches.
    write = {"PATCH", std::string(kRest) + "/profiles?id=eq." + user_id + "&version=eq." + decimal(current->version),
             tl::json::write(tl::json::Value::object({{"nickname", *nickname}, {"version", current->version + 1}})),
             true};
  }
  auto written = send(write);
  if (!written) return std::unexpected(written.error());
  auto after = parse_profile_rows(*written);
  if (!after) return std::unexpected(after.error());
  const Profile* row = std::get_if<Profile>(&*after);
  // An empty list back means the write touched no row, so it is reported as a changed profile
  // instead of a success.
  if (!row) return std::unexpected(std::string(kChanged));
  update_stored_nickname(app, generation, row->nickname);
  // Answers with the server's row, not the values sent, so the caller's next save starts from the
  // stored version.
  return reply(row->nickname, row->version);
}

}  // namespace app_lib::auth
