#pragma once
// Running the `scrivet` program in a folder of the test's own, and reading what it wrote.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "common/image.hpp"

namespace scrivet_test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string err, out;
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("scrivet-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;  // a test may leave a folder it made read-only
    fs::permissions(dir_ / "ro", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  static std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  // A 24 x 16 picture: a red block on white; with `clear`, a half-transparent block on a transparent
  // ground instead.
  fs::path image(bool clear = false) const {
    tl::image::Pixels px;
    px.width = 24;
    px.height = 16;
    px.layout = tl::image::Layout::Rgba8;
    px.data.assign(24 * 16 * 4, 255);
    for (std::size_t y = 0; y < 16; ++y)
      for (std::size_t x = 0; x < 24; ++x) {
        std::uint8_t* p = &px.data[(y * 24 + x) * 4];
        if (x >= 6 && x < 18 && y >= 4 && y < 12) {
          p[1] = p[2] = 30;
          if (clear) p[3] = 128;
        } else if (clear) {
          p[3] = 0;
        }
      }
    const fs::path path = dir_ / (clear ? "clear.png" : "block.png");
    auto bytes = tl::image::encode_png(px);
    EXPECT_TRUE(bytes);
    if (bytes)
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return path;
  }

  // `env` goes before the program ("NAME=value"); `redirect` may feed standard input ("< file").
  Outcome run(const std::string& args, const std::string& env = "", const std::string& redirect = "< /dev/null") const {
    const fs::path err = dir_ / "stderr.txt", out = dir_ / "stdout.txt";
    const std::string cmd = env + (env.empty() ? "" : " ") + "'" SCRIVET_PROGRAM "' " + args + " " + redirect + " >'" +
                            out.string() + "' 2>'" + err.string() + "'";
    Outcome r;
    const int s = std::system(cmd.c_str());
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.err = slurp(err);
    r.out = slurp(out);
    return r;
  }

  static std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

  fs::path dir_;
};

}  // namespace scrivet_test
