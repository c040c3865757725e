// The built program as a process: its printed line, the token, the asset and command round trips over
// loopback with curl, the second launch, and its exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/child_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace tl_test_process;

fs::path fresh(const std::string& name) {
  auto d = fs::temp_directory_path() / ("tl-proc-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d / "run");
  return d;
}

struct Running {
  fs::path home;
  Child child;
  std::string url, token;

  explicit Running(const std::string& name, std::vector<std::string> args = {}) : home(fresh(name)) {
    child = start(TL_TESSALOOM_PATH, std::move(args), home);
    auto e = read_endpoint(child.out);
    url = e.url;
    token = e.token;
  }
  ~Running() {
    kill(child.pid, SIGTERM);
    wait_exit(child.pid, 5s);
    close(child.out);
    fs::remove_all(home);
  }
  std::string curl(const std::string& args) const {
    return sh("curl -s --max-time 5 -w ' %{http_code}' -H 'Authorization: Bearer " + token + "' " + args);
  }
  std::string ipc(const std::string& command, const std::string& json = "{}") const {
    return curl("-H 'Content-Type: application/json' -d '" + json + "' '" + url + "/ipc/" + command + "'");
  }
};

}  // namespace

TEST(Process, PrintsOneLineAndRequiresTheToken) {
  Running r("token");
  ASSERT_FALSE(r.url.empty());
  // A person who opens the bare address is told how to open the page; the token itself is never shown.
  const std::string refused = "This channel needs its token: open " + r.url +
                              "/?token=TOKEN with the TOKEN of the OSTREL_IPC line that tessaloom printed at start "
                              "(also kept in its channel file).\n401";
  EXPECT_EQ(sh("curl -s --max-time 5 -w '%{http_code}' " + r.url + "/"), refused);
  EXPECT_EQ(sh("curl -s --max-time 5 -w '%{http_code}' -H 'Authorization: Bearer x' " + r.url + "/index.html"), refused);
  EXPECT_EQ(sh("curl -s --max-time 5 -w '%{http_code}' -d '{}' " + r.url + "/ipc/app_icon"), refused);
  auto page = r.curl(r.url + "/");
  EXPECT_NE(page.find("<html lang=\"ko\">"), std::string::npos);
  EXPECT_TRUE(page.ends_with(" 200"));
  EXPECT_EQ(r.curl(r.url + "/index.html"), page);
  auto head = sh("curl -s --max-time 5 -D - -o /dev/null -H 'Authorization: Bearer " + r.token + "' " + r.url + "/");
  EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Security-Policy"), std::string::npos) << head;
  EXPECT_EQ(r.curl("'" + r.url + "/editor/board/7?x=1'"), page);
  // A browser loads the page with ?token= once; the cookie it gets opens the assets only: every port of
  // 127.0.0.1 receives it, so it is not the token and opens no command.
  auto jar = r.home / "cookies.txt";
  EXPECT_TRUE(sh("curl -s --max-time 5 -w ' %{http_code}' -c " + jar.string() + " '" + r.url + "/?token=" + r.token +
                 "'")
                  .ends_with(" 200"));
  EXPECT_EQ(sh("curl -s --max-time 5 -o /dev/null -w '%{http_code}' -b " + jar.string() + " " + r.url +
               "/app-icon-white.png"),
            "200");
  EXPECT_EQ(sh("curl -s --max-time 5 -o /dev/null -w '%{http_code}' -b 'ostrel_assets=nope' " + r.url + "/"), "401");
  {
    std::ifstream in(jar);
    std::string cookies((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(cookies.find("ostrel_assets"), std::string::npos) << cookies;
    EXPECT_EQ(cookies.find(r.token), std::string::npos);
  }
  EXPECT_EQ(sh("curl -s --max-time 5 -o /dev/null -w '%{http_code}' -b " + jar.string() + " -d '{}' " + r.url +
               "/ipc/app_icon"),
            "401");
  EXPECT_EQ(sh("curl -s --max-time 5 -o /dev/null -w '%{http_code}' -d '{}' '" + r.url + "/ipc/app_icon?token=" +
               r.token + "'"),
            "401");
  // An event stream may carry the token in its query (EventSource sends no header).
  EXPECT_TRUE(sh("curl -s -N --max-time 1 '" + r.url + "/events?token=" + r.token + "'").starts_with(": open\n\n"));
  // Malformed paths get an answer, and the server is still there afterwards.
  EXPECT_FALSE(r.curl("'" + r.url + "/%ZZ%00/..'").empty());
  EXPECT_EQ(r.ipc("app_icon"), "\"black\" 200");
}

TEST(Process, IconRoundTripOverLoopback) {
  Running r("icon");
  EXPECT_EQ(r.ipc("app_icon"), "\"black\" 200");
  EXPECT_EQ(r.ipc("set_app_icon", R"({"variant":"white"})"), "null 200");
  std::ifstream in(r.home / "data" / "com.dunmere.ostrel" / "app-icon");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "white");
  EXPECT_EQ(r.ipc("app_icon"), "\"white\" 200");
  EXPECT_EQ(r.ipc("Command_x"), "\"Command Command_x not found\" 400");
  EXPECT_EQ(r.curl("-H 'Origin: https://evil.example' -H 'Content-Type: application/json' -d '{}' " + r.url +
                   "/ipc/app_icon"),
            "\"Command app_icon not allowed by ACL\" 400");
}

// A POST with neither a length nor chunks has no body; it is answered at once, not after the read
// time-out.
TEST(Process, PostWithoutLengthIsAnEmptyBody) {
  Running r("nolength");
  // A waiting server shows as no answer within the shorter limit.
  EXPECT_EQ(r.curl("--max-time 2 -X POST " + r.url + "/ipc/app_icon"), "\"black\" 200");
  EXPECT_EQ(r.curl("--max-time 2 -X POST " + r.url + "/ipc/physics_stop"),
            "\"invalid args `run` for command `physics_stop`: command physics_stop missing required key run\" 400");
  EXPECT_EQ(r.curl("--max-time 2 -X POST -H 'Content-Type: application/octet-stream' " + r.url + "/ipc/set_app_icon"),
            "\"invalid args `variant` for command `set_app_icon`: command set_app_icon expected a value for key "
            "variant but the IPC call used a bytes payload\" 400");
  EXPECT_EQ(r.curl("--max-time 2 -X POST " + r.url + "/ipc/Nope"), "\"Command Nope not found\" 400");
  EXPECT_EQ(r.curl("--max-time 2 -o /dev/null -X POST " + r.url + "/elsewhere"), " 404");
  EXPECT_EQ(sh("curl -s --max-time 2 -o /dev/null -w '%{http_code}' -X POST " + r.url + "/ipc/app_icon"), "401");
}

TEST(Process, ApplicationEventsOverTheStream) {
  Running r("events");
  auto log = r.home / "events.txt";
  // The stream is read in the background while a command sends an event.
  sh("(curl -s -N --max-time 2 -H 'Authorization: Bearer " + r.token + "' " + r.url + "/events > " + log.string() +
     " &); sleep 0.3");
  EXPECT_EQ(r.ipc("cancel_login"), "null 200");
  std::this_thread::sleep_for(2500ms);  // the stream ends by its own time limit
  std::ifstream in(log);
  std::string stream((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(stream.starts_with(": open\n\n")) << stream;
  EXPECT_NE(stream.find("event: ostrel-auth\ndata: {\"expires_at\":null,"), std::string::npos) << stream;
}

TEST(Process, PerCallChannelOverTheStream) {
  Running r("channel");
  auto reply = r.ipc("physics_rigid_start",
                     R"({"request":{"sources":[{"owner":"sq","loops":[[[190,20],[210,20],[210,40],[190,40]]]}],)"
                     R"("board":[400,300],"settings":{"bounce":0.2,"friction":0.5,"frames":5}},"onEvent":"__CHANNEL__:9"})");
  EXPECT_TRUE(reply.starts_with(R"({"run":1,"total":)") && reply.ends_with(" 200")) << reply;
  auto stream = r.curl("-N --max-time 1 " + r.url + "/channel/9");
  EXPECT_NE(stream.find(R"(data: {"type":"frame","frame":0,"positions":[[200.0,30.0,0.0]]})"), std::string::npos)
      << stream;
}

TEST(Process, SecondLaunchHandsOverAndExitsZero) {
  Running r("second");
  auto doc = r.home / "a.tessaloom";
  std::ofstream(doc) << "{}";
  auto events = r.home / "events.txt";
  std::system(("curl -s -N --max-time 5 -H 'Authorization: Bearer " + r.token + "' " + r.url + "/events > " +
               events.string() + " &")
                  .c_str());
  auto read_events = [&] {
    std::ifstream in(events);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  for (int i = 0; i < 200 && read_events().find(": open") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  auto second = start(TL_TESSALOOM_PATH, {doc.string()}, r.home);
  EXPECT_EQ(wait_exit(second.pid, 10s), 0);
  // No second server: what it prints is the running instance's own line.
  EXPECT_EQ(read_line(second.out, 200ms), "OSTREL_IPC " + r.url + " " + r.token + "\n");
  close(second.out);
  // The running one keeps serving, and announced the document to its page.
  EXPECT_EQ(r.ipc("app_icon"), "\"black\" 200");
  std::string expected = "event: open-files\ndata: [{\"path\":\"" + doc.string() +
                         "\",\"name\":\"a.tessaloom\",\"size\":2}]\n\n";
  for (int i = 0; i < 300 && read_events().find(expected) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(read_events().find(expected), std::string::npos) << read_events();
}

TEST(Process, StopSignalClosesTheWindowAndExitsZero) {
  auto home = fresh("stop");
  auto c = start(TL_TESSALOOM_PATH, {}, home);
  ASSERT_FALSE(read_line(c.out, 10s).empty());
  kill(c.pid, SIGINT);
  EXPECT_EQ(wait_exit(c.pid, 5s), 0);
  close(c.out);
  fs::remove_all(home);
}

TEST(Process, FatalStartUpErrorsExit101) {
  for (const char* what : {"duplicate-state", "setup-error"}) {
    auto home = fresh(what);
    auto c = start(TL_START_FAULTS_PATH, {what}, home);
    EXPECT_EQ(wait_exit(c.pid, 10s), 101) << what;
    close(c.out);
    fs::remove_all(home);
  }
}
