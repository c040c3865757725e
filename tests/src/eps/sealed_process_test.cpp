// The built program with conversions running: eight endless conversions leave other commands
// answering; neither Ghostscript nor a run folder outlives the program however it ends; stale run
// folders of a killed program go at the next start (ours only); and no program it starts holds any of
// the server's sockets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "../../shell/loopback_client.hpp"
#include "../child_process.hpp"
#include "common/env.hpp"
#include "src/auth/state.hpp"
#include "src/auth/stored.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tl_test_process;

namespace {

namespace auth = app_lib::auth;

// A remembered sign-in in the program's data folder, as an earlier run leaves it.
void write_sign_in(const fs::path& home) {
  tl::env::ScopedOverride bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  auto folder = home / "data" / "com.dunmere.ostrel";
  fs::create_directories(folder);
  auto now = auth::unix_now();
  auto plain = auth::device_json(auth::Device{"0f8fad5b-d9cb-469f-a165-70867728950e", now, now + auth::kKeepSeconds,
                                              true, std::nullopt});
  auto sealed = auth::protect_sign_in({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()},
                                      auth::Direction::Protect, folder.string());
  ASSERT_TRUE(sealed);
  std::ofstream(folder / auth::kSignInFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
}

std::string slurp_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void put(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (executable) ::chmod(p.c_str(), 0755);
}

// The program in a home of its own, with its own temporary folder, signed in.
struct Program {
  fs::path home;
  Child child;
  std::string url, token;
  bool ended = false;

  Program(const std::string& name, std::vector<std::string> env) {
    home = fs::temp_directory_path() / ("tl-sealed-" + name + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home / "run");
    fs::create_directories(tmp());
    write_sign_in(home);
    env.push_back("TMPDIR=" + tmp().string());
    child = start(TL_TESSALOOM_PATH, {}, home, env);
    auto e = read_endpoint(child.out);
    url = e.url;
    token = e.token;
  }
  ~Program() {
    if (!ended) end(SIGKILL);
    close(child.out);
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path tmp() const { return home / "tmp"; }
  void end(int sig) {
    ::kill(child.pid, sig);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ended = true;
  }
  std::string curl(const std::string& args) const {
    return sh("curl -s --max-time 120 -w ' %{http_code}' -H 'Authorization: Bearer " + token + "' " + args);
  }
  std::string ipc(const std::string& command, const std::string& json = "{}") const {
    return curl("-H 'Content-Type: application/json' -d '" + json + "' '" + url + "/ipc/" + command + "'");
  }
  std::string ipc_file(const std::string& command, const fs::path& body) const {
    return curl("-H 'Content-Type: application/octet-stream' --data-binary @" + body.string() + " '" + url + "/ipc/" +
                command + "'");
  }
  // Run folders in the program's temporary folder.
  int run_folders() const {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(tmp(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("ostrel-eps-")) ++n;
    return n;
  }
  // Processes working in, or named after, a run folder of this program: Ghostscript and its keeper.
  int run_processes() const {
    const std::string mark = (tmp() / "ostrel-eps-").string();
    int n = 0;
    std::error_code ec;
    // A process may end while the listing is read; the listing then goes on rather than throw.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const auto& e = *it;
      const auto name = e.path().filename().string();
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
      std::error_code e2;
      auto cwd = fs::read_symlink(e.path() / "cwd", e2).string();
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(in)), {});
      if (cwd.starts_with(mark) || cmdline.find(mark) != std::string::npos) ++n;
    }
    return n;
  }
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

const char* kEndless = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n{} loop\n";

}  // namespace

// Eight endless conversions: a short command still answers at once. Then the program is stopped
// (SIGTERM, a normal close) or killed: 2 s later no Ghostscript and no run folder is left.
TEST(SealedProcess, EndlessConversionsNeitherStallNorOutliveTheProgram) {
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    Program p("endless", {"OSTREL_GHOSTSCRIPT=/usr/bin/gs"});
    ASSERT_FALSE(p.token.empty());
    put(p.home / "loop.eps", kEndless);
    // Joined however the test body is left, so that a failure is reported and the program is ended.
    std::vector<std::jthread> calls;
    for (int i = 0; i < 8; ++i) calls.emplace_back([&] { p.ipc_file("convert_eps_to_pdf", p.home / "loop.eps"); });
    EXPECT_TRUE(wait_until([&] { return p.run_folders() == 8 && p.run_processes() >= 8; }, 30s))
        << p.run_folders() << " folders, " << p.run_processes() << " processes";
    auto started = std::chrono::steady_clock::now();
    auto answer = p.ipc("list_library", R"({"kind":"blocks"})");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answer.ends_with(" 200")) << answer;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_LT(took, 1s) << ms << " ms";
    RecordProperty(sig == SIGTERM ? "list_library_ms_before_sigterm" : "list_library_ms_before_sigkill", std::to_string(ms));
    p.end(sig);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(p.run_processes(), 0);
    EXPECT_EQ(p.run_folders(), 0);
    for (auto& c : calls) c.join();
  }
}

// Four dictionary bombs, then four string bombs, read by the app's own interpreter at once: each
// is refused by the conversions' shared budget, a short command answers meanwhile, and the program
// stays under 1.5 GB.
TEST(SealedProcess, FourBombsAtOnceLeaveTheProgramAnswering) {
  const fs::path corpus = [] {
    const char* other = std::getenv("TL_REAL_CORPUS");
    return fs::path(other ? other : TL_REAL_CORPUS) / "ps-small";
  }();
  for (const char* name : {"h07-dictgrow.eps", "h12-strings.eps"})
    if (!fs::exists(corpus / name)) GTEST_SKIP() << "no " << (corpus / name) << ": the real corpus is absent";
  Program p("bombs", {});
  ASSERT_FALSE(p.token.empty());
  for (const char* name : {"h07-dictgrow.eps", "h12-strings.eps"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> answers(4);
    std::vector<std::thread> calls;
    for (auto& a : answers)
      calls.emplace_back([&, name] {
        a = p.curl("-H 'Content-Type: application/octet-stream' -H 'x-kind: postscript' --data-binary @" +
                   (corpus / name).string() + " '" + p.url + "/ipc/convert_foreign_to_pdf'");
      });
    std::this_thread::sleep_for(500ms);
    auto started = std::chrono::steady_clock::now();
    auto answer = p.ipc("list_library", R"({"kind":"blocks"})");
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answer.ends_with(" 200")) << answer;
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    for (auto& c : calls) c.join();
    for (const auto& a : answers) EXPECT_NE(a.find("the program uses too much memory"), std::string::npos) << a;
  }
  // The most the program held, as the kernel counted it.
  std::ifstream status("/proc/" + std::to_string(p.child.pid) + "/status");
  std::uint64_t peak_kb = 0;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) peak_kb = std::stoull(line.substr(6));
  RecordProperty("peak_mb", std::to_string(peak_kb / 1000));
  std::cout << "peak " << peak_kb / 1000 << " MB\n";
  EXPECT_GT(peak_kb, 0u);
  EXPECT_LT(peak_kb, 1'500'000u);
}

// Run folders that a killed program left go at the next start; folders of a running process, of
// another user, links and other names stay.
TEST(SealedProcess, StartUpSweepsOnlyOurStaleRunFolders) {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path base = fs::temp_directory_path() / ("tl-sealed-sweep-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path tmp = base / "home" / "tmp";
  const auto name = [&](pid_t pid, const char* hex) { return tmp / ("ostrel-eps-" + std::to_string(pid) + "-" + hex); };
  put(name(gone, "1f") / "in.eps", "stale");
  put(name(gone, "1f") / "tmp" / "gs_x", "stale");
  put(name(::getpid(), "2f") / "in.eps", "running");  // this process started before it
  put(tmp / "ostrel-eps-x-3f" / "in.eps", "other name");
  put(base / "keep" / "file", "keep");
  fs::create_directory_symlink(base / "keep", name(gone, "4f"));
  const bool root = ::geteuid() == 0;
  if (root) {
    put(name(gone, "5f") / "in.eps", "another user's");
    ASSERT_EQ(::chown(name(gone, "5f").c_str(), 1234, 1234), 0);
  }
  {
    fs::create_directories(base / "home" / "run");
    Child c = start(TL_TESSALOOM_PATH, {}, base / "home", {"TMPDIR=" + tmp.string()});
    EXPECT_TRUE(wait_until([&] { return !fs::exists(name(gone, "1f")); }, 10s));
    ::kill(c.pid, SIGTERM);
    wait_exit(c.pid, 10s);
    close(c.out);
  }
  EXPECT_TRUE(fs::exists(name(::getpid(), "2f") / "in.eps"));
  EXPECT_TRUE(fs::exists(tmp / "ostrel-eps-x-3f" / "in.eps"));
  EXPECT_TRUE(fs::is_symlink(name(gone, "4f")));
  EXPECT_TRUE(fs::exists(base / "keep" / "file"));
  if (root) {
    EXPECT_TRUE(fs::exists(name(gone, "5f") / "in.eps"));
  }
  fs::remove_all(base);
}

// Programs the app starts (Ghostscript, the opener) hold none of the server's sockets, neither the
// listening one nor the open connections.
TEST(SealedProcess, StartedProgramsHoldNoSocketOfTheServer) {
  const fs::path probe_dir = fs::temp_directory_path() / ("tl-sealed-probe-" + std::to_string(::getpid()));
  fs::remove_all(probe_dir);
  const std::string record = "find /proc/$$/fd -mindepth 1 -printf '%f %l\\n' > ";
  put(probe_dir / "gs", "#!/bin/sh\n" + record + (probe_dir / "gs-fds.txt").string() + "\nexit 1\n", true);
  put(probe_dir / "bin" / "xdg-open", "#!/bin/sh\n" + record + (probe_dir / "open-fds.txt").string() + "\n", true);
  Program p("fds", {"OSTREL_GHOSTSCRIPT=" + (probe_dir / "gs").string(),
                    "PATH=" + (probe_dir / "bin").string() + ":/usr/bin:/bin"});
  ASSERT_FALSE(p.token.empty());
  // Connections held open meanwhile, as a front end keeps them.
  std::vector<loopback_client::Socket> held;
  for (int i = 0; i < 4; ++i) held.emplace_back(loopback_client::port_of(p.url));
  put(p.home / "small.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n");
  auto failed = p.ipc_file("convert_eps_to_pdf", p.home / "small.eps");
  EXPECT_TRUE(failed.ends_with(" 400")) << failed;
  p.ipc("reveal_library", R"({"kind":"blocks"})");
  EXPECT_TRUE(wait_until([&] { return fs::exists(probe_dir / "open-fds.txt"); }, 10s));
  std::this_thread::sleep_for(200ms);  // the opener's listing is complete
  for (const char* file : {"gs-fds.txt", "open-fds.txt"}) {
    auto text = slurp_file(probe_dir / file);
    EXPECT_FALSE(text.empty()) << file;
    EXPECT_EQ(text.find("socket:"), std::string::npos) << file << ":\n" << text;
  }
  fs::remove_all(probe_dir);
}
