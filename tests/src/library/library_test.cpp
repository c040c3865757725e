// The library commands through the application's dispatch: kinds, entry names, listing order, the
// size limits and round trips of entry texts.
#include <gtest/gtest.h>

#include "common.hpp"
#include "shell/opener.hpp"

using namespace library_test;
using tl::json::Value;

namespace {
const std::string kBadName = "허용되지 않는 라이브러리 파일 이름입니다.";
const std::string kBadKind = "알 수 없는 라이브러리 종류입니다.";
}  // namespace

TEST(Library, GatedWhenSignedOut) {
  Library t("lib-gate");
  for (auto [cmd, args] : std::vector<std::pair<std::string, Value>>{
           {"list_library", Value::object({{"kind", "blocks"}})},
           {"read_library", Value::object({{"kind", "blocks"}, {"name", "a.ostrel-block.json"}})},
           {"write_library", Value::object({{"kind", "blocks"}, {"name", "a.ostrel-block.json"}, {"json", "{}"}})},
           {"remove_library", Value::object({{"kind", "blocks"}, {"name", "a.ostrel-block.json"}})}})
    EXPECT_TRUE(is_error(t.call_with(cmd, args), kGate)) << cmd;
  EXPECT_FALSE(fs::exists(t.docs));
}

TEST(Library, FreshListCreatesFolderAndBadKindsCreateNothing) {
  Library t("lib-fresh");
  t.sign_in();
  for (const char* kind : {"Blocks", "template", " blocks"})
    EXPECT_TRUE(is_error(t.call_with("list_library", Value::object({{"kind", kind}})), kBadKind)) << kind;
  EXPECT_FALSE(fs::exists(t.docs));
  auto r = t.call_with("list_library", Value::object({{"kind", "blocks"}}));
  EXPECT_EQ(r.text, "[]");
  EXPECT_TRUE(fs::is_directory(t.docs / "blocks"));
}

TEST(Library, EntryNames) {
  for (const char* ok : {"a.ostrel-block.json", "folders.ostrel-library.json", "x.ostrel-template.json",
                         "s.ostrel-snippet.json"})
    EXPECT_TRUE(app_lib::check_library_entry_name(ok)) << ok;
  for (const char* bad : {"", "myfolders.ostrel-library.json", "a.ostrel-block.json.bak", ".ostrel-block.json",
                          "a..b.ostrel-block.json", "sub\\a.ostrel-block.json", "sub/a.ostrel-block.json",
                          "C:a.ostrel-block.json", "a.OSTREL-BLOCK.json"}) {
    auto r = app_lib::check_library_entry_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), kBadName);
  }
}

TEST(Library, WriteListReadRemoveRoundTrip) {
  Library t("lib-round");
  t.sign_in();
  const std::string text = "{\"이름\":\"블록\",\"bytes\":\"\\u0000\\t\"}";
  for (const char* name : {"b.ostrel-block.json", "a.ostrel-block.json"}) {
    auto w = t.call_with("write_library", Value::object({{"kind", "templates"}, {"name", name}, {"json", text}}));
    EXPECT_EQ(w.kind, Response::Kind::Json) << w.text;
    EXPECT_EQ(w.text, "null");
  }
  put(t.docs / "templates" / "notes.txt", "x");
  fs::create_directories(t.docs / "templates" / "c.ostrel-block.json");
  EXPECT_EQ(t.call_with("list_library", Value::object({{"kind", "templates"}})).text,
            "[\"a.ostrel-block.json\",\"b.ostrel-block.json\"]");
  EXPECT_EQ(slurp(t.docs / "templates" / "a.ostrel-block.json"), text);
  auto r = t.call_with("read_library", Value::object({{"kind", "templates"}, {"name", "a.ostrel-block.json"}}));
  ASSERT_EQ(r.kind, Response::Kind::Json);
  auto parsed = tl::json::parse(r.text);
  ASSERT_TRUE(parsed && parsed->as_string());
  EXPECT_EQ(*parsed->as_string(), text);

  EXPECT_EQ(t.call_with("remove_library", Value::object({{"kind", "templates"}, {"name", "a.ostrel-block.json"}})).text,
            "null");
  EXPECT_FALSE(fs::exists(t.docs / "templates" / "a.ostrel-block.json"));
  // Removing what is not there is no failure.
  EXPECT_EQ(t.call_with("remove_library", Value::object({{"kind", "templates"}, {"name", "a.ostrel-block.json"}})).text,
            "null");
  EXPECT_EQ(t.call_with("list_library", Value::object({{"kind", "templates"}})).text, "[\"b.ostrel-block.json\"]");
  // A refused name fails after the folder was made.
  EXPECT_TRUE(is_error(t.call_with("read_library", Value::object({{"kind", "blocks"}, {"name", "../x.ostrel-block.json"}})),
                       kBadName));
  EXPECT_TRUE(fs::is_directory(t.docs / "blocks"));
}

TEST(Library, ReadErrorsAndSizeLimits) {
  Library t("lib-limits");
  t.sign_in();
  put(t.docs / "blocks" / "bad.ostrel-block.json", "\xff\xfe{}");
  auto r = t.call_with("read_library", Value::object({{"kind", "blocks"}, {"name", "bad.ostrel-block.json"}}));
  EXPECT_EQ(r.kind, Response::Kind::Error);
  EXPECT_NE(r.text.find("multibyte"), std::string::npos) << r.text;
  EXPECT_EQ(slurp(t.docs / "blocks" / "bad.ostrel-block.json"), "\xff\xfe{}");
  r = t.call_with("read_library", Value::object({{"kind", "blocks"}, {"name", "none.ostrel-block.json"}}));
  EXPECT_EQ(r.kind, Response::Kind::Error);
  EXPECT_NE(r.text.find("No such file"), std::string::npos) << r.text;

  // Exactly the limit is written; one byte more is refused before any folder is made. (The bodies are
  // called directly: 64 MiB through the JSON dispatch would only test the dispatch.)
  fs::remove_all(t.docs);
  std::string big(app_lib::kLibraryWriteLimit + 1, ' ');
  auto w = app_lib::write_library(*t.app, "blocks", "a.ostrel-block.json", big);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "라이브러리 파일이 너무 큽니다.");
  EXPECT_FALSE(fs::exists(t.docs));
  big.pop_back();
  EXPECT_TRUE(app_lib::write_library(*t.app, "blocks", "a.ostrel-block.json", big));
  EXPECT_EQ(fs::file_size(t.docs / "blocks" / "a.ostrel-block.json"), app_lib::kLibraryWriteLimit);
  // A file grown past the limit behind our back is not read whole into memory.
  {
    std::ofstream(t.docs / "blocks" / "a.ostrel-block.json", std::ios::app) << ' ';
  }
  EXPECT_TRUE(is_error(t.call_with("read_library", Value::object({{"kind", "blocks"}, {"name", "a.ostrel-block.json"}})),
                       "라이브러리 파일이 너무 큽니다."));
}

// Without a Documents folder (no home, no user-dirs entry) the roaming application data holds Ostrel;
// with neither, the path is unknown.
TEST(Library, DocumentsFallBackToRoamingData) {
  tl::env::ScopedOverride home("HOME", std::nullopt);
  {
    tl::env::ScopedOverride config("XDG_CONFIG_HOME", "/nowhere/cfg");
    EXPECT_EQ(app_lib::app_documents_folder(), fs::path("/nowhere/cfg/com.dunmere.ostrel/Ostrel"));
  }
  tl::env::ScopedOverride config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(app_lib::app_documents_folder());
}

// The folder goes to the file manager as its one argument and the command does not wait; the kind's
// folder is there before it is shown, and the opener's failure is the answer.
TEST(Library, OpenInFileManagerShowsTheFolder) {
  Library t("lib-reveal");
  t.sign_in();
  auto opener = std::make_shared<tl::shell::RecordingOpener>();
  t.app->state<tl::shell::Opener>()->set_backend(opener);
  EXPECT_TRUE(app_lib::open_in_file_manager(*t.app, t.dir / "somewhere"));
  EXPECT_EQ(t.call_with("reveal_library", Value::object({{"kind", "templates"}})).text, "null");
  EXPECT_TRUE(fs::is_directory(t.docs / "templates"));
  const auto seen = opener->entries();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, (t.dir / "somewhere").string());
  EXPECT_EQ(seen[1].target, (t.docs / "templates").string());
  opener->fail_with("No such file or directory (os error 2)");
  const auto failed = app_lib::open_in_file_manager(*t.app, t.docs);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}
