// The nickname command against a fake account service: the requests it sends, the version protocol,
// the statuses and answer shapes it maps to texts, and the stored nickname it keeps.
#include <gtest/gtest.h>

#include "../test_app.hpp"
#include "fake_service.hpp"
#include "src/auth/account.hpp"

using namespace std::chrono_literals;
namespace auth = app_lib::auth;
using app_test::Answer;
using tl::shell::Response;

namespace {

const std::string kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A signed-in app without the browser flow: the device and the session are written straight into
// the auth state, and the account endpoint points at the fake.
struct Profiles : app_test::TestApp {
  app_test::FakeService service;
  std::vector<std::string> events;
  std::mutex mutex;

  // user goes into the session only, while the device keeps kUser, so a test can give the session
  // an id of its own. The endpoint is set before the first command runs, with a limit of 2000 ms
  // for an answer.
  explicit Profiles(const std::string& name, const std::string& user = kUser) : TestApp(name) {
    auth::set_account_endpoint_for_tests(
        auth::AccountEndpoint{"http://127.0.0.1:" + std::to_string(service.port), "test-key", 2000ms, true});
    app->events().listen("ostrel-auth", [this](const std::string& p) {
      std::lock_guard l(mutex);
      events.push_back(p);
    });
    call("auth_status");
    // The lock is held to the end of the constructor, so the device and the session appear
    // together.
    auto g = app->state<auth::AuthState>()->lock();
    auto now = auth::unix_now();
    g->device = auth::Device{kUser, now, now + auth::kKeepSeconds, false, std::nullopt};
    g->session = auth::Session{"token-1", user, now + 3600};
  }
  // The endpoint is set through a free function and would outlive the fixture, so it is taken back
  // here.
  ~Profiles() { auth::set_account_endpoint_for_tests(std::nullopt); }

  Response profile(const std::string& args) { return call("nickname_profile", args); }
  // Returns a copy made under the lock, so a test can index it while the server thread may still
  // append.
  std::vector<std::string> requests() {
    std::lock_guard l(service.mutex);
    return service.seen;
  }
  // Empty in two cases: no device, or a device with no nickname stored.
  std::optional<std::string> stored_nickname() {
    auto g = app->state<auth::AuthState>()->lock();
    return g->device ? g->device->nickname : std::nullopt;
  }
};

std::string line(const std::string& request) { return request.substr(0, request.find("\r\n")); }

}  // namespace

TEST(Profile, ReadThenCreateTheRow) {
  Profiles t("profile-create");
  // Both the read and the save's own lookup are GETs and find no row; the POST then gets the
  // created row back.
  t.service.handler = [](const std::string& l) {
    if (l.starts_with("GET ")) return Answer{200, "[]"};
    return Answer{201, "[{\"id\":\"x\",\"nickname\":\"  kim  \",\"version\":1}]"};
  };
  auto read = t.profile(R"({"action":"read"})");
  EXPECT_EQ(read.text, R"({"nickname":null,"version":0})");
  // Version 0 is what the read gave for a missing row. It matches the empty lookup, so the save
  // creates the row with a POST and not a PATCH.
  auto saved = t.profile(R"({"action":"save","nickname":"  kim  ","version":0})");
  EXPECT_EQ(saved.kind, Response::Kind::Json) << saved.text;
  EXPECT_EQ(saved.text, R"({"nickname":"  kim  ","version":1})");
  // The reply and the request body keep the spaces around the name; only the copy stored on the
  // device is trimmed.
  EXPECT_EQ(t.stored_nickname(), "kim");

  auto seen = t.requests();
  // One GET for the read, then a GET and a POST for the save, which puts the write at index 2.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(line(seen[0]), "GET /rest/v1/profiles?select=nickname,version&id=eq." + kUser + " HTTP/1.1");
  EXPECT_NE(seen[0].find("apikey: test-key\r\n"), std::string::npos);
  EXPECT_NE(seen[0].find("Authorization: Bearer token-1\r\n"), std::string::npos);
  EXPECT_EQ(line(seen[2]), "POST /rest/v1/profiles HTTP/1.1");
  EXPECT_NE(seen[2].find("Prefer: return=representation\r\n"), std::string::npos);
  EXPECT_NE(seen[2].find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(app_test::request_body(seen[2]), "{\"id\":\"" + kUser + "\",\"nickname\":\"  kim  \"}");
}

TEST(Profile, ChangeCarriesTheVersionInItsFilter) {
  Profiles t("profile-change");
  std::string patch_answer = "[{\"nickname\":\"lee\",\"version\":3}]";
  // patch_answer is captured by reference, so changing it later changes what the next PATCH gets.
  t.service.handler = [&](const std::string& l) {
    if (l.starts_with("GET ")) return Answer{200, "[{\"nickname\":\"kim\",\"version\":2}]"};
    return Answer{200, patch_answer};
  };
  // The lookup finds version 2, equal to the caller's. The PATCH then filters on version 2 and
  // writes 3, so it can only hit a row that nobody has changed since.
  EXPECT_EQ(t.profile(R"({"action":"save","nickname":"lee","version":2})").text, R"({"nickname":"lee","version":3})");
  auto seen = t.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(line(seen[1]), "PATCH /rest/v1/profiles?id=eq." + kUser + "&version=eq.2 HTTP/1.1");
  EXPECT_EQ(app_test::request_body(seen[1]), R"({"nickname":"lee","version":3})");

  // Another device changed the row between the read and the write.
  patch_answer = "[]";
  // The lookup still says version 2, so the PATCH is sent. Its filter matches no row, and the
  // empty array under status 200 is what tells of the conflict.
  EXPECT_EQ(t.profile(R"({"action":"save","nickname":"lee","version":2})").text,
            "프로필이 변경되었습니다. 다시 조회해주세요.");
  // An outdated version is refused before any write.
  auto before = t.requests().size();
  EXPECT_EQ(t.profile(R"({"action":"save","nickname":"lee","version":1})").text,
            "프로필이 변경되었습니다. 다시 조회해주세요.");
  // The one added request is the lookup: it finds version 2 against the caller's 1, and no PATCH
  // follows.
  EXPECT_EQ(t.requests().size(), before + 1);
  // This call lacks both fields and gets the version text, so the version is checked before the
  // nickname.
  EXPECT_EQ(t.profile(R"({"action":"save"})").text, "프로필을 다시 불러와주세요.");
  EXPECT_EQ(t.profile(R"({"action":"save","version":2})").text, "닉네임을 입력해주세요.");
}

TEST(Profile, CheckSendsTheNicknameUnchanged) {
  Profiles t("profile-check");
  std::string answer = "true";
  t.service.handler = [&](const std::string&) { return Answer{200, answer}; };
  // An empty nickname is still a nickname and goes to the service; a null one, further down, is
  // refused.
  EXPECT_EQ(t.profile(R"({"action":"check","nickname":""})").text, R"({"nickname":"","available":true})");
  auto seen = t.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(line(seen[0]), "POST /rest/v1/rpc/nickname_available HTTP/1.1");
  EXPECT_EQ(app_test::request_body(seen[0]), R"({"name":""})");
  answer = "{\"available\":true}";
  // The answer must be a bare JSON boolean; an object holding one is refused.
  EXPECT_EQ(t.profile(R"({"action":"check","nickname":"a"})").text, "프로필 응답을 확인해주세요.");
  EXPECT_EQ(t.profile(R"({"action":"check","nickname":null})").text, "닉네임을 입력해주세요.");
  // Action names are matched by case.
  EXPECT_EQ(t.profile(R"({"action":"Read"})").text, "지원하지 않는 프로필 요청입니다.");
  EXPECT_EQ(t.profile(R"({"action":"read","version":-1})").kind, Response::Kind::Error);
  // Only the checks of "" and "a" reached the service; the null nickname, the unknown action and
  // the negative version were refused without a request.
  EXPECT_EQ(t.requests().size(), 2u);
}

TEST(Profile, StatusesAndAnswersBecomeTexts) {
  Profiles t("profile-status");
  // An empty text marks a row whose read succeeds.
  struct Case {
    Answer answer;
    std::string text;
  };
  // The delayed row has to stay last. The client gives up after 2000 ms while the fake sleeps for
  // 2500 ms, and it serves one connection at a time, so a row after it would wait about 500 ms of
  // its own limit.
  for (const auto& c : std::vector<Case>{
           {{403, ""}, "이 온라인 서비스에 접근할 권한이 없습니다. 로컬 작업은 계속 사용할 수 있습니다."},
           {{404, ""}, "닉네임 설정 서비스를 준비하고 있습니다. 연결 후 다시 시도해주세요."},
           {{501, ""}, "닉네임 설정 서비스를 준비하고 있습니다. 연결 후 다시 시도해주세요."},
           {{409, ""}, "이미 사용 중인 닉네임이거나 프로필이 변경되었습니다. 다시 조회하고 중복확인해주세요."},
           {{429, ""}, "요청이 많습니다. 잠시 후 다시 시도해주세요."},
           {{500, ""}, "닉네임 요청을 처리하지 못했습니다. 입력 내용을 확인하고 다시 시도해주세요."},
           {{200, ""}, "프로필 응답을 읽지 못했습니다."},
           {{200, "{}"}, "프로필 응답을 확인해주세요."},
           {{200, "[{\"version\":1},{\"version\":2}]"}, "회원 프로필이 중복되어 있습니다. 관리자에게 문의해주세요."},
           {{200, "[{\"nickname\":\"a\",\"version\":\"2\"}]"}, "프로필 응답을 확인해주세요."},
           {{200, "[{\"nickname\":\"a\",\"version\":-2}]"}, "프로필 응답을 확인해주세요."},
           {{200, "[{\"nickname\":\"a\",\"version\":1.5}]"}, "프로필 응답을 확인해주세요."},
           {{200, "[{\"nickname\":7,\"version\":4}]"}, ""},
           {{200, "", 2500ms}, "닉네임 서버에 연결할 수 없습니다. 잠시 후 다시 시도해주세요."},
       }) {
    t.service.handler = [&](const std::string&) { return c.answer; };
    auto r = t.profile(R"({"action":"read"})");
    if (c.text.empty()) {
      // A nickname that is not a string reads as null and the version 4 is kept, whereas a version
      // that is a string, negative or fractional fails the whole answer.
      EXPECT_EQ(r.text, R"({"nickname":null,"version":4})");
    } else {
      EXPECT_EQ(r.kind, Response::Kind::Error) << c.text;
      EXPECT_EQ(r.text, c.text) << c.answer.status << " " << c.answer.body;
    }
  }
}

TEST(Profile, RejectedTokenEndsOnlyTheOnlineSession) {
  Profiles t("profile-401");
  t.service.handler = [](const std::string&) { return Answer{401, ""}; };
  EXPECT_EQ(t.profile(R"({"action":"read"})").text, "온라인 연결이 끝났습니다. 다시 연결한 뒤 시도해주세요.");
  {
    auto g = t.app->state<auth::AuthState>()->lock();
    // A 401 here drops the session but keeps the device, so the user stays signed in on this
    // machine.
    EXPECT_FALSE(g->session);
    EXPECT_TRUE(g->device);
  }
  {
    // The listener also writes events, so they are read under the fixture's mutex. The last status
    // must show the same split: not authenticated, still signed in.
    std::lock_guard l(t.mutex);
    ASSERT_FALSE(t.events.empty());
    EXPECT_NE(t.events.back().find("\"authenticated\":false"), std::string::npos) << t.events.back();
    EXPECT_NE(t.events.back().find("\"signed_in\":true"), std::string::npos) << t.events.back();
  }
  // The handler would still answer 401, but the text is now another one: with no session left, the
  // command stops before that answer matters.
  EXPECT_EQ(t.profile(R"({"action":"read"})").text, "온라인 연결이 필요합니다. 다시 연결한 뒤 시도해주세요.");
}

TEST(Profile, AUserIdOutsideTheRuleSendsNothing) {
  // The id has the right length and dashes, but its last character, g, is no hex digit. The device
  // holds the well-formed kUser, so it is the session's id that is judged, before it can get into
  // a request address.
  Profiles t("profile-uuid", "0f8fad5b-d9cb-469f-a165-70867728950g");
  t.service.handler = [](const std::string&) { return Answer{200, "[]"}; };
  EXPECT_EQ(t.profile(R"({"action":"read"})").text, "계정 정보를 확인할 수 없습니다. 다시 로그인해주세요.");
  EXPECT_TRUE(t.requests().empty());
}
