// A jelly run and a particles run over the loopback channel of the built program: started with curl,
// their frames read from the run's channel stream, then stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/src/child_process.hpp"

namespace fs = std::filesystem;
using namespace tl_test_process;

namespace {

// Starts the built program in a temporary directory and talks to it through curl alone, so
// requests, replies and frames cross the real HTTP interface. Each run is started with a channel
// number, its stream is read for a fixed time, and the run is then stopped by its id. Refused
// starts are checked by message and status. The process id in the directory name keeps test
// processes running at the same time apart.
struct Program : tl_test_process::RunningProgram {
  Program() : tl_test_process::RunningProgram(TL_TESSALOOM_PATH, fs::temp_directory_path() / ("tl-live-loop-" + std::to_string(getpid()))) {}
  // What the channel's stream sends within `seconds`.
  std::string events(int channel, const std::string& seconds) const {
    // The time limit is what ends the read while a run is still sending, so the result is whatever
    // arrived by then and may stop in the middle of an event. `-N` turns off curl's output
    // buffering.
    return sh("curl -s -N --max-time " + seconds + " " + auth() + "'" + url + "/channel/" + std::to_string(channel) +
              "'");
  }
};

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  // Moves on by one character after each match, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(LiveLoopback, JellyAndParticlesRunGiveFramesAndStop) {
  Program p;
  const std::string jelly = R"({"sources":[{"owner":"sq","loops":[[[10,10],[40,10],[40,40],[10,40]]]}],)"
                            R"("board":[100,100],"settings":{"softness":0.5,"springback":0.5,"gravity":true}})";
  auto started = p.ipc("physics_jelly_start", R"({"request":)" + jelly + R"(,"onEvent":"__CHANNEL__:7"})");
  EXPECT_TRUE(started.starts_with(R"({"run":1,"total":300,"bodies":[{"owner":"sq","rest":[)")) << started;
  // `ipc` returns the body, a space and the HTTP status, hence the "200" at the end.
  EXPECT_TRUE(started.ends_with(" 200")) << started;
  auto frames = p.events(7, "1");
  EXPECT_NE(frames.find(R"("type":"frame","frame":0,"positions":[[)"), std::string::npos) << frames.substr(0, 300);
  // A low bound, since the number of frames sent in one second depends on the machine's load.
  EXPECT_GE(count(frames, R"("type":"frame")"), 5u);
  EXPECT_EQ(p.ipc("physics_jelly_stop", R"({"run":1})"), "null 200");

  const std::string particles =
      R"({"settings":{"mode":"scatter","count":5000,"spread":0.5},"stampSize":[4,4],"board":[200,100]})";
  started = p.ipc("physics_particles_start", R"({"request":)" + particles + R"(,"onEvent":"__CHANNEL__:8"})");
  // 5000 particles were asked for and the reply says 2000: the count is capped, not refused.
  EXPECT_EQ(started, R"({"run":1,"total":300,"count":2000} 200)");
  frames = p.events(8, "1");
  EXPECT_NE(frames.find(R"("type":"frame","frame":0,"positions":[[)"), std::string::npos) << frames.substr(0, 300);
  EXPECT_GE(count(frames, R"("type":"frame")"), 2u);
  EXPECT_EQ(p.ipc("physics_particles_stop", R"({"run":1})"), "null 200");

  // A board of width 0 leaves no area to place particles in. The error body is a JSON string, so
  // its quotes are part of the expected text.
  const std::string empty = R"({"settings":{"mode":"flow","count":3,"spread":0},"stampSize":[4,4],"board":[0,100]})";
  EXPECT_EQ(p.ipc("physics_particles_start", R"({"request":)" + empty + R"(,"onEvent":"__CHANNEL__:9"})"),
            "\"입자가 놓일 영역이 비어 있어요.\" 400");
  // A loop of two points encloses nothing, so there is no shape to turn into jelly.
  EXPECT_EQ(p.ipc("physics_jelly_start",
                  R"({"request":{"sources":[{"owner":"l","loops":[[[0,0],[5,5]]]}],"settings":[0.5,0.5]},)"
                  R"("onEvent":"__CHANNEL__:10"})"),
            "\"말랑하게 만들 닫힌 도형이나 글자를 골라주세요.\" 400");
}

}  // namespace
