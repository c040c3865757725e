/*
 * Runs the image file helpers, the external restorer and the pre-pass against a small helper
 * program started as a real child process, whose first argument picks whether it copies, enlarges,
 * fails, writes nothing or hangs. Tests build small RGBA float images, send them through restore()
 * or prepass::run, and compare pixels and the wording of errors and notes. The fixture owns the
 * folder that TMPDIR names, so several tests end by checking that it is empty again. Tests that
 * watch or cancel a run install a progress object before the call and take it out afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-restore/external.hpp"
#include "tracer/scrivet-restore/image_file.hpp"
#include "tracer/scrivet-restore/prepass.hpp"
#include "tracer/scrivet-restore/restore.hpp"

namespace {

namespace fs = std::filesystem;
using scrivet_restore::FloatImage;
using scrivet_restore::external::ExternalRestorer;

// Each test case runs in its own process; TMPDIR points at a fresh folder so leftovers can be seen.
class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders. Ids
    // get reused, so a folder left by a killed run is removed first; its files would make
    // tmp_empty() false.
    tmp_ = fs::path(::testing::TempDir()) / ("restore-" + tl::num::integer(static_cast<std::int64_t>(::getpid())));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(tmp_); }
  // Means something only in tests that put no files of their own in tmp_, and only before
  // TearDown, because fs::is_empty throws when the folder is gone.
  bool tmp_empty() const { return fs::is_empty(tmp_); }
  fs::path tmp_;
};

// Pixels are interleaved RGBA, row by row, so channel c of pixel i is data[i * 4 + c]; the tests
// index the data that way.
FloatImage flat(std::size_t w, std::size_t h, float r, float g, float b, float a = 1.0f) {
  FloatImage img;
  img.width = w;
  img.height = h;
  for (std::size_t i = 0; i < w * h; ++i) img.data.insert(img.data.end(), {r, g, b, a});
  return img;
}

// The mode comes first because the helper reads it as argv[1]; the restorer replaces {in} and
// {out} with real paths when it runs.
ExternalRestorer fake(std::string mode) { return ExternalRestorer(FAKE_PROGRAM, {std::move(mode), "{in}", "{out}"}); }

TEST_F(Restore, ImageFilesRoundTripAndReportIoAndDecodeErrors) {
  const auto png = tmp_ / "a.png";
  const std::vector<std::uint8_t> rgb = {255, 0, 51, 0, 255, 0};
  ASSERT_TRUE(scrivet_restore::write_png(png, rgb, 2, 1, 3));
  auto img = scrivet_trace::read_image_file(png);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->width, 2u);
  EXPECT_EQ(img->height, 1u);
  // Bytes come back divided by 255, so 51 reads as 0.2, and a three-channel file gains an alpha of
  // 1 for each pixel.
  EXPECT_EQ(img->data, (std::vector<float>{1, 0, 0.2f, 1, 0, 1, 0, 1}));
  // At one channel, 2x1 pixels take 2 bytes, so the 6 given do not fit the stated size.
  EXPECT_EQ(scrivet_restore::write_png(png, rgb, 2, 1, 1).error(), "could not build the PNG buffer");
  EXPECT_TRUE(scrivet_trace::read_image_file(tmp_ / "missing.png").error().starts_with("io error: "));
  const auto junk = tmp_ / "junk.png";
  ASSERT_TRUE(scrivet_restore::write_png(junk, rgb, 2, 1, 3));
  // Eight bytes is just the PNG signature, so the file is still recognised as PNG but ends before
  // its header chunk.
  fs::resize_file(junk, 8);
  EXPECT_EQ(scrivet_trace::read_image_file(junk).error(), "decode error: malformed image: png: no header");
}

TEST_F(Restore, MergeSnapsNearWhiteAndNearBlack) {
  // Three RGB pixels. The first two have all channels near white or near black and snap to pure 1
  // or 0. The third has one mid-grey channel, so its 0.02 channels stay: 0.02 * 255 = 5.1 rounds
  // to 5, and 127.5 rounds to 128.
  const auto m = scrivet_restore::merge_restored({0.99f, 0.985f, 0.98f, 0.02f, 0.01f, 0.015f, 0.5f, 0.02f, 0.02f});
  EXPECT_EQ(std::vector<float>(m.begin(), m.begin() + 6), (std::vector<float>{1, 1, 1, 0, 0, 0}));
  EXPECT_FLOAT_EQ(m[6], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(m[7], 5.0f / 255.0f);
}

TEST_F(Restore, DoubledOutputFailsAndLeavesNoFolder) {
  auto r = fake("double");
  auto out = scrivet_restore::restore(r, flat(100, 80, 0.2f, 0.4f, 0.6f));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "external restorer returned 200x160, expected 100x80");
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Restore, TransparentPixelsGoOutWhiteAndKeepTheirAlpha) {
  auto r = fake("copy");
  FloatImage img = flat(4, 3, 0.2f, 0.4f, 0.6f);
  // Index 3 is the alpha of the first pixel. The helper copies what it receives, so the white that
  // comes back for this pixel is not its own colour, while its alpha of 0 is taken from the input
  // image.
  img.data[3] = 0.0f;
  auto out = scrivet_restore::restore(r, img);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::vector<float>(out->data.begin(), out->data.begin() + 4), (std::vector<float>{1, 1, 1, 0}));
  EXPECT_FLOAT_EQ(out->data[4], 51.0f / 255.0f);
  EXPECT_FLOAT_EQ(out->data[7], 1.0f);
  EXPECT_TRUE(tmp_empty());
  EXPECT_EQ(r.describe(), std::string("external via `") + FAKE_PROGRAM + "`");
}

TEST_F(Restore, ProgramFailures) {
  const auto img = flat(5, 5, 0.5f, 0.5f, 0.5f);
  auto failing = fake("fail");
  auto out = scrivet_restore::restore(failing, img);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), std::string("external restorer `") + FAKE_PROGRAM + "` failed (exit status: 3): model file missing");
  // Any white space at the ends goes, not only the ASCII kinds.
  auto wide = fake("fail_wide");
  out = scrivet_restore::restore(wide, img);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), std::string("external restorer `") + FAKE_PROGRAM + "` failed (exit status: 3): model file missing");
  auto silent = fake("none");
  out = scrivet_restore::restore(silent, img);
  ASSERT_FALSE(out);
  // An exit status of 0 is not enough; the output file must exist too. The folder name holds a
  // process id and a number, so the test compares the text on either side of them.
  EXPECT_TRUE(out.error().starts_with(std::string("external restorer `") + FAKE_PROGRAM +
                                      "` exited successfully but did not write " + tmp_.string() + "/scrivet-restore-"))
      << out.error();
  EXPECT_TRUE(out.error().ends_with("/out.png"));
  ExternalRestorer missing("/nonexistent/restorer", {});
  out = scrivet_restore::restore(missing, img);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "could not run the external restorer `/nonexistent/restorer`: No such file or directory");
  // 5x5 RGB pixels need 75 values. With 10 the input PNG cannot be built, and that error comes
  // back instead of the one about out.png.
  std::vector<float> short_rgb(10);
  EXPECT_EQ(silent.restore(short_rgb, 5, 5).error(), "could not build the PNG buffer");
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Restore, PlaceholdersInsideArguments) {
  // In check mode the helper exits with 6 unless its extra argument equals the input path plus
  // ".sfx", so success shows that {in} is replaced inside a longer argument as well.
  ExternalRestorer r(FAKE_PROGRAM, {"check", "{in}", "{out}", "{in}.sfx"});
  EXPECT_TRUE(scrivet_restore::restore(r, flat(3, 3, 0, 0, 0)));
  auto cmd = scrivet_restore::external::from_command(std::string("'") + FAKE_PROGRAM + "' copy \"{in}\" {out}");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->program, FAKE_PROGRAM);
  // Splitting removes both kinds of quotes but leaves the placeholders as they are, since the
  // paths are not known until a run.
  EXPECT_EQ(cmd->args, (std::vector<std::string>{"copy", "{in}", "{out}"}));
  EXPECT_EQ(scrivet_restore::external::from_command("  ").error(), "--restore-command is empty");
}

TEST_F(Restore, CancellationStopsAHungProgram) {
  auto progress = scrivet_core::progress::Progress::create();
  scrivet_core::progress::install(progress);
  // The delay lets the helper start, so the cancel is meant to arrive while the restorer waits for
  // it. The helper never exits by itself, so without the cancel the call would not return.
  std::thread canceller([progress] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    progress->cancel();
  });
  auto r = fake("hang");
  // Cancellation leaves as an exception, unlike the program failures above, which come back as
  // error values. The temporary folder must still be removed while it unwinds.
  EXPECT_THROW((void)scrivet_restore::restore(r, flat(3, 3, 0, 0, 0)), scrivet_core::progress::Cancelled);
  canceller.join();
  scrivet_core::progress::take_installed();
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Restore, TempFoldersArePrivateAndNumbered) {
  auto a = scrivet_restore::external::make_temp_dir("scrivet-restore");
  auto b = scrivet_restore::external::make_temp_dir("scrivet-sr");
  ASSERT_TRUE(a && b);
  EXPECT_EQ((fs::status(a->path()).permissions() & fs::perms::all), fs::perms::owner_all);
  const std::string pid = tl::num::integer(static_cast<std::int64_t>(::getpid()));
  EXPECT_TRUE(a->path().filename().string().starts_with("scrivet-restore-" + pid + "-"));
  // The prefixes differ, so whole names would differ anyway. Comparing from the last dash on shows
  // that the number itself is not reused across prefixes.
  EXPECT_NE(a->path().filename().string().substr(a->path().filename().string().rfind('-')),
            b->path().filename().string().substr(b->path().filename().string().rfind('-')));
}

// The pre-pass step with a stand-in trace: a flat grey SVG against an image with a checkerboard.
struct FakeTrace {
  std::string svg;
};

// For an even n, adding the row number i / n flips the pattern on each row: at n = 40, pixel 0
// gives 0 and gets darker, while pixel 40 gives 41 and gets lighter. Alpha stays 1.
FloatImage checker(std::size_t n, float amplitude) {
  FloatImage img = flat(n, n, 0.5f, 0.5f, 0.5f);
  for (std::size_t i = 0; i < n * n; ++i)
    for (std::size_t c = 0; c < 3; ++c) img.data[i * 4 + c] += ((i + i / n) % 2 ? amplitude : -amplitude);
  return img;
}

// The fill #808080 is 128/255, close to the checkerboard's mean of 0.5, so the residual there
// comes almost wholly from the amplitude. Against a flat 128/255 image it is zero.
const std::string kGrey =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\"><rect width=\"40\" height=\"40\" "
    "fill=\"#808080\"/></svg>";

TEST_F(Restore, AutoWithoutCommandKeepsTheDirectTrace) {
  scrivet_restore::PrePassSettings s;
  s.restore_mode = scrivet_restore::PrePassMode::Auto;
  int traces = 0;
  auto trace = [&](const FloatImage&) {
    ++traces;
    return FakeTrace{kGrey};
  };
  auto svg_of = [](const FakeTrace& t) { return t.svg; };
  auto progress = scrivet_core::progress::Progress::create();
  scrivet_core::progress::install(progress);
  auto out = scrivet_restore::prepass::run<FakeTrace>(checker(40, 10.0f / 255.0f), s, trace, svg_of);
  // Taken out before the assertions, because a failed ASSERT returns from the test at once and
  // would leave the progress installed.
  scrivet_core::progress::take_installed();
  ASSERT_TRUE(out) << out.error();
  // The first trace is announced on the progress before it runs.
  std::vector<std::string> said;
  for (const auto& e : progress->take_snapshot().history)
    if (const auto* n = std::get_if<scrivet_core::progress::NoteEntry>(&e)) said.push_back(n->text);
  EXPECT_EQ(said, std::vector<std::string>{"a first trace, to see whether the denoiser is needed"});
  ASSERT_EQ(out->notes.size(), 1u);
  EXPECT_TRUE(out->notes[0].starts_with("restore       residual ")) << out->notes[0];
  EXPECT_TRUE(out->notes[0].ends_with(" > 0.500, but no restorer is available (this binary was built without the "
                                      "`restore-model` feature; rebuild with `--features restore-model` or pass "
                                      "--restore-command); traced directly"))
      << out->notes[0];
  // The direct trace is handed back with the result, and the count of 1 shows that the pre-pass
  // traced once to get it.
  EXPECT_TRUE(out->direct.has_value());
  EXPECT_EQ(traces, 1);
  // A faithful trace: the direct trace stays, with the residual in the note.
  auto same = scrivet_restore::prepass::run<FakeTrace>(flat(40, 40, 128.0f / 255, 128.0f / 255, 128.0f / 255), s,
                                                       trace, svg_of);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->notes[0], "restore       residual 0.000 <= 0.500, traced directly");
  // On without a command fails the run.
  s.restore_mode = scrivet_restore::PrePassMode::On;
  // Auto falls back to the direct trace with a note when there is no restorer, but On makes that
  // an error.
  EXPECT_EQ(scrivet_restore::prepass::run<FakeTrace>(flat(4, 4, 0, 0, 0), s, trace, svg_of).error(),
            scrivet_restore::kNoRestorer);
}

// A forced restore: the stage "restore" is entered, and a duration is recorded only when the restorer
// succeeds; its failure fails the pre-pass with the restorer's error.
TEST_F(Restore, ForcedRestoreRecordsItsDurationOnlyOnSuccess) {
  namespace pr = scrivet_core::progress;
  struct Case {
    const char* mode;
    bool ok;
  };
  for (const Case c : {Case{"copy", true}, Case{"fail", false}}) {
    // A fresh progress for each case starts with its own history, so the counts below do not add
    // up across cases.
    auto progress = pr::Progress::create();
    pr::install(progress);
    scrivet_restore::PrePassSettings s;
    s.restore_mode = scrivet_restore::PrePassMode::On;
    // The path stands unquoted in a command that is split into words, so it must hold no spaces.
    s.restore_command = std::string(FAKE_PROGRAM) + " " + c.mode + " {in} {out}";
    auto out = scrivet_restore::prepass::run<FakeTrace>(
        checker(40, 10.0f / 255.0f), s, [](const FloatImage&) { return FakeTrace{kGrey}; },
        [](const FakeTrace& t) { return t.svg; });
    pr::take_installed();
    EXPECT_EQ(out.has_value(), c.ok) << c.mode;
    std::size_t stages = 0, durations = 0;
    for (const auto& e : progress->take_snapshot().history) {
      if (const auto* st = std::get_if<pr::StageEntry>(&e)) stages += st->name == "restore";
      if (const auto* d = std::get_if<pr::DurationEntry>(&e)) durations += d->name == "restore";
    }
    EXPECT_EQ(stages, 1u) << c.mode;
    EXPECT_EQ(durations, c.ok ? 1u : 0u) << c.mode;
  }
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Restore, AutoWithARestorerRestoresAndDropsTheDirectTrace) {
  scrivet_restore::PrePassSettings s;
  s.restore_mode = scrivet_restore::PrePassMode::Auto;
  s.restore_command = std::string(FAKE_PROGRAM) + " copy {in} {out}";
  auto out = scrivet_restore::prepass::run<FakeTrace>(
      checker(40, 10.0f / 255.0f), s, [](const FloatImage&) { return FakeTrace{kGrey}; },
      [](const FakeTrace& t) { return t.svg; });
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->notes.size(), 1u);
  // The elapsed time in the middle of the note varies from run to run, so the test checks the text
  // before and after it.
  EXPECT_NE(out->notes[0].find(" > 0.500; restored 40x40 in "), std::string::npos) << out->notes[0];
  EXPECT_TRUE(out->notes[0].ends_with(std::string("s, external via `") + FAKE_PROGRAM + "`"));
  // The direct trace was made from the image before restoring, so it is not passed on once a
  // restored image replaces that one.
  EXPECT_FALSE(out->direct.has_value());
  EXPECT_TRUE(tmp_empty());
}

}  // namespace
