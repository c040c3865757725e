// The trace commands over the loopback channel of the built program, driven with curl.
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
#include <vector>

#include "tests/src/child_process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace tl_test_process;

namespace {

struct Program : tl_test_process::RunningProgram {
  Program()
      : tl_test_process::RunningProgram(TL_TESSALOOM_PATH, fs::temp_directory_path() / ("tl-trace-loop-" + std::to_string(getpid()))) {}
  // A raw image call; `file` holds the body.
  std::string raw(const std::string& command, const fs::path& file, int w, int h) const {
    return curl(raw_args(command, file, w, h));
  }
  std::string raw_args(const std::string& command, const fs::path& file, int w, int h) const {
    return "-H 'Content-Type: application/octet-stream' -H 'x-width: " + std::to_string(w) + "' -H 'x-height: " +
           std::to_string(h) + "' --data-binary @" + file.string() + " '" + url + "/ipc/" + command + "'";
  }
};

// A white picture with a red square.
fs::path write_image(const fs::path& dir, const std::string& name, int w, int h) {
  std::vector<char> px(std::size_t(w) * h * 4, char(255));
  for (int y = 6; y < 14 && y < h; ++y) {
    for (int x = 6; x < 14 && x < w; ++x) {
      char* p = &px[(std::size_t(y) * w + x) * 4];
      p[1] = p[2] = 0;
    }
  }
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary).write(px.data(), static_cast<std::streamsize>(px.size()));
  return path;
}

TEST(TraceLoopback, PrepareLayersSizeCheckAndCancel) {
  Program p;
  const auto square = write_image(p.home, "square.rgba", 20, 20);
  const auto empty = p.home / "empty.rgba";
  std::ofstream(empty).close();

  const auto prepared = p.raw("trace_prepare", square, 20, 20);
  EXPECT_TRUE(prepared.starts_with(
      R"({"width":80,"height":80,"scale":4.0,"pad":2,"layers":[{"index":0,"color":"#ffffff","share":)"))
      << prepared;
  EXPECT_NE(prepared.find(R"("background":true},{"index":1,"color":"#ff0000","share":)"), std::string::npos)
      << prepared;
  EXPECT_TRUE(prepared.ends_with(R"("background":false}]} 200)")) << prepared;
  EXPECT_EQ(p.ipc("trace_layer", R"({"index":2})"), "\"추적할 색을 찾을 수 없습니다.\" 400");

  EXPECT_EQ(p.raw("trace_image", empty, 8000, 5000), "\"이미지 데이터 크기가 맞지 않습니다.\" 400");
  EXPECT_EQ(p.raw("trace_image", empty, 8001, 5000), "\"이미지가 너무 커서 추적할 수 없습니다.\" 400");

  // The cancel flag of the layers stays raised once cancel_trace is called, so the next layer answers
  // the cancellation for certain. Busy and a running trace cancelled are held certain in-process.
  EXPECT_EQ(p.ipc("trace_progress").substr(0, 10), R"({"stage":")");
  EXPECT_EQ(p.ipc("cancel_trace"), "null 200");
  EXPECT_EQ(p.ipc("trace_layer", R"({"index":1})"), "\"trace-cancelled\" 400");
  EXPECT_EQ(p.ipc("trace_release"), "null 200");
  EXPECT_EQ(p.ipc("trace_progress"), "null 200");
  EXPECT_EQ(p.ipc("trace_layer", R"({"index":1})"), "\"추적할 이미지를 먼저 준비해주세요.\" 400");
}

}  // namespace
