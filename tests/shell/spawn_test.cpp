#include "shell/spawn.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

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
  EXPECT_EQ(d.open({"열기", {}, true, {}})->size(), 2u);
  EXPECT_FALSE(d.open({"열기", {}, false, {}}));
  EXPECT_FALSE(d.save({"저장", std::nullopt, {}, {}}));  // nothing scripted: cancelled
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

TEST(Spawn, ChildGetsTheDefaultSignalMaskAndDispositions) {
  // The shell's own threads block SIGINT and SIGTERM and may ignore SIGPIPE.
  std::thread([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    auto old = signal(SIGPIPE, SIG_IGN);
    auto r = run_capture("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
    signal(SIGPIPE, old);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->out.size(), 2 * 25u) << r->out;
    EXPECT_EQ(r->out.substr(0, 24), "SigBlk:\t0000000000000000");
    // The C library keeps two real-time signals of its own (32, 33) as they are; 1..31 are default.
    auto ignored = std::stoull(r->out.substr(33, 16), nullptr, 16);
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << r->out;
  }).join();
}

// A stand-in for zenity that answers names holding newlines (and the separator it was given).
TEST(Zenity, NamesWithNewlinesStayWhole) {
  auto dir = std::filesystem::temp_directory_path() / ("tl-zenity-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto script = dir / "fake-zenity";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nsep='|'\nfor a in \"$@\"; do case \"$a\" in --separator=*) sep=\"${a#--separator=}\";; esac; done\n"
           "printf '%s%s%s\\n' \"$(printf '/x/a\\nb.pdf|c')\" \"$sep\" '/x/d e.pdf'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ZenityDialogs z(script.string());
  auto many = z.open({"열기", {}, true, {}});
  ASSERT_TRUE(many);
  EXPECT_EQ(*many, (std::vector<std::string>{"/x/a\nb.pdf|c", "/x/d e.pdf"}));
  auto one = z.save({"저장", std::nullopt, {}, {}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->substr(0, 12), "/x/a\nb.pdf|c");
  std::filesystem::remove_all(dir);
}

// The arguments zenity is given: an owned dialog is modal, and attached once its owner is on screen.
TEST(Zenity, OwnedDialogsAreModal) {
  auto dir = std::filesystem::temp_directory_path() / ("tl-zenity-args-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto script = dir / "fake-zenity";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --title=*|--separator=*) ;; *) printf '%s ' \"$a\";; esac; done\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ZenityDialogs z(script.string());
  struct Case {
    std::optional<DialogOwner> owner;
    std::string open, save;
  } cases[] = {
      {std::nullopt, "--file-selection --multiple ", "--file-selection --save --confirm-overwrite "},
      {DialogOwner{"main", std::nullopt}, "--file-selection --multiple --modal ",
       "--file-selection --save --confirm-overwrite --modal "},
      {DialogOwner{"main", 0x3a00007}, "--file-selection --multiple --modal --attach=60817415 ",
       "--file-selection --save --confirm-overwrite --modal --attach=60817415 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(z.open({"t", {}, true, c.owner}).value_or(std::vector<std::string>{}),
              std::vector<std::string>{c.open});
    EXPECT_EQ(z.save({"t", std::nullopt, {}, c.owner}).value_or(""), c.save);
  }
  std::filesystem::remove_all(dir);
}
