/*
 * Checks how the saved icon variant is read from and written to the `app-icon` file. The first two
 * tests call the reading functions directly under environment overrides; the other two send
 * `app_icon` and `set_app_icon` through a TestApp and compare the answers with what is on disk.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "src/icon.hpp"
#include "test_app.hpp"

namespace fs = std::filesystem;

namespace {
// Creates the parent first because ofstream makes no folders. Opening truncates, so each case
// replaces the one before, and binary mode keeps "\r\n" as given.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
}  // namespace

TEST(IconChoice, ReadingRule) {
  auto dir = app_test::fresh_dir("icon-read");
  // The path is looked up below this variable, so the override must outlive every call in the
  // test.
  tl::env::ScopedOverride local("LOCALAPPDATA", dir.string());
  auto file = dir / "com.dunmere.ostrel" / "app-icon";
  EXPECT_EQ(app_lib::icon_choice_path(), file);
  struct Case {
    const char* content;
    bool white;
  } cases[] = {{"white", true}, {"white\n", true}, {"  white\r\n", true}, {"White", false}, {"black", false},
               {"", false}, {"whitey", false},
               // Unicode white space counts (no-break, ideographic, next line); a zero-width space does not.
               {"\xC2\xA0white\xE3\x80\x80", true}, {"white\xC2\x85", true}, {"white\xE2\x80\x8B", false},
               {"white\n\xFF", false}};
  for (const auto& c : cases) {
    write(file, c.content);
    EXPECT_EQ(app_lib::saved_icon_is_white(), c.white) << c.content;
  }
  fs::remove(file);
  // A missing file reads as not white, the same as an empty one.
  EXPECT_FALSE(app_lib::saved_icon_is_white());
  fs::remove_all(dir);
}

TEST(IconChoice, NoDataFolder) {
  tl::env::ScopedOverride a("LOCALAPPDATA", std::nullopt), b("XDG_DATA_HOME", std::nullopt), c("HOME", std::nullopt);
  EXPECT_FALSE(app_lib::icon_choice_path());
  EXPECT_FALSE(app_lib::saved_icon_is_white());
}

TEST(IconChoice, SetAndApply) {
  app_test::TestApp t("icon-set");
  auto file = t.dir / "data" / "com.dunmere.ostrel" / "app-icon";
  EXPECT_EQ(t.call("app_icon").text, "\"black\"");
  EXPECT_EQ(t.call("set_app_icon", R"({"variant":"black"})").text, "null");  // nothing to remove
  EXPECT_EQ(t.call("set_app_icon", R"({"variant":"white"})").text, "null");
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "white");
  EXPECT_EQ(t.call("app_icon").text, "\"white\"");
  auto w = t.app->windows().get("main");
  // ASSERT stops the test here, before a null window or icon is dereferenced.
  ASSERT_TRUE(w && w->icon);
  EXPECT_EQ(w->icon->width, 256u);
  EXPECT_EQ(t.call("set_app_icon", R"({"variant":""})").text, "null");  // anything else is black
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(t.call("app_icon").text, "\"black\"");
}

// A choice that cannot be saved or removed answers the system's text for the error.
TEST(IconChoice, SaveFailuresAnswerTheSystemText) {
  app_test::TestApp t("icon-fail");
  auto file = t.dir / "data" / "com.dunmere.ostrel" / "app-icon";
  // The child makes the folder non-empty, which is what error 39 reports on removal.
  fs::create_directories(file / "inside");  // a folder where the file would go
  auto white = t.call("set_app_icon", R"({"variant":"white"})");
  EXPECT_EQ(white.kind, tl::shell::Response::Kind::Error);
  EXPECT_EQ(white.text, "Is a directory (os error 21)");
  auto black = t.call("set_app_icon", R"({"variant":"black"})");
  EXPECT_EQ(black.kind, tl::shell::Response::Kind::Error);
  EXPECT_EQ(black.text, "Directory not empty (os error 39)");
  EXPECT_EQ(t.call("app_icon").text, "\"black\"");
  // Counts the entries beside the target: the one expected is the `app-icon` folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);  // no temporary file left
  fs::remove_all(file);
  std::ofstream(t.dir / "data" / "blocker") << "x";
  // The data folder now lies below a regular file, so creating it fails with error 20.
  tl::env::ScopedOverride local("LOCALAPPDATA", (t.dir / "data" / "blocker").string());
  EXPECT_EQ(t.call("set_app_icon", R"({"variant":"white"})").text, "Not a directory (os error 20)");
}
