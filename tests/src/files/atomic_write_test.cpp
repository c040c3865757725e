/*
 * Checks that write_file_atomic gives a file either its whole new content or leaves it as it was.
 * The tests write into fresh folders and then compare the target's bytes and the full list of
 * names, which would reveal a leftover temporary file. They cover plain replacement, refused
 * paths, a failing rename, a write cut off by a size limit in a forked child, and two threads
 * writing the same target. Failures are told apart by their message: one text for the write step
 * and another for the rename.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "../test_app.hpp"
#include "src/files/atomic_write.hpp"

namespace fs = std::filesystem;
using app_lib::files::write_file_atomic;

namespace {

using app_test::slurp;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Sorted, because directory_iterator promises no order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Both texts end in an open parenthesis. The system's reason and the closing one follow, so a full
// message is the constant plus, for example, "Invalid argument (os error 22))".
const std::string kWriteFailed =
    "파일을 쓰지 못했습니다. 디스크 공간과 폴더 권한을 확인해주세요. 기존 파일은 그대로입니다. (";
const std::string kRenameFailed =
    "파일을 바꾸지 못했습니다. 같은 파일이 다른 프로그램(PDF 뷰어 등)에서 열려 있으면 닫고 다시 저장해주세요. "
    "기존 파일은 그대로입니다. (";

}  // namespace

TEST(AtomicWrite, ReplacesAndLeavesNoTemporaryFile) {
  auto dir = app_test::fresh_dir("atomic");
  auto target = dir / "poster.pdf";
  ASSERT_TRUE(write_file_atomic(target.string(), bytes("old")));
  // The first call creates the file and this one replaces it, so both cases pass through the same
  // function.
  ASSERT_TRUE(write_file_atomic(target.string(), bytes("new content")));
  EXPECT_EQ(slurp(target), "new content");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"poster.pdf"});
  ASSERT_TRUE(write_file_atomic((dir / "secret.bin").string(), bytes("x"), 0600));
  // The mask drops the bits beyond the nine access bits; what remains must be exactly the 0600
  // that was asked for.
  EXPECT_EQ(fs::status(dir / "secret.bin").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove_all(dir);
}

TEST(AtomicWrite, RefusedTargets) {
  auto dir = app_test::fresh_dir("atomic-refused");
  // A bare name and the root are refused for want of a folder. The next two have a folder but no
  // usable name: "..", and a name with the byte FF, which does not occur in UTF-8.
  EXPECT_EQ(write_file_atomic("poster.pdf", bytes("x")).error(), "저장할 폴더를 찾을 수 없습니다.");
  EXPECT_EQ(write_file_atomic("/", bytes("x")).error(), "저장할 폴더를 찾을 수 없습니다.");
  EXPECT_EQ(write_file_atomic((dir / "..").string(), bytes("x")).error(), "저장할 파일 이름을 확인해주세요.");
  EXPECT_EQ(write_file_atomic((dir / "bad\xFF.png").string(), bytes("x")).error(), "저장할 파일 이름을 확인해주세요.");
  // A NUL byte would cut the path short: nothing is written anywhere.
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside the string; a plain literal would end there and the test
  // would pass an ordinary path.
  auto nul = write_file_atomic((dir / "a.png").string() + "\0x"s, bytes("x"));
  EXPECT_EQ(nul.error(), kWriteFailed + "Invalid argument (os error 22))");
  EXPECT_TRUE(fs::is_empty(dir));
  // A missing folder is not created.
  auto r = write_file_atomic((dir / "gone" / "a.png").string(), bytes("x"));
  EXPECT_EQ(r.error(), kWriteFailed + "No such file or directory (os error 2))");
  EXPECT_FALSE(fs::exists(dir / "gone"));
  // A rename that cannot replace the target keeps it and removes the temporary file.
  fs::create_directories(dir / "busy.pdf" / "inside");
  // The temporary file can be written here, and the rename then fails because a file cannot
  // replace a folder. That is why the rename message is expected and not the one for writing.
  r = write_file_atomic((dir / "busy.pdf").string(), bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().substr(0, kRenameFailed.size()), kRenameFailed);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"busy.pdf"});
  EXPECT_TRUE(fs::is_directory(dir / "busy.pdf" / "inside"));
  fs::remove_all(dir);
}

// A write cut off by the file-size limit fails cleanly; a process killed by it mid-write leaves the
// old file whole.
TEST(AtomicWrite, FailureOrCrashMidWriteKeepsTheOldFile) {
  auto dir = app_test::fresh_dir("atomic-crash");
  auto target = dir / "doc.tessaloom";
  std::string old(4096, 'o');
  ASSERT_TRUE(write_file_atomic(target.string(), bytes(old)));
  // 1 MiB against a limit of 64 KiB, so the write is surely cut off midway, while the old 4 KiB
  // fit below the limit.
  std::vector<std::uint8_t> big(1 << 20, 'n');

  // The failing run comes first because its folder must hold the document alone. A killed process
  // cannot tidy up, so after the crash only the old content is checked.
  for (bool crash : {false, true}) {
    // A limit or a signal setting would stay with the test process, so both are set in a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit core{0, 0};
      setrlimit(RLIMIT_CORE, &core);
      rlimit size{64 * 1024, 64 * 1024};
      setrlimit(RLIMIT_FSIZE, &size);
      // Crossing the limit raises SIGXFSZ. Ignored, it lets the write return an error that the
      // function can handle; with the default action it kills the process.
      signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
      auto r = write_file_atomic(target.string(), big);
      // _exit leaves at once, without running the test framework's exit code a second time in the
      // child. Status 7 stands for the expected write error and 1 for any other outcome.
      _exit(!r && r.error().rfind(kWriteFailed, 0) == 0 ? 7 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (crash) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"doc.tessaloom"});
    }
    EXPECT_EQ(slurp(target), old);
  }
  fs::remove_all(dir);
}

TEST(AtomicWrite, TwoWritersAtOnceLeaveOneWholeContent) {
  auto dir = app_test::fresh_dir("atomic-race");
  auto target = (dir / "a.png").string();
  // Each content is one letter repeated, so a mixture of both or a shortened file equals neither.
  std::vector<std::uint8_t> a(1 << 20, 'a'), b(1 << 20, 'b');
  // Both calls must succeed: the writers may not get in each other's way over a temporary file,
  // and whichever renames last decides the content.
  std::thread t1([&] { EXPECT_TRUE(write_file_atomic(target, a)); });
  std::thread t2([&] { EXPECT_TRUE(write_file_atomic(target, b)); });
  t1.join();
  t2.join();
  auto got = slurp(target);
  EXPECT_TRUE(got == std::string(a.begin(), a.end()) || got == std::string(b.begin(), b.end()));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.png"});
  fs::remove_all(dir);
}
