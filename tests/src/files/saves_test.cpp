// Saves keep the user's file as it was (mode, links, owner), names that are not UTF-8 stay reachable,
// and dialogs do not take the workers of short commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../test_app.hpp"
#include "shell/dialogs.hpp"
#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/path_text.hpp"

namespace fs = std::filesystem;
using app_test::slurp;
using tl::shell::Response;

namespace {

struct Saves : app_test::TestApp {
  std::shared_ptr<tl::shell::ScriptedDialogs> dialogs = std::make_shared<tl::shell::ScriptedDialogs>();
  explicit Saves(const std::string& name) : TestApp(name) {
    app->state<tl::shell::Dialogs>()->set_backend(dialogs);
    sign_in();
  }
  Response write(const std::string& text, std::string_view content) { return write_granted(text, content); }
  Response read(const std::string& text) { return read_granted(text); }
  // Picks one file through the dialog and answers the path text the front end receives.
  std::string pick(const std::string& raw) {
    dialogs->push_open(std::vector<std::string>{raw});
    auto r = call("pick_open_files", R"({"title":"Open","filters":[],"multiple":false})");
    auto v = tl::json::parse(r.text);
    if (!v || !v->as_array() || v->as_array()->size() != 1) return "";
    last_name = *(*v->as_array())[0].find("name")->as_string();
    return *(*v->as_array())[0].find("path")->as_string();
  }
  std::string last_name;
};

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

}  // namespace

TEST(Saves, PrivateFileKeepsItsMode) {
  Saves t("saves-mode");
  auto doc = t.dir / "private.tessaloom";
  std::ofstream(doc) << "old";
  fs::permissions(doc, fs::perms::owner_read | fs::perms::owner_write);
  auto text = t.pick(doc.string());
  EXPECT_EQ(t.write(text, "new").text, "null");
  EXPECT_EQ(slurp(doc), "new");
  EXPECT_EQ(stat_of(doc).st_mode & 07777, 0600u);
  EXPECT_EQ(stat_of(doc).st_uid, ::geteuid());
  // A group-readable one stays so too, whatever the umask.
  fs::permissions(doc, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(t.write(text, "newer").text, "null");
  EXPECT_EQ(stat_of(doc).st_mode & 07777, 0640u);
}

TEST(Saves, SymbolicLinkKeepsTheLinkAndReplacesItsTarget) {
  Saves t("saves-link");
  fs::create_directories(t.dir / "real");
  auto target = t.dir / "real" / "poster.tessaloom";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  auto link = t.dir / "poster-link.tessaloom";
  fs::create_symlink("real/poster.tessaloom", link);  // relative to the link's folder
  auto text = t.pick(link.string());
  EXPECT_EQ(t.write(text, "through the link").text, "null");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real/poster.tessaloom");
  EXPECT_EQ(slurp(target), "through the link");
  EXPECT_EQ(stat_of(target).st_mode & 07777, 0600u);
  // Nothing is left beside either of them.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dir / "real"), {}), 1);
}

// A file with several names cannot be replaced in one step without parting the names, and a write in
// place could be torn by a crash: it is refused with its own text and every name keeps the old file.
TEST(Saves, HardLinkedFileIsRefusedAndKept) {
  Saves t("saves-hardlink");
  auto a = t.dir / "a.tessaloom";
  auto b = t.dir / "b.tessaloom";
  std::ofstream(a) << std::string(10000, 'o');
  fs::create_hard_link(a, b);
  auto inode = stat_of(a).st_ino;
  auto text = t.pick(a.string());
  EXPECT_EQ(t.write(text, "short").text, app_lib::files::kHardLinked);
  EXPECT_EQ(slurp(a), std::string(10000, 'o'));
  EXPECT_EQ(slurp(b), std::string(10000, 'o'));
  EXPECT_EQ(stat_of(a).st_ino, inode);
  EXPECT_EQ(stat_of(b).st_nlink, 2u);
  for (const auto& e : fs::directory_iterator(t.dir))
    EXPECT_FALSE(e.path().filename().string().ends_with(".ostrel-tmp")) << e.path();
}

// A CP949 name from a Windows archive: picked, shown readably, read and written back by its text.
TEST(Saves, NonUtf8NameIsReachable) {
  Saves t("saves-cp949");
  const std::string raw_name = "\xB9\xAE\xBC\xAD.tessaloom";  // "문서" in CP949
  auto raw = (t.dir / raw_name).string();
  std::ofstream(raw) << "cp949";
  auto text = t.pick(raw);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);  // no U+FFFD
  EXPECT_EQ(app_lib::files::path_from_text(text), raw);
  EXPECT_EQ(t.last_name, "문서.tessaloom");
  auto read = t.read(text);
  ASSERT_EQ(read.kind, Response::Kind::Bytes) << read.text;
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), "cp949");
  EXPECT_EQ(t.write(text, "written back").text, "null");
  EXPECT_EQ(slurp(raw), "written back");
  for (const auto& e : fs::directory_iterator(t.dir))
    EXPECT_FALSE(e.path().filename().string().ends_with(".ostrel-tmp")) << e.path();
}

TEST(PathText, RoundTripsAnyBytes) {
  using app_lib::files::path_from_text;
  using app_lib::files::path_to_text;
  const std::string cases[] = {"/plain/문서.pdf", "/x/\xB9\xAE.pdf", "/x/\xFF\xFE", "/x/\xEF\x9E\x80", "/x/\xEF\x9E\x80\xFF",
                               "/x/\xE2\x82", "/x/\xF0\x9F\x98\x80 \x80"};
  for (const auto& raw : cases) {
    auto text = path_to_text(raw);
    EXPECT_EQ(path_from_text(text), raw);
  }
  EXPECT_EQ(path_to_text("/plain/문서.pdf"), "/plain/문서.pdf");
  EXPECT_EQ(path_to_text("/x/\xB9"), "/x/\xEF\x9E\xB9");  // U+F7B9
  // A valid name holding an escape character is escaped byte by byte, so it reads back the same.
  EXPECT_EQ(path_to_text("/\xEF\x9E\x80"), "/\xEF\x9F\xAF\xEF\x9E\x9E\xEF\x9E\x80");
}

namespace {
// A dialog that stays open until the test lets it close.
class HeldDialogs : public tl::shell::DialogBackend {
 public:
  tl::shell::OpenAnswer open(const tl::shell::OpenRequest&) override {
    std::unique_lock l(m_);
    ++open_;
    cv_.notify_all();
    cv_.wait(l, [&] { return released_; });
    return std::nullopt;
  }
  tl::shell::SaveAnswer save(const tl::shell::SaveRequest&) override { return std::nullopt; }
  void wait_open(int n) {
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::seconds(10), [&] { return open_ >= n; });
  }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }
  int open_count() {
    std::lock_guard l(m_);
    return open_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int open_ = 0;
  bool released_ = false;
};
}  // namespace

TEST(Saves, OpenDialogsLeaveWorkersForShortCommands) {
  Saves t("saves-pool");
  auto held = std::make_shared<HeldDialogs>();
  t.app->state<tl::shell::Dialogs>()->set_backend(held);
  constexpr int kDialogs = 24;  // more than the workers
  std::vector<std::future<Response>> dialogs;
  for (int i = 0; i < kDialogs; ++i) {
    tl::shell::CallRequest r;
    r.command = "pick_open_files";
    r.payload.value = *tl::json::parse(R"({"title":"Open","filters":[],"multiple":false})");
    dialogs.push_back(t.app->invoke(std::move(r)));
  }
  held->wait_open(kDialogs);
  EXPECT_EQ(held->open_count(), kDialogs);
  // An asynchronous command still answers while every dialog is open.
  auto r = t.call("read_font_face", R"({"path":"/x.ttf","index":-1})");
  EXPECT_EQ(r.kind, Response::Kind::Error);
  held->release();
  for (auto& d : dialogs) EXPECT_EQ(d.get().text, "[]");
}
