// The program's own options and its channel file: --help and --version answer before anything
// starts (and before a second start would hand over), unknown options end with 2; the running
// instance keeps its channel line in the runtime folder, a second start prints it, and the page it
// serves says what it is.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/src/child_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace tl_test_process;

fs::path fresh(const std::string& name) {
  auto d = fs::temp_directory_path() / ("tl-opts-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d / "run");
  fs::permissions(d / "run", fs::perms::owner_all);
  return d;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The program with `args` in `home`, bounded: an option answer must never wait on anything.
Outcome run_program(const std::string& args, const fs::path& home) {
  const fs::path out = home / "out.txt", err = home / "err.txt";
  const std::string cmd = "env -i HOME='" + home.string() + "' XDG_RUNTIME_DIR='" + (home / "run").string() +
                          "' PATH=/usr/bin:/bin OSTREL_LOG=off OSTREL_FILE_ASSOCIATION=off timeout 20 '" TL_TESSALOOM_PATH
                          "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int s = std::system(cmd.c_str());
  return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, slurp(out), slurp(err)};
}

fs::path channel_file(const fs::path& home) { return home / "run" / "com.dunmere.ostrel" / "channel"; }

}  // namespace

TEST(StartOptions, AnsweredBeforeAnythingStarts) {
  const auto home = fresh("answers");
  struct Case {
    const char* args;
    int status;
    const char* out_starts;
    const char* err;
  };
  const std::string version = std::string("tessaloom ") + TL_VERSION + "\n";
  const std::string unknown = "tessaloom: unknown option '--bogus'\nTry 'tessaloom --help' for more information.\n";
  const Case cases[] = {
      {"--help", 0, "Usage: tessaloom [FILE | LINK]...\n", ""},
      {"-h", 0, "Usage: tessaloom [FILE | LINK]...\n", ""},
      {"--version", 0, version.c_str(), ""},
      {"-V", 0, version.c_str(), ""},
      {"some.pdf --version", 0, version.c_str(), ""},
      {"--bogus", 2, "", unknown.c_str()},
      {"some.pdf --bogus", 2, "", unknown.c_str()},
      {"-x", 2, "", "tessaloom: unknown option '-x'\nTry 'tessaloom --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = run_program(c.args, home);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_TRUE(r.out.starts_with(c.out_starts)) << c.args << ": " << r.out;
    if (c.out_starts == version) {
      EXPECT_EQ(r.out, version) << c.args;
    }
    EXPECT_EQ(r.err, c.err) << c.args;
    // Nothing started: no single-instance folder, no channel.
    EXPECT_FALSE(fs::exists(home / "run" / "com.dunmere.ostrel")) << c.args;
  }
  const Outcome help = run_program("--help", home);
  for (const char* named : {"OSTREL_FILE_ASSOCIATION=off", "OSTREL_LOG", "--version", "101", "channel"})
    EXPECT_NE(help.out.find(named), std::string::npos) << named;
  fs::remove_all(home);
}

TEST(StartOptions, HelpAndVersionDoNotReachARunningInstance) {
  RunningProgram r(TL_TESSALOOM_PATH, fresh("beside"));
  ASSERT_FALSE(r.token.empty());
  const Outcome version = run_program("--version", r.home);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tessaloom ") + TL_VERSION + "\n");
  EXPECT_EQ(run_program("--frobnicate", r.home).status, 2);
  EXPECT_EQ(r.ipc("app_icon"), "\"black\" 200");
}

TEST(StartOptions, ChannelLineKeptWhileRunningAndPrintedByASecondStart) {
  const auto home = fresh("channel");
  auto first = start(TL_TESSALOOM_PATH, {}, home);
  const std::string line = read_line(first.out, 10s);
  ASSERT_TRUE(line.starts_with("OSTREL_IPC http://127.0.0.1:")) << line;
  // The line is printed before the file is written: on a loaded machine the file comes a moment later.
  for (int i = 0; i < 200 && slurp(channel_file(home)) != line; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(slurp(channel_file(home)), line);
  struct stat st {};
  ASSERT_EQ(::stat(channel_file(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second start reaches the running one: the same line, exit 0, no second server.
  auto second = start(TL_TESSALOOM_PATH, {}, home);
  EXPECT_EQ(read_line(second.out, 10s), line);
  EXPECT_EQ(wait_exit(second.pid, 10s), 0);
  close(second.out);

  kill(first.pid, SIGTERM);
  EXPECT_EQ(wait_exit(first.pid, 10s), 0);
  close(first.out);
  EXPECT_FALSE(fs::exists(channel_file(home)));
  fs::remove_all(home);
}

// The placeholder page says what it is, in Korean and English, and pretends no loading.
TEST(StartOptions, PageSaysWhatRuns) {
  RunningProgram r(TL_TESSALOOM_PATH, fresh("page"));
  ASSERT_FALSE(r.token.empty());
  const std::string page = sh("curl -s --max-time 10 '" + r.url + "/?token=" + r.token + "'");
  for (const char* said : {"Tessaloom 네이티브 부분이 실행 중입니다.", "편집기 화면(웹 프런트엔드)은 이 빌드에 들어 있지 않습니다.",
                           "The Tessaloom native side is running.", "The editor front end (the web page) is not part of this build.",
                           "Channel address", "Sign-in state", "/ipc/auth_status"})
    EXPECT_NE(page.find(said), std::string::npos) << said;
  for (const char* gone : {"불러오는 중", "spinner", "animation"}) EXPECT_EQ(page.find(gone), std::string::npos) << gone;
}
