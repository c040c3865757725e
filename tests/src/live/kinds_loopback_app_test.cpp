// Every simulation kind over the built program's loopback channel, as the front end drives it: started
// with a channel, paused, pointer-moved, obstacle-moved, played again and stopped, its frames read from
// the channel's stream. The kinds run side by side in one program.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/src/child_process.hpp"
#include "tests/src/live/kinds.hpp"
#include "tests/src/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tl_test_process;
using app_test_kinds::kKinds;

struct Program {
  fs::path home = app_test::fresh_dir("live-kinds-loopback");
  Child child;
  std::string url, token;

  Program() {
    fs::create_directories(home / "run");
    child = start(TL_TESSALOOM_PATH, {}, home);
    auto e = read_endpoint(child.out);
    url = e.url;
    token = e.token;
  }
  ~Program() {
    kill(child.pid, SIGTERM);
    wait_exit(child.pid, 5s);
    close(child.out);
    std::error_code ec;  // the program's helpers may still be writing there
    fs::remove_all(home, ec);
  }
  std::string ipc(const std::string& command, const std::string& json) const {
    const auto body = home / (command + ".json");
    std::ofstream(body, std::ios::binary) << json;
    auto out = sh("curl -s --max-time 5 -H 'Authorization: Bearer " + token +
                  "' -H 'Content-Type: application/json' --data-binary @" + body.string() + " '" + url + "/ipc/" +
                  command + "'");
    return out;
  }
  // Reads the channel's stream into a file in the background until it ends (or 60 s pass), then
  // writes "end" into the file's ".end" twin.
  fs::path follow(int channel) const {
    const auto file = home / ("channel-" + std::to_string(channel) + ".txt");
    sh("((curl -s -N --max-time 60 -H 'Authorization: Bearer " + token + "' " + url + "/channel/" +
       std::to_string(channel) + " > " + file.string() + "; echo end > " + file.string() + ".end) > /dev/null 2>&1 &)");
    return file;
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool eventually(const fs::path& file, const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (slurp(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(LiveKindsLoopback, EachKindStartedPausedPointedMovedAndStopped) {
  Program p;
  ASSERT_FALSE(p.token.empty());
  constexpr int kFirst = 20;
  std::vector<fs::path> streams;
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const auto& k = kKinds[i];
    const int channel = kFirst + static_cast<int>(i);
    const std::string n = k.name;
    auto reply = p.ipc("physics_" + n + "_start",
                       R"({"request":)" + std::string(k.request) + R"(,"onEvent":"__CHANNEL__:)" +
                           std::to_string(channel) + R"("})");
    // Each kind keeps its own run ids, so every first run is run 1.
    EXPECT_EQ(reply.rfind(R"({"run":1,"total":)", 0), 0u) << n << ": " << reply;
    // Held until its turn: a run left playing may finish before a slow loop reaches it.
    EXPECT_EQ(p.ipc("physics_" + n + "_play", R"({"run":1,"playing":false})"), "null") << n;
    streams.push_back(p.follow(channel));
  }
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const std::string n = kKinds[i].name;
    SCOPED_TRACE(n);
    EXPECT_TRUE(eventually(streams[i], R"(data: {"type":"frame","frame":0,"positions":)")) << slurp(streams[i]);
    EXPECT_EQ(p.ipc("physics_" + n + "_play", R"({"run":1,"playing":true})"), "null");
    EXPECT_TRUE(eventually(streams[i], R"(data: {"type":"frame","frame":1,)"));
    EXPECT_EQ(p.ipc("physics_" + n + "_play", R"({"run":1,"playing":false})"), "null");
    EXPECT_EQ(p.ipc("physics_" + n + "_pointer", R"({"run":1,"pointer":{"x":50,"y":50,"r":10,"down":true}})"), "null");
    const bool obstacles = n != "marble" && n != "rope" && n != "particles";
    EXPECT_EQ(p.ipc("physics_live_obstacle", R"({"kind":")" + n + R"(","run":1,"index":0,"dx":3,"dy":-2,"angle":0})"),
              obstacles ? "true" : "false");
    EXPECT_EQ(p.ipc("physics_" + n + "_play", R"({"run":1,"playing":true})"), "null");
    if (obstacles) {
      EXPECT_TRUE(eventually(streams[i], R"("obstacles":[[3.0,-2.0,0.0]])")) << slurp(streams[i]);
    }
  }
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const std::string n = kKinds[i].name;
    EXPECT_EQ(p.ipc("physics_" + n + "_stop", R"({"run":1})"), "null") << n;
  }
  // A stopped run ends its channel's stream: the program closes it, nothing more arrives.
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    fs::path end = streams[i];
    end += ".end";
    EXPECT_TRUE(eventually(end, "end")) << kKinds[i].name;
  }
}

}  // namespace
