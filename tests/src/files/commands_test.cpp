// The file commands through the application's dispatch: the gate, the dialogs (a recording back end
// stands in for the person) and the granted reads and writes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../test_app.hpp"
#include "shell/dialogs.hpp"
#include "src/auth/state.hpp"

namespace fs = std::filesystem;
using app_test::slurp;
using tl::shell::Response;

namespace {

const std::string kGate = "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.";
const std::string kWriteRefused =
    "저장 위치를 다시 골라주세요. 이번 실행 중 저장·열기 창에서 고른 파일에만 쓸 수 있습니다.";

// Notes each request and answers from a prepared list. Opens and saves are counted apart, so the
// two kinds do not use up each other's answers. A dialog for which no answer was prepared counts
// as cancelled.
class Recording : public tl::shell::DialogBackend {
 public:
  std::vector<tl::shell::OpenRequest> opens;
  std::vector<tl::shell::SaveRequest> saves;
  // The outer list is indexed by the dialog's number, and an empty entry is a cancel. This allows
  // a cancel between two real answers.
  std::vector<std::optional<std::vector<std::string>>> open_answers;
  std::vector<std::optional<std::string>> save_answers;
  std::optional<std::string> failure;  // answered by every dialog when set
  tl::shell::OpenAnswer open(const tl::shell::OpenRequest& r) override {
    // The request is stored before anything is answered, so failed and cancelled dialogs are
    // counted too. After the first push the size is 1 and answer 0 is taken.
    opens.push_back(r);
    if (failure) return std::unexpected(*failure);
    return open_answers.size() >= opens.size() ? open_answers[opens.size() - 1] : std::nullopt;
  }
  tl::shell::SaveAnswer save(const tl::shell::SaveRequest& r) override {
    saves.push_back(r);
    if (failure) return std::unexpected(*failure);
    return save_answers.size() >= saves.size() ? save_answers[saves.size() - 1] : std::nullopt;
  }
};

// Starts the application for a test with the recording dialogs in place of real ones. The pointer
// is shared, so a test can prepare answers and read requests while the application uses the same
// object.
struct Files : app_test::TestApp {
  std::shared_ptr<Recording> dialogs = std::make_shared<Recording>();
  explicit Files(const std::string& name) : TestApp(name) {
    // This has to happen before the first command, or that command would ask the back end that was
    // there before.
    app->state<tl::shell::Dialogs>()->set_backend(dialogs);
  }
  Response write(const std::string& path, std::string_view content) { return write_granted(path, content); }
  Response read(const std::string& path) { return read_granted(path); }
};

// Content that was read arrives as bytes, while errors and JSON arrive as text. Joining them lets
// a comparison show the error message when a read was refused.
std::string text_of(const Response& r) { return r.kind == Response::Kind::Bytes ? std::string(r.bytes.begin(), r.bytes.end()) : r.text; }

}  // namespace

TEST(FileCommands, FreshHomeIsSignedOutAndGated) {
  Files t("files-gate");
  // The status can be asked for while signed out. The four commands that follow are the ones
  // behind the gate.
  auto status = t.call("auth_status");
  EXPECT_EQ(status.text,
            R"({"expires_at":null,"user_id":null,"authenticated":false,"signed_in":false,"signed_in_until":null,)"
            R"("remembered":false,"nickname":null,"pending":false,"exchanging":false,"error":null})");
  std::ofstream(t.dir / "a.png") << "x";
  Response answers[] = {
      t.call("pick_open_files", R"({"title":"t","filters":[],"multiple":false})"),
      t.call("pick_save_file", R"({"title":"t","filters":[]})"),
      t.read((t.dir / "a.png").string()),
      t.write((t.dir / "a.png").string(), "new"),
  };
  for (const auto& r : answers) {
    EXPECT_EQ(r.kind, Response::Kind::Error);
    EXPECT_EQ(r.text, kGate);
  }
  // The gate comes before the dialog: a signed-out user is not asked for a file that would be
  // refused afterwards.
  EXPECT_TRUE(t.dialogs->opens.empty() && t.dialogs->saves.empty());
  EXPECT_EQ(slurp(t.dir / "a.png"), "x");
}

TEST(FileCommands, SaveDialogGrantsThePathAndExportsBesideIt) {
  Files t("files-save");
  t.sign_in();
  auto work = t.dir / "Work";
  fs::create_directories(work / "sub");
  auto doc = (work / "poster.tessaloom").string();
  t.dialogs->save_answers = {doc};
  auto picked = t.call("pick_save_file", R"({"title":"Save","defaultPath":null,"filters":[]})");
  ASSERT_EQ(picked.kind, Response::Kind::Json) << picked.text;
  // The answer is a JSON string, so the expected path is written through the same encoder and gets
  // its quotes and escapes.
  EXPECT_EQ(picked.text, tl::json::write(tl::json::Value(doc)));

  // One chosen document opens more than itself: PNG and PDF files beside it may be written too,
  // under another stem and with the extension in capitals.
  for (const char* name : {"poster.tessaloom", "poster-2.png", "Poster.PDF"}) {
    auto r = t.write((work / name).string(), name);
    EXPECT_EQ(r.kind, Response::Kind::Json) << name << ": " << r.text;
    EXPECT_EQ(r.text, "null");
    EXPECT_EQ(slurp(work / name), name);
  }
  // Each path misses the grant in one way: an extension that is no export, a subfolder, a name
  // that Windows reserves for a device, another folder, and the document's own name in other
  // capitals. The last shows that the document itself is matched by exact spelling.
  for (auto path : {work / "notes.txt", work / "sub" / "poster.png", work / "CON.png", t.dir / "never.pdf",
                    work / "POSTER.tessaloom"}) {
    auto r = t.write(path.string(), "x");
    EXPECT_EQ(r.text, kWriteRefused) << path;
    EXPECT_FALSE(fs::exists(path));
  }
  // The document reads back; an export written through the folder grant does not.
  EXPECT_EQ(text_of(t.read(doc)), "poster.tessaloom");
  EXPECT_EQ(t.read((work / "poster-2.png").string()).text, "열기 창에서 고른 파일만 읽을 수 있습니다.");
  // A JSON body is not content to store.
  auto json_body = t.call("write_granted_file", R"({"path":"x"})");
  EXPECT_EQ(json_body.text, "저장할 내용을 받지 못했습니다.");
  // The folder vanished after the grant: the write fails and nothing is created.
  fs::remove_all(work);
  // The grant outlives the folder, so the message is that of the failed write and not the refusal.
  auto gone = t.write(doc, "x");
  EXPECT_EQ(gone.text.rfind("파일을 쓰지 못했습니다.", 0), 0u) << gone.text;
  EXPECT_FALSE(fs::exists(work));
}

// A dialog that could not be shown fails the command with its reason, where a cancel answers [] or
// null, and grants nothing.
TEST(FileCommands, ADialogThatCannotBeShownFailsTheCommand) {
  Files t("files-no-dialog");
  t.sign_in();
  const std::string why = "no file dialog can be shown: `zenity` cannot open a display";
  // No answers are prepared, so these two dialogs count as cancelled and show the results that a
  // failure must differ from.
  EXPECT_EQ(t.call("pick_open_files", R"({"title":"Open","filters":[],"multiple":true})").text, "[]");
  EXPECT_EQ(t.call("pick_save_file", R"({"title":"Save","filters":[]})").text, "null");
  t.dialogs->failure = why;
  for (const auto& r : {t.call("pick_open_files", R"({"title":"Open","filters":[],"multiple":true})"),
                        t.call("pick_save_file", R"({"title":"Save","filters":[]})")}) {
    EXPECT_EQ(r.kind, Response::Kind::Error);
    // The reason reaches the caller word for word, without a text of the command's own around it.
    EXPECT_EQ(r.text, why);
  }
}

TEST(FileCommands, OpenDialogGrantsFilesInItsOrder) {
  Files t("files-open");
  t.sign_in();
  std::vector<std::string> paths;
  for (const char* n : {"one.svg", "Two.PNG", "three.pdf", "four.svg", "five.png"}) {
    // Each file holds its own name, so a read shows which file was returned and the size is the
    // length of the name: "Two.PNG" and "one.svg" both give 7.
    std::ofstream(t.dir / n) << n;
    paths.push_back((t.dir / n).string());
  }
  // Three dialogs are prepared: two files with a web address between them, a cancel, and three
  // files of which the last will be deleted before the dialog is asked for.
  t.dialogs->open_answers = {std::vector<std::string>{paths[1], "https://example.com/x.png", paths[0]}, std::nullopt,
                             std::vector<std::string>{paths[3], paths[4], paths[2]}};
  auto r = t.call("pick_open_files", R"({"title":"Open","filters":[],"multiple":true})");
  // The web address is dropped without an error, and the files keep the dialog's order, Two.PNG
  // before one.svg, rather than being sorted.
  auto expect = tl::json::Value::array();
  expect.push(tl::json::Value::object({{"path", paths[1]}, {"name", "Two.PNG"}, {"size", 7}}));
  expect.push(tl::json::Value::object({{"path", paths[0]}, {"name", "one.svg"}, {"size", 7}}));
  EXPECT_EQ(r.text, tl::json::write(expect));
  EXPECT_TRUE(t.dialogs->opens[0].multiple);
  EXPECT_EQ(text_of(t.read(paths[1])), "Two.PNG");
  // The grant compares exact spelling, so the same name in small letters is refused as a file that
  // was not chosen.
  EXPECT_EQ(t.read((t.dir / "two.png").string()).text, "열기 창에서 고른 파일만 읽을 수 있습니다.");
  // An opened file may be written back, an export beside it may not.
  EXPECT_EQ(t.write(paths[0], "changed").text, "null");
  EXPECT_EQ(t.write((t.dir / "one.png").string(), "x").text, kWriteRefused);

  // This uses up the second prepared answer, the cancel. It has to come before the next call,
  // which needs the third.
  EXPECT_EQ(t.call("pick_open_files", R"({"title":"Open","filters":[],"multiple":false})").text, "[]");

  // The third file was deleted after it was chosen: its failure names it, the first two stay granted.
  fs::remove(paths[2]);
  auto fail = t.call("pick_open_files", R"({"title":"Open","filters":[],"multiple":true})");
  EXPECT_EQ(fail.text, "three.pdf: 파일을 읽을 수 없습니다. (No such file or directory (os error 2))");
  // The grants are made file by file in the dialog's order, so those before the failing one hold.
  // Grants from the first dialog also outlast the later ones.
  EXPECT_EQ(text_of(t.read(paths[3])), "four.svg");
  EXPECT_EQ(text_of(t.read(paths[4])), "five.png");
  EXPECT_EQ(text_of(t.read(paths[0])), "changed");
  // A granted file that was deleted before the read.
  fs::remove(paths[0]);
  EXPECT_EQ(t.read(paths[0]).text, "파일을 찾을 수 없습니다. (No such file or directory (os error 2))");
}

TEST(FileCommands, DialogTitleAndFilterLimits) {
  Files t("files-limits");
  t.sign_in();
  std::string title;
  // Each character takes three bytes in UTF-8, which makes 300 bytes. The title is cut to 80
  // characters, hence the 240 bytes expected below, and no character is split.
  for (int i = 0; i < 100; ++i) title += "\xEA\xB0\x80";
  auto filters = tl::json::Value::array();
  // Neither extension is usable, since one has a leading dot and the other a wildcard. A filter
  // left without extensions is dropped whole.
  filters.push(tl::json::Value::object({{"name", "dots"}, {"extensions", tl::json::Value::array({".png", "*.jpg"})}}));
  // An empty extension, one of 13 letters and one with a hyphen are all refused, so this filter
  // goes as well.
  filters.push(tl::json::Value::object({{"name", "bad"}, {"extensions", tl::json::Value::array({"", "toolongextens", "p-g"})}}));
  auto twenty = tl::json::Value::array();
  for (int i = 0; i < 20; ++i) twenty.push("e" + std::to_string(i));
  filters.push(tl::json::Value::object({{"name", std::string(70, 'n')}, {"extensions", twenty}}));
  // Only the bad extension is removed here; the filter stays with the other two in their order and
  // capitals.
  filters.push(tl::json::Value::object({{"name", "mixed"}, {"extensions", tl::json::Value::array({".png", "png", "JPEG12"})}}));
  for (int i = 4; i < 10; ++i)
    filters.push(tl::json::Value::object({{"name", "f" + std::to_string(i)}, {"extensions", tl::json::Value::array({"x"})}}));
  auto args = tl::json::Value::object({{"title", title}, {"filters", filters}, {"multiple", false}});
  EXPECT_EQ(t.call("pick_open_files", tl::json::write(args)).text, "[]");
  ASSERT_EQ(t.dialogs->opens.size(), 1u);
  const auto& req = t.dialogs->opens[0];
  EXPECT_EQ(req.title, title.substr(0, 240));
  // Of the ten filters the first eight are looked at. Two of those are dropped, which leaves the
  // long one, "mixed" and f4 to f7, so index 5 is f7. Dropped filters still use up a place among
  // the eight.
  ASSERT_EQ(req.filters.size(), 6u);  // entries nine and ten are never examined
  EXPECT_EQ(req.filters[0].name, std::string(60, 'n'));
  // Twenty extensions were sent and the first sixteen are kept, e0 to e15.
  EXPECT_EQ(req.filters[0].extensions.size(), 16u);
  EXPECT_EQ(req.filters[0].extensions[15], "e15");
  EXPECT_EQ(req.filters[1].name, "mixed");
  EXPECT_EQ(req.filters[1].extensions, (std::vector<std::string>{"png", "JPEG12"}));
  EXPECT_EQ(req.filters[5].name, "f7");
  // A missing argument is the shell's argument error, before the gate and the dialog.
  auto missing = t.call("pick_open_files", R"({"title":"t","filters":[]})");
  EXPECT_EQ(missing.kind, Response::Kind::Error);
  EXPECT_EQ(t.dialogs->opens.size(), 1u);
}

TEST(FileCommands, SaveDialogSuggestion) {
  Files t("files-suggest");
  t.sign_in();
  auto folder = (t.dir / "Docs").string();
  fs::create_directories(folder);
  struct Case {
    std::optional<std::string> default_path;
    std::optional<std::string> suggestion;
  } cases[] = {
      {"poster.pdf", "poster.pdf"},
      {folder + "/poster.pdf", folder + "/poster.pdf"},
      {(t.dir / "missing" / "poster.pdf").string(), "poster.pdf"},
      {"/" + std::string(4094, 'a'), "/" + std::string(4094, 'a')},
      {"/" + std::string(4095, 'a'), std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // A bare name passes as it is, and a full path passes when its folder exists; otherwise only the
  // file name is suggested. The two long paths mark the limit: 4095 bytes with the slash still
  // pass, 4096 give no suggestion. An empty path counts like an absent one.
  for (const auto& c : cases) {
    auto args = tl::json::Value::object({{"title", "Save"}, {"filters", tl::json::Value::array()}});
    // An empty optional leaves the argument out altogether, which differs from sending an empty
    // string.
    if (c.default_path) args.set("defaultPath", *c.default_path);
    EXPECT_EQ(t.call("pick_save_file", tl::json::write(args)).text, "null");
    ASSERT_FALSE(t.dialogs->saves.empty());
    // Prints the length of the path on failure, since the long cases would fill the output.
    EXPECT_EQ(t.dialogs->saves.back().default_path, c.suggestion) << (c.default_path ? c.default_path->size() : 0);
  }
  // A cancelled save grants nothing.
  EXPECT_EQ(t.write(folder + "/poster.pdf", "x").text, kWriteRefused);
}

// Both dialogs are modal to the window "main"; its id on screen goes along once it has one, and
// without the window the dialog has no owner.
TEST(FileCommands, DialogsAreOwnedByTheMainWindow) {
  Files t("files-owner");
  t.sign_in();
  const std::string open = R"({"title":"t","filters":[],"multiple":true})";
  const std::string save = R"({"title":"t","filters":[]})";
  t.call("pick_open_files", open);
  t.call("pick_save_file", save);
  // The owners are optional, so they are checked before the lines below read through them. At this
  // point the window exists and has a label, but no id on screen yet.
  ASSERT_TRUE(t.dialogs->opens.back().owner && t.dialogs->saves.back().owner);
  EXPECT_EQ(t.dialogs->opens.back().owner->label, "main");
  EXPECT_FALSE(t.dialogs->opens.back().owner->native_id);
  EXPECT_FALSE(t.dialogs->saves.back().owner->native_id);
  // From here the id is known. The same two calls must now carry it, so the owner is looked up for
  // each dialog and not kept from the first.
  ASSERT_TRUE(t.app->windows().set_native_id("main", 0x3a00007));
  t.call("pick_open_files", open);
  t.call("pick_save_file", save);
  EXPECT_EQ(t.dialogs->opens.back().owner->native_id, 0x3a00007u);
  EXPECT_EQ(t.dialogs->saves.back().owner->native_id, 0x3a00007u);
  t.app->windows().close("main");
  t.call("pick_open_files", open);
  t.call("pick_save_file", save);
  // Closing the window does not stop the commands: both dialogs are still requested, now without
  // an owner instead of with the id of a window that is gone.
  EXPECT_FALSE(t.dialogs->opens.back().owner);
  EXPECT_FALSE(t.dialogs->saves.back().owner);
}
