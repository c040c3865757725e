// The region stages over the loopback channel of the built program, with generated region weights in
// the models folder beside a link to the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/loopback_client.hpp"
#include "tests/src/child_process.hpp"
#include "tests/trace-regions/model_files.hpp"

namespace fs = std::filesystem;
using namespace tl_test_process;

namespace {

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The program finds its model data in `models/` beside itself: a link to it in a folder of our own,
// with generated weights; the folder goes after the program has stopped.
struct ProgramFolder {
  fs::path dir = fs::path(TL_TESSALOOM_PATH).parent_path() / ("regions-loop-" + std::to_string(getpid()));
  ProgramFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir / "models");
    fs::create_hard_link(TL_TESSALOOM_PATH, dir / "tessaloom", ec);
    if (ec) fs::copy_file(TL_TESSALOOM_PATH, dir / "tessaloom");
    write_bytes(dir / "models" / "regions.qvrm",
                regions_test::model_bytes("QVRM", {4}, regions_test::random_region_values(4, 3)));
  }
  ~ProgramFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct Program : ProgramFolder, tl_test_process::RunningProgram {
  Program() : tl_test_process::RunningProgram((dir / "tessaloom").string(), dir / "home") {}
  std::string raw(const std::string& command, const fs::path& body, const std::vector<std::string>& headers) const {
    std::string h;
    for (const auto& x : headers) h += "-H '" + x + "' ";
    return curl("-H 'Content-Type: application/octet-stream' " + h + "--data-binary @" + body.string() + " '" + url +
                "/ipc/" + command + "'");
  }
};

// White with a dark red square in the middle.
fs::path write_picture(const fs::path& dir, int w, int h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 255);
  for (int y = h / 4; y < 3 * h / 4; ++y)
    for (int x = w / 4; x < 3 * w / 4; ++x) {
      auto* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = 128, p[1] = p[2] = 0;
    }
  const auto path = dir / ("picture-" + std::to_string(w) + ".rgba");
  write_bytes(path, px);
  return path;
}

std::vector<std::string> image(int w, int h) {
  return {"x-width: " + std::to_string(w), "x-height: " + std::to_string(h), "x-colors: 4", "x-enlarge: 0"};
}

TEST(RegionsLoopback, BeginModelSettlePayloadThenReleaseMidSettle) {
  Program p;
  const auto small = write_picture(p.dir, 24, 16);
  EXPECT_EQ(p.raw("regions_begin", small, image(24, 16)),
            R"({"colours":[[255.0,255.0,255.0],[128.0,0.0,0.0]],"width":24,"height":16,"enlarged":1} 200)");
  EXPECT_EQ(p.ipc("regions_model", R"({"colours":[[255,255,255],[128,0,0]]})"), "null 200");
  const auto empty = p.dir / "empty";
  write_bytes(empty, {});
  const std::vector<std::string> native = {"x-palette: [[255,255,255],[128,0,0]]", "x-labels: native", "x-missing: 1"};
  const auto settled = p.raw("regions_settle", empty, native);
  EXPECT_TRUE(settled.starts_with(R"({"palette":[[)")) << settled;
  EXPECT_TRUE(settled.ends_with(" 200")) << settled;
  EXPECT_EQ(p.raw("regions_settle", empty, native), "\"추적 결과가 아직 없습니다.\" 400");
  const auto doc = p.ipc("regions_payload", R"({"simplify":28,"gradients":true,"pieces":null})");
  EXPECT_TRUE(doc.starts_with(R"({"width":24,"height":16,"encoding":"base64","labels":")")) << doc;
  EXPECT_NE(doc.find(R"(,"offsets":{"scale":0.01,"vertical":")"), std::string::npos) << doc;
  EXPECT_TRUE(doc.ends_with("} 200")) << doc;
  EXPECT_EQ(p.ipc("regions_payload", R"({"simplify":-1,"gradients":true})"), "\"단순화 정도를 확인해주세요.\" 400");

  // A large picture with noisy page labels keeps the settle stage busy; the release drops its result.
  const int w = 2048, h = 2048;
  EXPECT_TRUE(p.raw("regions_begin", write_picture(p.dir, w, h), image(w, h)).ends_with(" 200"));
  std::vector<std::uint8_t> labels(std::size_t(w) * h);
  std::uint32_t r = 7;
  for (auto& l : labels) r = r * 1664525u + 1013904223u, l = static_cast<std::uint8_t>((r >> 24) % 6);
  // The settle goes out whole on a socket of our own before the pause, so that on a loaded machine the
  // release cannot overtake it (a client process may take longer than the pause to start).
  loopback_client::Socket running(loopback_client::port_of(p.url));
  ASSERT_TRUE(running.ok());
  const std::string labels_body(labels.begin(), labels.end());
  ASSERT_TRUE(running.send("POST /ipc/regions_settle HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           p.token +
                           "\r\nContent-Type: application/octet-stream\r\n"
                           "x-palette: [[255,255,255],[128,0,0],[0,0,0],[0,255,0],[0,0,255],[255,255,0]]\r\n"
                           "x-labels: page\r\nContent-Length: " +
                           std::to_string(labels_body.size()) + "\r\n\r\n" + labels_body));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p.ipc("regions_release"), "null 200");
  const std::string answer = running.response(std::chrono::seconds(60));
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
  EXPECT_EQ(loopback_client::body_of(answer), "\"추적이 취소되었습니다.\"");
  EXPECT_EQ(p.ipc("regions_payload", R"({"simplify":0,"gradients":false})"),
            "\"추적할 이미지가 없습니다. 다시 추적해주세요.\" 400");
}

}  // namespace
