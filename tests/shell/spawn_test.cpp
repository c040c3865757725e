#include "shell/spawn.hpp"

#include <gtest/gtest.h>

#include "shell/dialogs.hpp"
#include "shell/opener.hpp"

using namespace tl::shell;

TEST(Spawn, ArgumentsReachTheProgramUnchanged) {
  // No shell in between: quotes, semicolons and $() stay plain text.
  auto r = run_capture("printf", {"%s|", "a b", "x;rm -rf /", "$(id)"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "a b|x;rm -rf /|$(id)|");
  auto missing = spawn_detached("tl-no-such-program", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Backends, ScriptedDialogsAndRecordingOpener) {
  ScriptedDialogs d;
  d.push_open(std::vector<std::string>{"/a.pdf", "/b.pdf"});
  d.push_open(std::nullopt);
  EXPECT_EQ(d.open({"열기", {}, true})->size(), 2u);
  EXPECT_FALSE(d.open({"열기", {}, false}));
  EXPECT_FALSE(d.save({"저장", std::nullopt, {}}));  // nothing scripted: cancelled
  EXPECT_EQ(d.titles(), (std::vector<std::string>{"열기", "열기", "저장"}));

  Opener o;
  auto rec = std::make_shared<RecordingOpener>();
  o.set_backend(rec);
  EXPECT_TRUE(o.reveal_folder("/home/u/Documents/Ostrel/blocks"));
  ASSERT_EQ(rec->entries().size(), 1u);
  EXPECT_EQ(rec->entries()[0].program, "xdg-open");
  EXPECT_EQ(rec->entries()[0].target, "/home/u/Documents/Ostrel/blocks");
  rec->fail_with("cannot start");
  EXPECT_EQ(o.open_url("https://example.com").error(), "cannot start");
}
