// The sign-in road against another user of the same machine: each attack run by a second process, under
// a second uid where this machine lets the tests start one (as root, with setpriv), against the built
// service and app.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "account/tokens.hpp"
#include "common/form.hpp"
#include "tests/account/app_process.hpp"
#include "tests/account/browser.hpp"
#include "tests/account/service_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tl_test_account::App;

using tl_test_process::sh;

namespace {

constexpr const char* kOtherUid = "64123";
const std::string kForeignReturn =
    "이 컴퓨터의 다른 사용자가 보낸 로그인 복귀라 받지 않았습니다. 앱에서 연 로그인 창으로 다시 로그인해주세요.";
const std::string kForeignService =
    "계정 서비스의 포트를 이 컴퓨터의 다른 사용자가 열고 있어 연결하지 않았습니다. 계정 서비스를 직접 다시 시작해주세요.";

bool other_uid_available() {
  static const bool yes = ::getuid() == 0 && sh(std::string("setpriv --reuid=") + kOtherUid + " --regid=" + kOtherUid +
                                                " --clear-groups -- " TL_INTRUDER_PATH " probe && echo yes") == "yes\n";
  return yes;
}

// The prefix that runs a shell command as the other user; empty (this user, another process) without one.
std::string as_other() {
  return other_uid_available() ? std::string("setpriv --reuid=") + kOtherUid + " --regid=" + kOtherUid +
                                     " --clear-groups -- "
                               : "";
}

// The intruder as a process of its own (no shell holds its arguments).
struct Intruder {
  tl_test_process::Child c;
  Intruder(const fs::path& home, std::vector<std::string> args) {
    std::string program = TL_INTRUDER_PATH;
    if (other_uid_available()) {
      args.insert(args.begin(), {std::string("--reuid=") + kOtherUid, std::string("--regid=") + kOtherUid,
                                 "--clear-groups", "--", TL_INTRUDER_PATH});
      program = "/usr/bin/setpriv";
    }
    c = tl_test_process::start(program, args, home);
  }
  ~Intruder() { stop(); }
  void stop() {
    if (c.pid < 0) return;
    kill(c.pid, SIGTERM);
    tl_test_process::wait_exit(c.pid, 10s);
    c.pid = -1;
  }
  std::string line(std::chrono::milliseconds wait) { return tl_test_process::read_line(c.out, wait); }
  // Everything it printed until it ended.
  std::string all(std::chrono::milliseconds wait) {
    std::string s;
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{c.out, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      auto n = read(c.out, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
  }
};

fs::path fresh(const std::string& name) {
  auto d = fs::path(testing::TempDir()) / ("attack-" + name);
  fs::remove_all(d);
  fs::create_directories(d / "run");
  return d;
}

// A folder of the other user's own for its cookie jars (the test's folder is this user's only).
struct OtherDir {
  fs::path path;
  explicit OtherDir(const std::string& name)
      : path(fs::path("/tmp") / ("tl-attack-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
    if (other_uid_available()) {
      EXPECT_EQ(chown(path.c_str(), std::stoi(kOtherUid), std::stoi(kOtherUid)), 0);
    }
  }
  ~OtherDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string port_of(const std::string& base) { return base.substr(base.rfind(':') + 1); }

// A code challenge of its own for each sign-in.
std::string challenge(char seed) { return tl_account::s256(std::string(43, seed)); }

// An authorize address for the service with a return to a listener nobody runs.
std::string authorize_url(const std::string& base, char seed) {
  return base + "/auth/v1/authorize?provider=google&redirect_to=" +
         tl::form::encode("http://127.0.0.1:9/auth/callback?state=" + std::string(43, 's')) +
         "&code_challenge=" + challenge(seed) + "&code_challenge_method=s256&prompt=select_account";
}

}  // namespace

// Before: the address stood in the arguments of xdg-open and of the browser, for every user to read.
TEST(SecondUser, SeesTheLoginAddressInNoCommandLine) {
  auto home = fresh("address");
  tl_test_account::Service service(home / "service");
  auto browser = home / "browser.sh";
  {
    std::ofstream f(browser);
    f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/browser-args\"\nsleep 2\n";
  }
  fs::permissions(browser, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  App app(home / "app", service.base, service.key, {"BROWSER=" + browser.string()});
  Intruder scan(home, {"scan", "6", "code_challenge", "/auth/v1/authorize"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app.ipc("open_login_page", "{\"remember\":true}"), "null");
  auto seen = scan.all(15s);
  EXPECT_NE(seen.find("done"), std::string::npos) << seen;
  // This attempt's state and challenge (other tests running beside this one may show addresses of
  // their own).
  auto address = app.login_page(1);
  auto pairs = tl::form::pairs(address.substr(address.find('?') + 1));
  std::string state, challenge;
  for (const auto& [k, v] : pairs) {
    if (k == "code_challenge") challenge = v;
    if (k == "redirect_to") state = v.substr(v.find("state=") + 6);
  }
  ASSERT_EQ(state.size(), 43u) << address;
  ASSERT_EQ(challenge.size(), 43u) << address;
  EXPECT_EQ(seen.find(state), std::string::npos) << seen;
  EXPECT_EQ(seen.find(challenge), std::string::npos) << seen;

  // The browser was handed a page of the user's own, which sends it on to the address.
  std::string args;
  for (int i = 0; i < 100 && args.empty(); ++i, std::this_thread::sleep_for(50ms)) args = slurp(home / "app" / "browser-args");
  ASSERT_FALSE(args.empty());
  std::string page = args.substr(0, args.find('\n'));
  if (page.starts_with("file://")) page = page.substr(7);
  EXPECT_TRUE(page.starts_with((home / "app" / "run").string())) << page;
  struct stat st {}, dir {};
  ASSERT_EQ(lstat(page.c_str(), &st), 0) << page;
  ASSERT_EQ(lstat(fs::path(page).parent_path().c_str(), &dir), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  std::string escaped = std::regex_replace(address, std::regex("&"), "&amp;");
  EXPECT_NE(slurp(page).find("content=\"0;url=" + escaped + "\""), std::string::npos) << slurp(page);
  if (other_uid_available()) {
    Intruder reader(home, {"read", page});
    EXPECT_EQ(reader.all(10s), "refused\n");
  }
}

// Before: the other user finished the sign-in as "mallory" with the victim's address, the return
// reached the victim's listener, and the victim's app signed in to mallory's account.
TEST(SecondUser, CannotSignTheAppInToTheirAccount) {
  if (!other_uid_available()) GTEST_SKIP() << "no second uid here (needs root and setpriv)";
  auto home = fresh("csrf");
  tl_test_account::Service service(home / "service");
  App app(home / "app", service.base, service.key);
  EXPECT_EQ(app.ipc("open_login_page", "{\"remember\":true}"), "null");
  // The address as the old command lines gave it away.
  auto address = app.login_page(1);
  std::string why;
  OtherDir other("csrf");
  auto back = tl_test_account::browse_sign_in(address, other.path / "jar.txt", "mallory", "mallory password",
                                              &why, as_other());
  ASSERT_TRUE(back.starts_with("http://127.0.0.1:")) << why;
  auto page = sh(as_other() + "curl -s --max-time 30 " + tl_test_account::quoted(back));
  EXPECT_NE(page.find("로그인하지 못했습니다"), std::string::npos) << page;
  auto status = app.status_with(kForeignReturn);
  EXPECT_NE(status.find("\"signed_in\":false"), std::string::npos) << status;
  EXPECT_NE(status.find("\"pending\":true"), std::string::npos) << status;
  EXPECT_NE(status.find("\"error\":\"" + kForeignReturn + "\""), std::string::npos) << status;

  // The finished address opens no password page any more.
  auto again = sh("curl -s --max-time 30 " + tl_test_account::quoted(address));
  EXPECT_NE(again.find("This sign-in address has already been used."), std::string::npos) << again;
  EXPECT_NE(again.find("이미 끝난 로그인 주소입니다."), std::string::npos) << again;
  EXPECT_EQ(again.find("name=\"password\""), std::string::npos);

  // The owner's own sign-in still goes through.
  app.opened_here = 1;
  EXPECT_NE(app.sign_in("ada", "correct horse battery").find("Tessaloom로 돌아가세요"), std::string::npos);
  status = app.status_with("\"authenticated\":true");
  EXPECT_NE(status.find("\"signed_in\":true"), std::string::npos) << status;
}

// Before: with the service stopped, another user bound its port and received the token and the key
// on the session check, the profile read and the logout, and the browser was sent to their page.
TEST(SecondUser, ListeningOnTheServicePortGetsNoToken) {
  if (!other_uid_available()) GTEST_SKIP() << "no second uid here (needs root and setpriv)";
  auto home = fresh("takeover");
  tl_test_account::Service service(home / "service");
  App app(home / "app", service.base, service.key);
  app.sign_in("ada", "correct horse battery");
  ASSERT_NE(app.status_with("\"authenticated\":true").find("\"authenticated\":true"), std::string::npos);
  service.stop(SIGTERM);
  Intruder impostor(home, {"listen", port_of(service.base), "60"});
  ASSERT_EQ(impostor.line(10s), "ready\n");

  const std::string refused = "\"" + kForeignService + "\"";
  EXPECT_EQ(app.ipc("verify_session"), refused);
  EXPECT_EQ(app.ipc("nickname_profile", "{\"action\":\"read\"}"), refused);
  EXPECT_EQ(app.ipc("open_login_page"), refused);
  EXPECT_EQ(app.ipc("logout"),
            "\"앱에서 로그아웃했습니다. " + kForeignService + " 온라인 연결은 한 시간 안에 저절로 끝납니다.\"");
  impostor.stop();
  auto got = impostor.all(5s);
  EXPECT_EQ(got.find("apikey"), std::string::npos) << got;
  EXPECT_EQ(got.find("Bearer"), std::string::npos) << got;
  EXPECT_EQ(got.find(service.key), std::string::npos) << got;
}

// Before: one limit of 30 password posts a minute counted every name: 30 posts with new names locked
// out the owner's right password for a minute.
TEST(SecondUser, MakingNamesLeavesTheOwnersSignInWorking) {
  auto home = fresh("limits");
  tl_test_account::Service service(home / "service");
  std::string why;
  ASSERT_FALSE(tl_test_account::browse_sign_in(authorize_url(service.base, 'a'), home / "owner.txt", "ada",
                                               "correct horse battery", &why)
                   .empty())
      << why;
  // Thirty new names as fast as the other user can post them.
  OtherDir other("limits");
  auto jar = (other.path / "jar.txt").string();
  std::string script =
      "page=$(curl -s -c " + jar + " -b " + jar + " " + tl_test_account::quoted(authorize_url(service.base, 'm')) +
      "); tok=$(printf '%s' \"$page\" | sed -n 's/.*name=\"form_token\" value=\"\\([^\"]*\\)\".*/\\1/p'); "
      "for i in $(seq 30); do curl -s -o /dev/null -w '%{http_code} ' -c " + jar + " -b " + jar +
      " --data-urlencode " + tl_test_account::quoted("redirect_to=http://127.0.0.1:9/auth/callback?state=" + std::string(43, 's')) +
      " -d code_challenge=" + challenge('m') +
      " --data-urlencode form_token=$tok -d name=new$i -d password=password$i " + service.base +
      "/auth/v1/authorize; done";
  auto codes = sh(as_other() + "sh -c " + tl_test_account::quoted(script));
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += i < 9 ? "200 " : "429 ";  // the owner's account was the first of ten
  EXPECT_EQ(codes, expected);
  // The owner's right password still opens the consent.
  EXPECT_FALSE(tl_test_account::browse_sign_in(authorize_url(service.base, 'b'), home / "owner.txt", "ada",
                                               "correct horse battery", &why)
                   .empty())
      << why;
}

// Before: a page on a rebound DNS name (Host and Origin "evil.example:PORT") got the sign-in page and
// its form post answered.
TEST(SecondUser, ForeignHostIsRefused) {
  auto home = fresh("host");
  tl_test_account::Service service(home / "service");
  auto port = port_of(service.base);
  auto code = [&](const std::string& args) {
    return sh(as_other() + "curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + args);
  };
  auto page = tl_test_account::quoted(authorize_url(service.base, 'h'));
  EXPECT_EQ(code("-H 'Host: evil.example:" + port + "' " + page), "421");
  EXPECT_EQ(code("-H 'Host: evil.example:" + port + "' -H 'Origin: http://evil.example:" + port + "' -d name=x " +
                 service.base + "/auth/v1/authorize"),
            "421");
  EXPECT_EQ(code("-H 'Origin: http://evil.example:" + port + "' -d name=x " + service.base + "/auth/v1/authorize"),
            "403");
  EXPECT_EQ(code("-H 'Host: 127.0.0.1' " + page), "421");
  EXPECT_EQ(code(page), "200");
  EXPECT_EQ(code("-H 'Host: localhost:" + port + "' " + page), "200");
  EXPECT_EQ(code("-H 'Host: LOCALHOST:" + port + "' " + service.base + "/health"), "200");
}

// Before: at a 1,024-descriptor limit, 1,100 idle connections made /health wait 13 to 14 seconds while
// the accept loop spun on EMFILE.
TEST(SecondUser, IdleConnectionsLeaveHealthAnswering) {
  auto home = fresh("idle");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::optional<tl_test_account::Service> service;
  service.emplace(home / "service");
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_NE(slurp("/proc/" + std::to_string(service->pid) + "/limits").find("Max open files            1024 "),
            std::string::npos);
  Intruder idle(home, {"idle", port_of(service->base), "1100", "120"});
  auto opened = idle.line(60s);
  if (opened != "open 1100\n") GTEST_SKIP() << "the idle connections did not open: " << opened;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(sh("curl -s --max-time 5 " + service->base + "/health"), "{\"ok\":true}") << i;
  // New connections keep coming in while the idle ones are held; the service keeps answering.
  Intruder more(home, {"idle", port_of(service->base), "200", "120"});
  EXPECT_EQ(more.line(60s), "open 200\n");
  EXPECT_EQ(sh("curl -s --max-time 5 " + service->base + "/health"), "{\"ok\":true}");
}

// Before: another user's 40 connections that sent nothing took all 32 reading slots of the sign-in's
// loopback listener, and the owner's browser, returning meanwhile, was answered 503.
TEST(SecondUser, IdleConnectionsLeaveTheCallbackOpen) {
  if (!other_uid_available()) GTEST_SKIP() << "no second uid here (needs root and setpriv)";
  auto home = fresh("callback-idle");
  tl_test_account::Service service(home / "service");
  App app(home / "app", service.base, service.key);
  EXPECT_EQ(app.ipc("open_login_page", "{\"remember\":true}"), "null");
  std::string why;
  auto back =
      tl_test_account::browse_sign_in(app.login_page(1), home / "jar.txt", "ada", "correct horse battery", &why);
  ASSERT_TRUE(back.starts_with("http://127.0.0.1:")) << why;
  auto port = back.substr(17, back.find('/', 17) - 17);
  Intruder idle(home, {"idle", port, "40", "60"});
  ASSERT_EQ(idle.line(20s), "open 40\n");
  auto answer = sh("curl -s -o /dev/null -w '%{http_code}' --max-time 4 " + tl_test_account::quoted(back));
  EXPECT_EQ(answer, "200");
  auto status = app.status_with("\"authenticated\":true");
  EXPECT_NE(status.find("\"signed_in\":true"), std::string::npos) << status;
}
