// Ghostscript: where it is looked for, the detail taken from its error output, runs of stand-in
// programs (failures, a run past the time limit, what the program sees of its run) and, when it is
// installed, a real conversion and hostile programs; the command's gate and its answers. Every run
// leaves no temporary folder behind.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <thread>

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
      // Ghostscript prints a PostScript error on standard output.
      {"echo 'Error: /undefined in foo'; echo 'GPL Ghostscript: Unrecoverable error, exit code 1' >&2; exit 1",
       "EPS 변환기가 이 EPS를 변환하지 못했습니다. Error: /undefined in foo"},
      {"echo 'all is well' >&2; exit 0", "EPS 변환기가 이 EPS를 변환하지 못했습니다."},
      // Unicode white space at the end of the detail goes too (an ideographic and a no-break space).
      {"printf 'Error: foo\\343\\200\\200\\302\\240\\n' >&2; exit 1", "EPS 변환기가 이 EPS를 변환하지 못했습니다. Error: foo"},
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

// A file of the run past the size bound ends it: the output, or one of the program's own files.
TEST(Ghostscript, FilesPastTheSizeBoundEndTheRun) {
  auto dir = app_test::fresh_dir("gs-size");
  const std::string out = "for a; do case $a in -sOutputFile=*) out=${a#-sOutputFile=};; esac; done; ";
  struct Case {
    std::string body;
    std::optional<std::size_t> size;  // of the answer; none: refused as too large
  } cases[] = {
      {out + "head -c 4096 /dev/zero > \"$out\"", 4096},
      {out + "head -c 4097 /dev/zero > \"$out\"", std::nullopt},
      {"set -e; " + out + "head -c 4097 /dev/zero > \"$TMPDIR/scratch\"; printf PDF > \"$out\"", std::nullopt},
  };
  eps::set_ghostscript_file_limit_for_tests(4096);
  int i = 0;
  for (const auto& c : cases) {
    auto program = script(dir, "gs" + std::to_string(i++), c.body);
    auto r = eps::run_ghostscript(program.string(), bytes(kEps));
    if (c.size) {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ(r->size(), *c.size) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), eps::kGhostscriptTooLarge) << c.body;
    }
    EXPECT_EQ(leftover_folders(), 0) << c.body;
  }
  // Ghostscript writing pictures without end is stopped at the bound, long before its time limit.
  if (fs::exists("/usr/bin/gs")) {
    eps::set_ghostscript_file_limit_for_tests(std::uint64_t{1} << 20);
    auto r = eps::run_ghostscript(
        "/usr/bin/gs",
        bytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n"
              "<< /EncodeColorImages false /AutoFilterColorImages false /DownsampleColorImages false >> "
              "setdistillerparams /s 65535 string def 0 1 65534 { s exch dup 251 mod put } for\n"
              "{ gsave 100 100 scale 21845 200 8 [21845 0 0 200 0 0] { s } false 3 colorimage grestore } loop\n"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), eps::kGhostscriptTooLarge);
    EXPECT_EQ(leftover_folders(), 0);
  }
  eps::set_ghostscript_file_limit_for_tests(std::nullopt);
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

TEST(Ghostscript, RealFailureNamesThePostScriptError) {
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  auto r = eps::run_ghostscript("/usr/bin/gs", bytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nnosuchop\n"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "EPS 변환기가 이 EPS를 변환하지 못했습니다. Error: /undefined in nosuchop");
  EXPECT_EQ(leftover_folders(), 0);
}

// A program that allocates without end stops at the bound on Ghostscript's memory, well before the
// time limit, with a text that says so.
TEST(Ghostscript, RealAllocationBombStopsAtTheMemoryLimit) {
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  auto r = eps::run_ghostscript("/usr/bin/gs", bytes("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"
                                                     "[ 0 1 5000 { pop 1000000 string } for ] pop showpage\n"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "EPS 변환에 메모리가 너무 많이 필요합니다. PDF로 내보내 다시 가져와주세요.");
  EXPECT_EQ(leftover_folders(), 0);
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

namespace {

// The program's view of its run, as a stand-in program writes it into the output: its environment, its
// working folder and where each of its descriptors leads.
const char* kViewOfTheRun =
    "for a; do case $a in -sOutputFile=*) out=${a#-sOutputFile=};; esac; done\n"
    "{ env | LC_ALL=C sort; echo \"cwd=$(pwd)\";"
    " find /proc/$$/fd -mindepth 1 -printf 'fd %f %l\\n'; } > \"$out\"";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t b = 0;
  while (b < text.size()) {
    auto e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

}  // namespace

// Ghostscript gets nothing of ours: exactly its own environment (its temporary folder inside the run),
// the run folder as its working folder, and none of our descriptors but the three standard streams.
TEST(Ghostscript, TheProgramSeesOnlyItsRun) {
  auto dir = app_test::fresh_dir("gs-view");
  auto program = script(dir, "gs-view", kViewOfTheRun);
  // Descriptors without close-on-exec and variables that would undo -dSAFER, as a careless part of the
  // program or its user might leave them.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::getenv("GS_OPTIONS"), nullptr);
  ::setenv("GS_OPTIONS", "-dNOSAFER", 1);
  auto r = eps::run_ghostscript(program.string(), bytes(kEps));
  ::unsetenv("GS_OPTIONS");
  ::close(sock), ::close(pipe_fds[0]), ::close(pipe_fds[1]);
  ASSERT_TRUE(r) << r.error();
  auto seen = lines(std::string(r->begin(), r->end()));
  std::vector<std::string> env, fds;
  std::string cwd;
  for (const auto& l : seen) {
    if (l.starts_with("cwd=")) cwd = l.substr(4);
    else if (l.starts_with("fd ")) fds.push_back(l);
    else env.push_back(l);
  }
  ASSERT_TRUE(fs::path(cwd).filename().string().starts_with("ostrel-eps-" + std::to_string(::getpid()) + "-")) << cwd;
  auto expected = eps::ghostscript_environment(cwd);
  std::sort(expected.begin(), expected.end());
  // The shell adds its own few (PWD and the like).
  std::erase_if(env, [](const std::string& e) { return e.starts_with("PWD=") || e.starts_with("OLDPWD=") || e.starts_with("SHLVL=") || e.starts_with("_="); });
  EXPECT_EQ(env, expected);
  // One pipe only, the output read by us: standard error, and standard output with it (which the
  // shell keeps a copy of while it writes the view to the file).
  std::set<std::string> pipes;
  std::string error_pipe;
  for (const auto& f : fds) {
    EXPECT_EQ(f.find("socket:"), std::string::npos) << f;
    if (auto at = f.find("pipe:"); at != std::string::npos) pipes.insert(f.substr(at));
    if (f.starts_with("fd 2 ")) error_pipe = f.substr(5);
  }
  EXPECT_EQ(pipes, std::set<std::string>{error_pipe});
  EXPECT_EQ(leftover_folders(), 0);
  fs::remove_all(dir);
}

// Hostile programs run by the real Ghostscript: writing, renaming and deleting files outside their run
// folder is refused and touches nothing, and a conversion cannot read another one running meanwhile.
TEST(Ghostscript, HostileProgramsReachNothingOutsideTheirRun) {
  if (!fs::exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  // Beside the run folders, in the system temporary folder that Ghostscript once was allowed to use.
  const fs::path tmp = fs::temp_directory_path();
  const fs::path mine = tmp / ("tl-gs-hostile-" + std::to_string(::getpid()));
  fs::remove_all(mine);
  fs::create_directories(mine);
  std::ofstream(mine / "draft.txt") << "keep";
  std::ofstream(mine / "a.txt") << "keep";
  const std::string m = mine.string(), created = (tmp / ("tl-gs-new-" + std::to_string(::getpid()))).string();
  auto eps_of = [](const std::string& body) {
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n" + body + "\nshowpage\n";
  };
  const std::string probes[] = {
      "(" + m + "/draft.txt) (w) file dup (owned) writestring closefile",
      "(" + created + ") (w) file closefile",
      "(" + m + "/a.txt) (" + m + "/b.txt) renamefile",
      "(" + m + "/a.txt) deletefile",
  };
  for (const auto& probe : probes) {
    auto r = eps::run_ghostscript("/usr/bin/gs", bytes(eps_of(probe)));
    ASSERT_FALSE(r) << probe;
    // Ghostscript reports the refusal (/invalidfileaccess) on standard output, which is not read.
    EXPECT_TRUE(r.error().starts_with("EPS 변환기가 이 EPS를 변환하지 못했습니다.")) << r.error();
  }
  EXPECT_EQ(app_test::slurp(mine / "draft.txt"), "keep");
  EXPECT_EQ(app_test::slurp(mine / "a.txt"), "keep");
  EXPECT_FALSE(fs::exists(mine / "b.txt"));
  EXPECT_FALSE(fs::exists(created));

  // Another document converted at the same time: a program that looks through every run folder for
  // the other document's marker (spelt apart, so that its own input does not hold it) finds nothing.
  eps::set_ghostscript_time_limit_for_tests(3s);
  auto victim = std::async(std::launch::async, [&] {
    return eps::run_ghostscript("/usr/bin/gs", bytes(eps_of("% VICTIM-MARKER-4d2c\n{} loop")));
  });
  auto until = std::chrono::steady_clock::now() + 5s;
  while (leftover_folders() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(leftover_folders(), 1);
  auto thief = eps::run_ghostscript(
      "/usr/bin/gs",
      bytes(eps_of("/pat 13 string def pat 0 (VICTIM-) putinterval pat 7 (MARKER) putinterval /stole false def\n"
                   "(" + tmp.string() + "/ostrel-eps-*/in.eps) { dup length string copy"
                   " { (r) file dup 4000 string readstring pop exch closefile"
                   " pat search { pop pop pop /stole true def } { pop } ifelse } stopped { clear } if }"
                   " 1024 string filenameforall\n"
                   "stole { [ /Title (STOLE-IT) /DOCINFO pdfmark } if")));
  ASSERT_TRUE(thief) << thief.error();
  EXPECT_EQ(std::string(thief->begin(), thief->end()).find("STOLE-IT"), std::string::npos);
  EXPECT_EQ(victim.wait_for(0s), std::future_status::timeout);  // it was running all along
  EXPECT_FALSE(victim.get());
  eps::set_ghostscript_time_limit_for_tests(std::nullopt);
  EXPECT_EQ(leftover_folders(), 0);
  fs::remove_all(mine);
}
