// Ghostscript: where it is looked for, the detail taken from its error output, runs of stand-in
// programs (failures, a run past the time limit) and, when it is installed, a real conversion; the
// command's gate and its answers. Every run leaves no temporary folder behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../test_app.hpp"
#include "common/env.hpp"
#include "shell/spawn.hpp"
#include "src/eps/ghostscript.hpp"
#include "src/files/utf8.hpp"

namespace fs = std::filesystem;
namespace eps = app_lib::eps;
using namespace std::chrono_literals;

namespace {

fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::create_directories(dir);
  auto p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

// The conversion folders of this process still in the temporary folder.
int leftover_folders() {
  int n = 0;
  std::string prefix = "ostrel-eps-" + std::to_string(::getpid()) + "-";
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with(prefix)) ++n;
  return n;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

const char* kEps =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 110 70\n%%EndComments\n"
    "0 0 1 setrgbcolor 10 20 100 50 rectfill showpage\n%%EOF\n";

}  // namespace

TEST(Ghostscript, FoundOnlyWhereItShouldBe) {
  auto dir = app_test::fresh_dir("gs-find");
  auto real = script(dir / "real", "gs", "exit 0");
  script(dir / "windows", "gswin64c", "exit 0");
  script(dir / "relative", "gs", "exit 0");
  {
    tl::env::ScopedOverride gs("OSTREL_GHOSTSCRIPT", std::nullopt);
    tl::env::ScopedOverride path("PATH", (dir / "windows").string() + ":relative:" + (dir / "real").string());
    auto here = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(eps::find_ghostscript(), real.string());
    fs::current_path(here);
  }
  {
    tl::env::ScopedOverride gs("OSTREL_GHOSTSCRIPT", (dir / "windows" / "gswin64c").string());
    tl::env::ScopedOverride path("PATH", (dir / "real").string());
    EXPECT_EQ(eps::find_ghostscript(), (dir / "windows" / "gswin64c").string());
  }
  {
    tl::env::ScopedOverride gs("OSTREL_GHOSTSCRIPT", dir.string());  // a folder is no program
    tl::env::ScopedOverride path("PATH", (dir / "windows").string());
    EXPECT_EQ(eps::find_ghostscript(), std::nullopt);
  }
  fs::remove_all(dir);
}

TEST(Ghostscript, ErrorDetail) {
  struct Case {
    std::string output, detail;
  } cases[] = {
      {"GPL Ghostscript 10.0\nError: /undefined in foo\r\nmore ERROR\n", "Error: /undefined in foo"},
      {"nothing wrong here\n", ""},
      {"an ERROR at the end", "an ERROR at the end"},
      {std::string(500, 'e') + " error", std::string(200, 'e')},
      {"\xff\xfe error\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(eps::error_detail(c.output), c.detail) << c.output;
  std::string wide = "오류 error " + std::string(300, 'x');
  EXPECT_EQ(app_lib::files::utf8::count(eps::error_detail(wide)), 200u);
}

TEST(Ghostscript, FailuresOfTheProgram) {
  auto dir = app_test::fresh_dir("gs-run");
  struct Case {
    std::string body, text;
  } cases[] = {
      {"echo 'GPL Ghostscript' >&2; printf 'Error: /undefined in foo\\r\\n' >&2; exit 1",
       "EPS 변환기가 이 EPS를 변환하지 못했습니다. Error: /undefined in foo"},
      {"echo 'all is well' >&2; exit 0", "EPS 변환기가 이 EPS를 변환하지 못했습니다."},
      {"exit 3", "EPS 변환기가 이 EPS를 변환하지 못했습니다."},
      {"sleep 5", "EPS 변환 시간이 초과되었습니다. PDF로 내보내 다시 가져와주세요."},
  };
  eps::set_ghostscript_time_limit_for_tests(300ms);
  int i = 0;
  for (const auto& c : cases) {
    auto program = script(dir, "gs" + std::to_string(i++), c.body);
    auto r = eps::run_ghostscript(program.string(), bytes(kEps));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.text) << c.body;
    EXPECT_EQ(leftover_folders(), 0) << c.body;
  }
  // A program that writes the output it is told to: its bytes come back.
  auto copy = script(dir, "gs-copy", "for a; do case $a in -sOutputFile=*) out=${a#-sOutputFile=};; esac; done; printf PDF > \"$out\"");
  auto pdf = eps::run_ghostscript(copy.string(), bytes(kEps));
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(std::string(pdf->begin(), pdf->end()), "PDF");
  auto missing = eps::run_ghostscript((dir / "no-such-program").string(), bytes(kEps));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("EPS 변환기를 실행하지 못했습니다. (")) << missing.error();
  EXPECT_EQ(leftover_folders(), 0);
  eps::set_ghostscript_time_limit_for_tests(std::nullopt);
  fs::remove_all(dir);
}

TEST(Ghostscript, RealConversionKeepsTheBoundingBox) {
  if (!fs::exists("/usr/bin/gs") || !fs::exists("/usr/bin/pdfinfo")) GTEST_SKIP() << "Ghostscript or pdfinfo is not installed";
  auto pdf = eps::run_ghostscript("/usr/bin/gs", bytes(kEps));
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(leftover_folders(), 0);
  auto dir = app_test::fresh_dir("gs-real");
  std::ofstream(dir / "out.pdf", std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), pdf->size());
  auto info = tl::shell::run_capture("/usr/bin/pdfinfo", {"-box", (dir / "out.pdf").string()});
  ASSERT_TRUE(info);
  // pdfinfo pads its columns; compare the words.
  std::string words;
  for (char c : info->out) {
    if (c == ' ' && (words.empty() || words.back() == ' ')) continue;
    words += c;
  }
  EXPECT_NE(words.find("MediaBox: 0.00 0.00 100.00 50.00\n"), std::string::npos) << info->out;
  fs::remove_all(dir);
}

TEST(Ghostscript, TheCommand) {
  app_test::TestApp t("gs-command");
  auto raw = [&](std::string_view body) {
    tl::shell::CallRequest r;
    r.command = "convert_eps_to_pdf";
    r.payload.value = tl::shell::Bytes(body.begin(), body.end());
    return t.app->invoke(std::move(r)).get();
  };
  EXPECT_EQ(raw(kEps).text, "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.");
  EXPECT_EQ(t.call("convert_eps_to_pdf", "{}").text, "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.");
  t.sign_in();
  EXPECT_EQ(t.call("convert_eps_to_pdf", "{}").text, "EPS 데이터가 없습니다.");
  {
    tl::env::ScopedOverride gs("OSTREL_GHOSTSCRIPT", std::nullopt);
    tl::env::ScopedOverride path("PATH", "/nonexistent");
    EXPECT_EQ(raw(kEps).text, "ghostscript-missing");
    EXPECT_EQ(t.call("ghostscript_available").text, "false");
  }
  if (fs::exists("/usr/bin/gs")) {
    auto r = raw(kEps);
    ASSERT_EQ(r.kind, tl::shell::Response::Kind::Bytes) << r.text;
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 5), "%PDF-");
  }
}
