// Saves and granted files against a hostile local user: writers killed at random points, stale
// temporary files, hard links, read-only files, FIFOs and links planted in a granted folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "../test_app.hpp"
#include "shell/dialogs.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/granted_io.hpp"
#include "src/files/safe_open.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_test::slurp;
using tl::shell::Response;

namespace {

const std::string kReadRefused = "열기 창에서 고른 파일만 읽을 수 있습니다.";
const std::string kWriteRefused =
    "저장 위치를 다시 골라주세요. 이번 실행 중 저장·열기 창에서 고른 파일에만 쓸 수 있습니다.";

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::string> temps_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().ends_with(".ostrel-tmp")) out.push_back(e.path().filename().string());
  return out;
}

void put(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }

// A child process that saves `content` over `target`, killed after `delay`; with `mid_write`, the delay
// counts from the moment its temporary file appears (or it ended first).
void killed_save(const fs::path& target, const std::vector<std::uint8_t>& content, std::chrono::microseconds delay,
                 bool mid_write) {
  const auto before = temps_in(target.parent_path());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
    auto r = app_lib::files::write_file_atomic(target.string(), content);
    _exit(r ? 0 : 3);
  }
  int status = 0;
  if (mid_write) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (temps_in(target.parent_path()).size() == before.size() && std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, &status, WNOHANG) == pid) return;  // it ended before a temporary file was seen
      std::this_thread::sleep_for(200us);
    }
  }
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

// A save by a process that started after everything in the folder was last changed.
void save_in_new_process(const fs::path& target) {
  std::this_thread::sleep_for(150ms);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(app_lib::files::write_file_atomic(target.string(), bytes("next")) ? 0 : 3);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct Granted : app_test::TestApp {
  std::shared_ptr<tl::shell::ScriptedDialogs> dialogs = std::make_shared<tl::shell::ScriptedDialogs>();
  explicit Granted(const std::string& name) : TestApp(name) {
    app->state<tl::shell::Dialogs>()->set_backend(dialogs);
    sign_in();
  }
  void pick_open(const fs::path& p) {
    dialogs->push_open(std::vector<std::string>{p.string()});
    call("pick_open_files", R"({"title":"Open","filters":[],"multiple":false})");
  }
  void pick_save(const fs::path& p) {
    dialogs->push_save(p.string());
    call("pick_save_file", R"({"title":"Save","filters":[]})");
  }
  // The answer of a call, or a failure when it takes longer than `wait` (a read stuck on a FIFO).
  std::optional<Response> within(std::future<Response> f, std::chrono::milliseconds wait) {
    if (f.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return f.get();
  }
  std::future<Response> read_async(const fs::path& p) {
    tl::shell::CallRequest r;
    r.command = "read_granted_file";
    r.payload.value = tl::json::Value::object({{"path", p.string()}});
    return app->invoke(std::move(r));
  }
};

// Lets a reader that is stuck on a FIFO go (so that a failing test still ends).
void release(const fs::path& fifo) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

}  // namespace

// Twenty writers killed at random points: a plain file always holds the old or the new content whole, a
// hard-linked one is refused at once and both its names keep the old content; the temporary files the
// kills left are gone after the next save into the folder.
TEST(HostileSaves, KilledWritersLeaveWholeFilesAndTheirTemporariesGo) {
  auto dir = app_test::fresh_dir("hostile-kill");
  auto plain = dir / "plain.tessaloom", a = dir / "a.tessaloom", b = dir / "b.tessaloom";
  const std::string old_text(64 * 1024, 'o');
  put(plain, old_text);
  put(a, old_text);
  fs::create_hard_link(a, b);
  const std::vector<std::uint8_t> fresh(48 << 20, 'n');
  std::mt19937 rng(60);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  int torn_off = 0;  // kills that came in the middle of a write (their temporary file is left)
  for (int i = 0; i < 20; ++i) {
    killed_save(plain, fresh, std::chrono::microseconds(delay_us(rng)), true);
    torn_off += !temps_in(dir).empty();
    killed_save(a, fresh, std::chrono::microseconds(delay_us(rng)), false);
    auto p = slurp(plain);
    EXPECT_TRUE(p == old_text || p == std::string(fresh.begin(), fresh.end())) << "round " << i << ": " << p.size();
    EXPECT_EQ(slurp(a), old_text) << "round " << i;
    EXPECT_EQ(slurp(b), old_text) << "round " << i;
  }
  EXPECT_GT(torn_off, 0);
  EXPECT_EQ(app_lib::files::write_file_atomic(a.string(), bytes("x")).error(), app_lib::files::kHardLinked);
  EXPECT_EQ(fs::hard_link_count(a), 2u);

  // Temporary files that are not stale stay: a writer's (locked), and names that only look like ours.
  const std::string locked = ".plain.tessaloom.0123456789ab.ostrel-tmp";
  put(dir / locked, "being written");
  int held = ::open((dir / locked).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const char* n : {".plain.tessaloom.0123456789AB.ostrel-tmp", "plain.tessaloom.0123456789ab.ostrel-tmp",
                        ".plain.tessaloom.0123456789a.ostrel-tmp"})
    put(dir / n, "not ours");
  save_in_new_process(dir / "other.png");
  EXPECT_EQ(slurp(dir / "other.png"), "next");
  auto left = temps_in(dir);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".plain.tessaloom.0123456789AB.ostrel-tmp",
                                            ".plain.tessaloom.0123456789a.ostrel-tmp", locked,
                                            "plain.tessaloom.0123456789ab.ostrel-tmp"}));
  ::close(held);
  fs::remove_all(dir);
}

// A temporary file from before the start of the program goes at the next save, also in this process.
TEST(HostileSaves, StaleTemporaryGoesAtTheNextSave) {
  auto dir = app_test::fresh_dir("hostile-stale");
  const auto stale = dir / ".poster.pdf.3f09a1c4be27.ostrel-tmp";
  put(stale, std::string(1000, 'x'));
  timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);
  ASSERT_TRUE(app_lib::files::write_file_atomic((dir / "poster.pdf").string(), bytes("pdf")));
  EXPECT_TRUE(temps_in(dir).empty());
  fs::remove_all(dir);
}

TEST(HostileSaves, ReadOnlyAndSpecialTargetsAreRefusedAndKept) {
  Granted t("hostile-readonly");
  auto doc = t.dir / "kept.tessaloom";
  put(doc, "old");
  fs::permissions(doc, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  t.pick_open(doc);
  auto r = t.write_granted(doc.string(), "new");
  EXPECT_EQ(r.text, app_lib::files::kReadOnly);
  EXPECT_EQ(slurp(doc), "old");
  EXPECT_EQ(fs::status(doc).permissions() & fs::perms::all, fs::perms(0444));
  // A FIFO (or a device) at the target is not replaced.
  auto fifo = t.dir / "pipe.tessaloom";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  t.pick_open(fifo);
  EXPECT_EQ(t.write_granted(fifo.string(), "new").text, app_lib::files::kNotRegularTarget);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(temps_in(t.dir).empty());
}

TEST(HostileGranted, FifoReadAnswersAtOnce) {
  Granted t("hostile-fifo");
  auto fifo = t.dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  t.pick_open(fifo);
  std::vector<std::future<Response>> reads;
  for (int i = 0; i < 24; ++i) reads.push_back(t.read_async(fifo));  // more than the pool's threads
  for (auto& f : reads) {
    auto r = t.within(std::move(f), 5s);
    if (!r) release(fifo);
    ASSERT_TRUE(r) << "a read waits on the FIFO";
    EXPECT_EQ(r->kind, Response::Kind::Error);
    EXPECT_EQ(r->text, app_lib::files::kReadNotRegular);
  }
  put(t.dir / "real.png", "png");
  t.pick_open(t.dir / "real.png");
  EXPECT_EQ(t.read_granted((t.dir / "real.png").string()).kind, Response::Kind::Bytes);
}

// Links planted in a granted folder after the user chose: nothing is read or written outside it, and
// the stored sign-in is never reached. A link the user chose itself still leads to its file.
TEST(HostileGranted, PlantedLinksNeverLeadOutside) {
  Granted t("hostile-links");
  auto granted = t.dir / "granted", outside = t.dir / "outside";
  fs::create_directories(granted);
  fs::create_directories(outside);
  fs::create_directories(t.dir / "data" / "com.dunmere.ostrel");
  auto sign_in = t.dir / "data" / "com.dunmere.ostrel" / "sign-in.bin";
  put(sign_in, "sealed");
  put(outside / "secret.txt", "secret");
  t.pick_save(granted / "export.png");  // grants the file and, for exports, its folder

  // An export name that is a link: the link itself is replaced, its target left alone.
  fs::create_symlink(outside / "secret.txt", granted / "link.png");
  fs::create_symlink(sign_in, granted / "signin.png");
  fs::create_symlink(outside / "new.txt", granted / "dangling.png");
  for (const char* n : {"link.png", "signin.png", "dangling.png"}) {
    EXPECT_EQ(t.write_granted((granted / n).string(), "export").text, "null") << n;
    EXPECT_FALSE(fs::is_symlink(granted / n)) << n;
    EXPECT_EQ(slurp(granted / n), "export");
  }
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  EXPECT_EQ(slurp(sign_in), "sealed");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));

  // The granted file turned into a link after it was chosen: refused both ways.
  fs::remove(granted / "export.png");
  fs::create_symlink(outside / "secret.txt", granted / "export.png");
  EXPECT_EQ(t.write_granted((granted / "export.png").string(), "x").text, kWriteRefused);
  EXPECT_EQ(t.read_granted((granted / "export.png").string()).text, kReadRefused);
  fs::remove(granted / "export.png");
  fs::create_symlink(sign_in, granted / "export.png");
  EXPECT_EQ(t.write_granted((granted / "export.png").string(), "x").text, kWriteRefused);
  EXPECT_EQ(t.read_granted((granted / "export.png").string()).text, kReadRefused);
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  EXPECT_EQ(slurp(sign_in), "sealed");

  // The granted folder swapped for a link to another folder.
  fs::rename(granted, t.dir / "moved");
  fs::create_symlink(outside, granted);
  EXPECT_EQ(t.write_granted((granted / "new.png").string(), "x").text, kWriteRefused);
  EXPECT_FALSE(fs::exists(outside / "new.png"));

  // A file chosen in the program's own data folder is not served either.
  t.pick_open(sign_in);
  EXPECT_EQ(t.read_granted((sign_in).string()).text, kReadRefused);
  EXPECT_EQ(t.write_granted(sign_in.string(), "x").text, kWriteRefused);
  EXPECT_EQ(slurp(sign_in), "sealed");

  // A link the user chose leads to its file, for as long as it leads there.
  put(outside / "picked.tessaloom", "picked");
  fs::create_symlink(outside / "picked.tessaloom", t.dir / "picked-link.tessaloom");
  t.pick_open(t.dir / "picked-link.tessaloom");
  EXPECT_EQ(t.write_granted((t.dir / "picked-link.tessaloom").string(), "through").text, "null");
  EXPECT_EQ(slurp(outside / "picked.tessaloom"), "through");
  fs::remove(t.dir / "picked-link.tessaloom");
  fs::create_symlink(outside / "secret.txt", t.dir / "picked-link.tessaloom");
  EXPECT_EQ(t.read_granted((t.dir / "picked-link.tessaloom").string()).text, kReadRefused);
}

// In a shared sticky folder (mode 1777, as /tmp) another user plants a link to one of our files under a
// name we then pick in the save dialog: it is not written through. The user's own links there, and the
// folder owner's, still lead to their files, as the kernel's rule for such folders has it; outside a
// sticky folder a link is followed whoever made it.
TEST(HostileGranted, AnotherUsersLinkInASharedFolderIsNotWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of other users needs root";
  Granted t("hostile-sticky");
  const uid_t folder_owner = 1234, other = 4321;
  auto shared = t.dir / "shared", open_folder = t.dir / "open", home = t.dir / "home";
  fs::create_directories(shared);
  fs::create_directories(open_folder);
  fs::create_directories(home);
  ASSERT_EQ(::chown(shared.c_str(), folder_owner, folder_owner), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
  struct Case {
    fs::path link;
    uid_t owner;
    bool written;
  } cases[] = {
      {shared / "report.png", other, false},
      {shared / "mine.png", ::geteuid(), true},
      {shared / "owners.png", folder_owner, true},
      {open_folder / "report.png", other, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto target = home / ("notes-" + std::to_string(i++) + ".txt");
    put(target, "notes");
    fs::create_symlink(target, c.link);
    ASSERT_EQ(::lchown(c.link.c_str(), c.owner, c.owner), 0);
    t.pick_save(c.link);
    auto r = t.write_granted(c.link.string(), "picture");
    if (c.written) {
      EXPECT_EQ(r.text, "null") << c.link;
      EXPECT_EQ(slurp(target), "picture") << c.link;
      EXPECT_TRUE(fs::is_symlink(c.link)) << c.link;
    } else {
      EXPECT_EQ(r.text, app_lib::files::kForeignLink) << c.link;
      EXPECT_EQ(slurp(target), "notes") << c.link;
    }
  }
  // The same link further up the path: a planted link to a folder of ours.
  fs::create_directory_symlink(home, shared / "docs");
  ASSERT_EQ(::lchown((shared / "docs").c_str(), other, other), 0);
  t.pick_save(shared / "docs" / "notes-0.txt");
  EXPECT_EQ(t.write_granted((shared / "docs" / "notes-0.txt").string(), "picture").text, app_lib::files::kForeignLink);
  EXPECT_EQ(slurp(home / "notes-0.txt"), "notes");
  // Saves that follow links by themselves keep to the same rule.
  auto direct = app_lib::files::write_file_atomic((shared / "report.png").string(), bytes("picture"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), app_lib::files::kForeignLink);
  EXPECT_EQ(slurp(home / "notes-0.txt"), "notes");
}
