// The whole sign-in road through both built programs: the account service and the app started as
// processes, the browser's part played by curl (the authorize page, the password form, the consent,
// then the redirect to the app's loopback listener), and the commands that need a sign-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "account/service.hpp"
#include "common/form.hpp"
#include "tests/account/app_process.hpp"
#include "tests/account/browser.hpp"
#include "tests/account/service_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tl_test_process::sh;

namespace {

using tl_test_account::App;

const std::string kGate = "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.";

fs::path fresh(const std::string& name) {
  auto d = fs::path(testing::TempDir()) / ("road-" + name);
  fs::remove_all(d);
  fs::create_directories(d / "run");
  return d;
}

std::string convert(const App& a) {
  return sh("curl -s --max-time 60 -H 'Authorization: Bearer " + a.token +
            "' -H 'Content-Type: application/octet-stream' -H 'x-kind: eps' --data-binary @" TL_EPS_FIXTURE " " +
            a.url + "/ipc/convert_foreign_to_pdf | head -c 5");
}

}  // namespace

TEST(Road, SignInUseTheGatedCommandsAndLogOut) {
  auto home = fresh("main");
  tl_test_account::Service service(home / "service");
  App app(home / "app", service.base, service.key);
  auto status = app.ipc("auth_status");
  EXPECT_EQ(status, "{\"expires_at\":null,\"user_id\":null,\"authenticated\":false,\"signed_in\":false,"
                    "\"signed_in_until\":null,\"remembered\":false,\"nickname\":null,\"pending\":false,"
                    "\"exchanging\":false,\"error\":null}");
  EXPECT_NE(convert(app), "%PDF-");
  EXPECT_NE(app.ipc("list_library", "{\"kind\":\"blocks\"}").find(kGate), std::string::npos);

  std::string location;
  auto page = app.sign_in("ada", "correct horse battery", &location);
  EXPECT_NE(page.find("Tessaloom로 돌아가세요"), std::string::npos) << page;
  status = app.status_with("\"authenticated\":true");
  EXPECT_NE(status.find("\"signed_in\":true"), std::string::npos) << status;
  EXPECT_NE(status.find("\"remembered\":true"), std::string::npos) << status;
  EXPECT_NE(status.find("\"error\":null"), std::string::npos) << status;
  EXPECT_TRUE(fs::exists(home / "app" / "data" / "com.dunmere.ostrel" / "sign-in.bin"));

  // A gated command now works: the EPS comes back as a PDF.
  EXPECT_EQ(convert(app), "%PDF-");
  EXPECT_NE(app.ipc("verify_session").find("\"authenticated\":true"), std::string::npos);

  // The nickname with the version protocol.
  EXPECT_EQ(app.ipc("nickname_profile", "{\"action\":\"read\"}"), "{\"nickname\":null,\"version\":0}");
  EXPECT_EQ(app.ipc("nickname_profile", "{\"action\":\"check\",\"nickname\":\"Ada\"}"),
            "{\"nickname\":\"Ada\",\"available\":true}");
  EXPECT_EQ(app.ipc("nickname_profile", "{\"action\":\"save\",\"nickname\":\"Ada\",\"version\":0}"),
            "{\"nickname\":\"Ada\",\"version\":1}");
  EXPECT_NE(app.status_with("\"nickname\":\"Ada\"").find("\"nickname\":\"Ada\""), std::string::npos);
  EXPECT_EQ(app.ipc("nickname_profile", "{\"action\":\"save\",\"nickname\":\"Ada L\",\"version\":0}"),
            "\"프로필이 변경되었습니다. 다시 조회해주세요.\"");

  // A second device of the same account: both save from version 1 at once; one wins.
  App other(home / "other", service.base, service.key);
  other.sign_in("ada", "correct horse battery");
  other.status_with("\"authenticated\":true");
  EXPECT_EQ(other.ipc("nickname_profile", "{\"action\":\"read\"}"), "{\"nickname\":\"Ada\",\"version\":1}");
  std::string first, second;
  std::thread t1([&] { first = app.ipc("nickname_profile", "{\"action\":\"save\",\"nickname\":\"One\",\"version\":1}"); });
  std::thread t2([&] { second = other.ipc("nickname_profile", "{\"action\":\"save\",\"nickname\":\"Two\",\"version\":1}"); });
  t1.join();
  t2.join();
  // A command's failure text comes back as a JSON string.
  const std::string conflict = "\"프로필이 변경되었습니다. 다시 조회해주세요.\"";
  bool one_wins = (first == "{\"nickname\":\"One\",\"version\":2}" && second == conflict) ||
                  (second == "{\"nickname\":\"Two\",\"version\":2}" && first == conflict);
  EXPECT_TRUE(one_wins) << first << " / " << second;

  // A replayed code is refused, and the service ends the session that code made: the next check
  // signs this device out (the token still had an hour).
  auto code = location.substr(location.find("code=") + 5);
  auto replay = service.curl("-H 'Content-Type: application/json' -d '{\"auth_code\":\"" + code +
                             "\",\"code_verifier\":\"" + std::string(43, 'v') + "\"}' '" + service.base +
                             "/auth/v1/token?grant_type=pkce'");
  EXPECT_TRUE(replay.ends_with(" 400")) << replay;
  status = app.ipc("verify_session");
  EXPECT_NE(status.find("\"signed_in\":false"), std::string::npos) << status;
  EXPECT_NE(status.find("\"error\":\"로그인이 해제되었습니다. 다시 로그인해주세요.\""), std::string::npos) << status;
  EXPECT_FALSE(fs::exists(home / "app" / "data" / "com.dunmere.ostrel" / "sign-in.bin"));
  EXPECT_NE(convert(app), "%PDF-");

  // Logout ends the other device's session at the service too.
  EXPECT_EQ(other.ipc("logout"), "\"앱에서 로그아웃했습니다.\"");
  EXPECT_NE(other.ipc("auth_status").find("\"signed_in\":false"), std::string::npos);

  // A foreign return address is refused by the service's authorize page.
  auto foreign = sh("curl -s -o /dev/null -w '%{http_code}' '" + service.base +
                    "/auth/v1/authorize?provider=google&redirect_to=" +
                    tl::form::encode("https://evil.example/auth/callback?state=x") +
                    "&code_challenge=" + std::string(43, 'c') + "&code_challenge_method=s256'");
  EXPECT_EQ(foreign, "400");
}

TEST(Road, AnExpiredTokenEndsOnlyTheOnlineSession) {
  auto home = fresh("expiry");
  tl_test_account::Service service(home / "service", {"--token-lifetime", "2"});
  App app(home / "app", service.base, service.key);
  app.sign_in("grace", "hopper hopper");
  EXPECT_NE(app.status_with("\"authenticated\":true").find("\"authenticated\":true"), std::string::npos);
  auto status = app.status_with("\"authenticated\":false");
  EXPECT_NE(status.find("\"authenticated\":false,\"signed_in\":true"), std::string::npos) << status;
  EXPECT_NE(status.find("\"error\":null"), std::string::npos) << status;
  EXPECT_EQ(convert(app), "%PDF-");
  EXPECT_EQ(app.ipc("nickname_profile", "{\"action\":\"read\"}"), "\"온라인 연결이 필요합니다. 다시 연결한 뒤 시도해주세요.\"");
}

TEST(Road, AWrongPublishableKeyIsRefused) {
  auto home = fresh("key");
  tl_test_account::Service service(home / "service");
  App app(home / "app", service.base, "sb_publishable_wrong");
  app.sign_in("lin", "password lin");
  auto status = app.status_with("\"error\":\"");
  EXPECT_NE(status.find("\"error\":\"로그인 코드 교환이 거절되었습니다 (401). 앱에서 다시 로그인해주세요.\""),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("\"signed_in\":false"), std::string::npos) << status;
}

// The browser hands a sign-in back by starting the program with the return link; what that start
// prints goes to the browser's output (a session log, the journal), so it prints nothing, not the
// channel line with its token. The link still reaches the running instance.
TEST(Road, AReturnLinkStartPrintsNoChannelLine) {
  auto home = fresh("link");
  tl_test_account::Service service(home / "service");
  App app(home / "app", service.base, service.key);
  auto link = "com.dunmere.ostrel://auth/callback?code=abcdefghijklmnop&state=" + std::string(43, 's');
  auto second = tl_test_process::start(TL_TESSALOOM_PATH, {link}, home / "app");
  EXPECT_EQ(tl_test_process::wait_exit(second.pid, 10s), 0);
  std::string printed;
  for (char buf[256]; auto n = read(second.out, buf, sizeof buf);) {
    if (n < 0) break;
    printed.append(buf, static_cast<std::size_t>(n));
  }
  close(second.out);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(printed.find(app.token), std::string::npos);
  auto status = app.status_with("진행 중인 로그인 요청이 없습니다.");
  EXPECT_NE(status.find("\"error\":\"진행 중인 로그인 요청이 없습니다. 앱에서 다시 로그인해주세요.\""), std::string::npos)
      << status;
}

// Before: with no instance running, the start by the return link became the instance and printed its
// channel line, token and all, into the browser's output. The line is kept in the channel file only.
TEST(Road, AReturnLinkThatStartsTheInstancePrintsNoChannelLine) {
  auto home = fresh("link-first");
  auto link = "com.dunmere.ostrel://auth/callback?code=abcdefghijklmnop&state=" + std::string(43, 's');
  auto first = tl_test_process::start(TL_TESSALOOM_PATH, {link}, home);
  const auto file = home / "run" / "com.dunmere.ostrel" / "channel";
  std::string kept;
  for (int i = 0; i < 200 && kept.empty(); ++i, std::this_thread::sleep_for(50ms)) {
    std::ifstream f(file);
    std::getline(f, kept);
  }
  EXPECT_TRUE(kept.starts_with("OSTREL_IPC http://127.0.0.1:")) << kept;
  auto printed = tl_test_process::read_line(first.out, 1s);
  EXPECT_EQ(printed, "");
  kill(first.pid, SIGTERM);
  EXPECT_EQ(tl_test_process::wait_exit(first.pid, 10s), 0);
  close(first.out);
}

// Without a desktop the app names the page to open on stderr. The line names a page only this user
// can read: the address itself holds the attempt's state and challenge, and whoever read them in a
// log could finish the attempt with an account of their own.
TEST(Road, TheLoginPageLineNamesAPrivatePageNotTheAddress) {
  auto home = fresh("page");
  tl_test_account::Service service(home / "service");
  App app(home / "app", service.base, service.key);
  EXPECT_EQ(app.ipc("open_login_page", "{\"remember\":true}"), "null");
  const auto file = app.login_page_file(1);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.find("state"), std::string::npos) << file;
  EXPECT_EQ(file.find("challenge"), std::string::npos) << file;
  struct stat st {}, folder {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  ASSERT_EQ(::stat(fs::path(file).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  const auto address = app.login_page(1);
  EXPECT_TRUE(address.starts_with(service.base + "/auth/v1/authorize?")) << address;
  EXPECT_NE(address.find("&code_challenge="), std::string::npos) << address;
  std::ifstream err(home / "app" / "stderr.txt");
  const std::string printed{std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
  EXPECT_EQ(printed.find("code_challenge"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("state%3D"), std::string::npos) << printed;
}
