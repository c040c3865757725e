/*
 * Programs are started for real and judged by their output, exit status or error text: how
 * arguments pass, which signal state a child gets, and how the zenity file dialogs behave. Most
 * dialog tests write small shell scripts into a temporary directory named after the process id,
 * make them executable and give their path to ZenityDialogs, so both the arguments sent and the
 * reading of the answer can be checked without a display. Scripted and recording backends stand in
 * where no program is needed.
 */
#include "shell/spawn.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/dialogs.hpp"
#include "tests/common/own_process.hpp"
#include "shell/opener.hpp"

using namespace tl::shell;

TEST(Spawn, ArgumentsReachTheProgramUnchanged) {
  // No shell in between: quotes, semicolons and $() stay plain text.
  auto r = run_capture("printf", {"%s|", "a b", "x;rm -rf /", "$(id)"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "a b|x;rm -rf /|$(id)|");
  // A program that can't be found fails in the call itself, with the system's text for ENOENT,
  // although the child would run detached.
  auto missing = spawn_detached("tl-no-such-program", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Backends, ScriptedDialogsAndRecordingOpener) {
  ScriptedDialogs d;
  d.push_open(std::vector<std::string>{"/a.pdf", "/b.pdf"});
  // Answers are taken in the order pushed: the two paths go to the first open, this nullopt, a
  // cancel, to the second.
  d.push_open(std::nullopt);
  EXPECT_EQ(d.open({"열기", {}, true, {}}).value()->size(), 2u);
  EXPECT_FALSE(d.open({"열기", {}, false, {}}).value());
  EXPECT_FALSE(d.save({"저장", std::nullopt, {}, {}}).value());  // nothing scripted: cancelled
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
    // An ignored signal and a blocked mask both survive exec, so a child would inherit them unless
    // they were reset. The mask belongs to this thread and ends with it, but the disposition is
    // the whole process's and is put back before an assertion can return.
    auto old = signal(SIGPIPE, SIG_IGN);
    auto r = run_capture("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
    signal(SIGPIPE, old);
    ASSERT_TRUE(r);
    // Each line is 8 characters of label and tab, 16 hex digits and a newline, 25 in all; the
    // second line's digits therefore start at 25 + 8 = 33.
    ASSERT_EQ(r->out.size(), 2 * 25u) << r->out;
    EXPECT_EQ(r->out.substr(0, 24), "SigBlk:\t0000000000000000");
    // The C library keeps two real-time signals of its own (32, 33) as they are; 1..31 are default.
    auto ignored = std::stoull(r->out.substr(33, 16), nullptr, 16);
    // Signal n is bit n - 1, so 31 ones cover signals 1 to 31 and leave out bits 31 and 32.
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << r->out;
  }).join();
}

// A stand-in for zenity that answers names holding newlines (and the separator it was given).
TEST(Zenity, NamesWithNewlinesStayWhole) {
  auto dir = std::filesystem::temp_directory_path() / ("tl-zenity-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto script = dir / "fake-zenity";
  {
    // The inner scope writes out and closes the file before it is run; a program still open for
    // writing can fail to start as busy.
    std::ofstream out(script);
    out << "#!/bin/sh\nsep='|'\nfor a in \"$@\"; do case \"$a\" in --separator=*) sep=\"${a#--separator=}\";; esac; done\n"
           "printf '%s%s%s\\n' \"$(printf '/x/a\\nb.pdf|c')\" \"$sep\" '/x/d e.pdf'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ZenityDialogs z(script.string());
  auto many = z.open({"열기", {}, true, {}});
  ASSERT_TRUE(many && *many);
  // The first name holds both a newline and '|', so splitting at either would give a wrong list;
  // only the separator that open passed tells the two names apart.
  EXPECT_EQ(**many, (std::vector<std::string>{"/x/a\nb.pdf|c", "/x/d e.pdf"}));
  auto one = z.save({"저장", std::nullopt, {}, {}});
  ASSERT_TRUE(one && *one);
  // The script prints both names whatever the mode, so just the 12 characters of the first are
  // compared.
  EXPECT_EQ((*one)->substr(0, 12), "/x/a\nb.pdf|c");
  std::filesystem::remove_all(dir);
}

// The arguments zenity is given: an owned dialog is modal, and attached once its owner is on screen.
TEST(Zenity, OwnedDialogsAreModal) {
  auto dir = std::filesystem::temp_directory_path() / ("tl-zenity-args-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto script = dir / "fake-zenity";
  {
    std::ofstream out(script);
    // Prints each argument with a space after it, except the title and the separator; the whole
    // line then comes back as one chosen name, trailing space included.
    out << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --title=*|--separator=*) ;; *) printf '%s ' \"$a\";; esac; done\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ZenityDialogs z(script.string());
  struct Case {
    // No owner adds nothing, an owner without a window id adds --modal, and one with an id also
    // adds --attach in decimal: 0x3a00007 is 60817415.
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
    EXPECT_EQ(z.open({"t", {}, true, c.owner}).value().value_or(std::vector<std::string>{}),
              std::vector<std::string>{c.open});
    EXPECT_EQ(z.save({"t", std::nullopt, {}, c.owner}).value().value_or(""), c.save);
  }
  std::filesystem::remove_all(dir);
}

// A dialog that cannot be shown is an error that says why, never the empty answer of a cancel; a
// person's cancel (exit 1, 5 on zenity's own time-out) is none.
TEST(Zenity, NoDialogIsAnErrorNotACancel) {
  auto dir = std::filesystem::temp_directory_path() / ("tl-zenity-fail-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto fake = [&](const std::string& name, const std::string& body) {
    auto script = dir / name;
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
  };
  // A cancel also exits with 1, so the message on stderr has to tell the two apart.
  const std::string no_display =
      fake("no-display", "echo '(zenity:1): Gtk-WARNING **: 21:36:24.063: cannot open display: :99' >&2; exit 1");
  const std::string broken = fake("broken", "echo 'zenity: bad option' >&2; exit 255");
  const std::string missing = (dir / "no-such-zenity").string();
  struct Case {
    std::string program;
    std::string error;  // "" for a cancel
  } cases[] = {
      {fake("cancel", "exit 1"), ""},
      {fake("timeout", "exit 5"), ""},
      {no_display, "no file dialog can be shown: `" + no_display +
                       "` cannot open a display (a desktop session sets DISPLAY or WAYLAND_DISPLAY)"},
      {broken, "no file dialog can be shown: `" + broken + "` ended with 255: zenity: bad option"},
      {missing, "no file dialog can be shown: `" + missing +
                    "` could not be started (No such file or directory); install the Debian package zenity"},
  };
  for (const auto& c : cases) {
    ZenityDialogs z(c.program);
    auto open = z.open({"t", {}, false, {}});
    auto save = z.save({"t", std::nullopt, {}, {}});
    if (c.error.empty()) {
      ASSERT_TRUE(open && save) << c.program;
      // The call succeeded and the optional inside it is empty: that is how a cancel looks to the
      // caller.
      EXPECT_FALSE(*open);
      EXPECT_FALSE(*save);
    } else {
      ASSERT_FALSE(open || save) << c.program;
      EXPECT_EQ(open.error(), c.error);
      EXPECT_EQ(save.error(), c.error);
    }
  }
  std::filesystem::remove_all(dir);
}

// The real zenity without a display: an error that says so, not the cancel its exit status 1 looks like.
TEST(Zenity, RealZenityWithoutADisplayIsAnError) {
  // The unsetenv calls below change the environment of the whole process, which other tests would
  // otherwise share.
  TL_TEST_IN_OWN_PROCESS();
  if (!std::filesystem::exists("/usr/bin/zenity")) GTEST_SKIP() << "zenity is not installed (scripts/packages.txt)";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ZenityDialogs z("/usr/bin/zenity");
  auto open = z.open({"t", {}, false, {}});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), "no file dialog can be shown: `/usr/bin/zenity` cannot open a display (a desktop session sets "
                          "DISPLAY or WAYLAND_DISPLAY)");
}
