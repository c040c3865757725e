// The `scrivet` program: its help, the checks made before a trace, its notes and switches.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image.hpp"
#include "tests/tracer/scrivet/program.hpp"

namespace {

namespace fs = std::filesystem;

using scrivet_test::Outcome;
using CommandLine = scrivet_test::Program;

TEST_F(CommandLine, HelpNamesEveryFormatRead) {
  const Outcome r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* f : {"PNG", "JPEG", "WebP", "TIFF", "GIF", "BMP"}) EXPECT_NE(r.out.find(f), std::string::npos) << f;
  for (const char* flag : {"--harmonize", "--no-harmonize", "--coverage", "--quiet"})
    EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
}

TEST_F(CommandLine, OutputIntoAMissingFolderFailsBeforeTracing) {
  const fs::path in = image();
  const Outcome r = run("'" + in.string() + "' -o '" + (dir_ / "no" / "such" / "out.svg").string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("palette"), std::string::npos) << "traced first:\n" << r.err;
}

TEST_F(CommandLine, NotesShowUnlessQuiet) {
  const fs::path in = image();
  const std::string o = (dir_ / "out.svg").string();
  Outcome r = run("'" + in.string() + "' -o '" + o + "' --mode fast --tau 3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ignored: --tau"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("wrote"), std::string::npos) << r.err;
  r = run("'" + in.string() + "' -o '" + o + "' --mode fast --tau 3 --quiet");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(slurp(o).find("<svg"), std::string::npos);
}

TEST_F(CommandLine, HarmonizeFlagsExcludeEachOther) {
  const fs::path in = image();
  const std::string o = (dir_ / "out.svg").string();
  EXPECT_EQ(run("'" + in.string() + "' -o '" + o + "' --quiet --harmonize").status, 0);
  EXPECT_NE(run("'" + in.string() + "' -o '" + o + "' --quiet --harmonize --no-harmonize").status, 0);
  EXPECT_EQ(run("'" + in.string() + "' -o '" + o + "' --quiet --coverage").status, 0);
  EXPECT_NE(slurp(o).find("<svg"), std::string::npos);
}

// The thread count changes only the wall time; a count below one is refused before any trace.
TEST_F(CommandLine, ThreadCountKeepsTheOutput) {
  const fs::path in = image();
  const std::string a = (dir_ / "a.svg").string(), b = (dir_ / "b.svg").string();
  ASSERT_EQ(run("'" + in.string() + "' -o '" + a + "' --quiet --threads 1").status, 0);
  ASSERT_EQ(run("'" + in.string() + "' -o '" + b + "' --quiet --threads 8").status, 0);
  EXPECT_EQ(slurp(a), slurp(b));
  EXPECT_NE(run("--help").out.find("--threads"), std::string::npos);
  for (const char* bad : {"0", "-2", "many"}) {
    const Outcome r = run("'" + in.string() + "' -o '" + (dir_ / "c.svg").string() + "' --threads " + bad);
    EXPECT_NE(r.status, 0) << bad;
    EXPECT_NE(r.err.find("--threads"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "c.svg")) << bad;
  }
}

// The SR pre-pass runs with the upscaler the build puts beside the program; one that cannot run here
// is the machine's lack, said plainly with what to install, before any trace (exit 1, not an internal
// error).
TEST_F(CommandLine, SuperResolutionRunsOrSaysWhatToInstall) {
  const std::string in = "'" + image().string() + "'", o = (dir_ / "out.svg").string();
  const std::string args = in + " -o '" + o + "' --sr on";
  const Outcome no_tools = run(args, "SCRIVET_TOOLS_DIR=/nonexistent");
  EXPECT_EQ(no_tools.status, 1);
  EXPECT_EQ(no_tools.err,
            "scrivet: the packaged SR pre-pass (tools/scrivet_sr) was not found next to this binary; set "
            "SCRIVET_TOOLS_DIR to the folder that contains scrivet_sr, or pass --sr-command\n");
  const Outcome no_python = run(args, "SCRIVET_PYTHON=/nonexistent/python");
  EXPECT_EQ(no_python.status, 1);
  EXPECT_EQ(no_python.err,
            "scrivet: the SR pre-pass runs its upscaler with `/nonexistent/python`, which could not be started (No such "
            "file or directory): install the Debian packages python-is-python3, python3-numpy and python3-pil "
            "(scripts/setup does), or set SCRIVET_PYTHON to a Python 3 that has NumPy and Pillow\n");
  EXPECT_FALSE(fs::exists(o));
  const Outcome ran = run(args, "SCRIVET_PYTHON=/usr/bin/python3");
  if (ran.status == 1 && ran.err.find("python3-numpy") != std::string::npos) GTEST_SKIP() << ran.err;
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("  sr            cleaned to "), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find(", external x4 via `/usr/bin/python3`\n"), std::string::npos) << ran.err;
  EXPECT_NE(slurp(o).find("<svg"), std::string::npos);
}

// CLI11's own refusals carry the program's name like every other message, and end with 2.
TEST_F(CommandLine, UsageErrorsNameTheProgram) {
  const std::string in = "'" + image().string() + "'";
  for (const std::string& args : {std::string(), in + " --colors many", in + " --sr sometimes"}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err.rfind("scrivet: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nRun with --help for more information.\n")) << r.err;
  }
}

// Progress lines count up by one and end at their total, whichever stages the road skips.
TEST_F(CommandLine, StageNumbersHaveNoGaps) {
  const Outcome r = run("'" + image().string() + "' -o '" + (dir_ / "out.svg").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t k = 0, n = 0;
  for (std::size_t at = r.err.find("scrivet: stage "); at != std::string::npos;
       at = r.err.find("scrivet: stage ", at + 1)) {
    const std::size_t seen = std::stoul(r.err.substr(at + 15));
    EXPECT_EQ(seen, k + 1) << r.err;
    k = seen;
    n = std::stoul(r.err.substr(r.err.find(" of ", at) + 4));
  }
  EXPECT_GT(k, 3u) << r.err;
  EXPECT_EQ(k, n) << r.err;
}

// A picture declaring more pixels than the decoder takes is refused with its size and the limit.
TEST_F(CommandLine, TooLargeRefusalStatesTheLimit) {
  // A PNG signature and a header chunk of 20000 x 20000 RGBA (the checksum is not read before the size).
  const unsigned char png[] = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1a, '\n', 0,    0,    0,    13,   'I', 'H',
                               'D',  'R',  0,    0,    0x4e, 0x20, 0,    0,    0x4e, 0x20, 8,    6,    0,   0,
                               0,    0,    0,    0,    0,    0,    0,    0,    0,    'I',  'E',  'N',  'D', 0xae,
                               0x42, 0x60, 0x82};
  const fs::path in = dir_ / "huge.png";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  const Outcome r = run("'" + in.string() + "' -o '" + (dir_ / "out.svg").string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("20000x20000 exceeds the limit (at most 134217728 pixels and 1048576 a side)"),
            std::string::npos)
      << r.err;
}

// Fast mode's progress shows only the stages it runs: its note lists the boundary solve and the ring
// repair as not run, so no stage line may say it smooths the boundaries or repairs the outlines.
TEST_F(CommandLine, FastModeShowsOnlyItsStages) {
  const fs::path in = image();
  const std::string o = (dir_ / "out.svg").string();
  Outcome r = run("'" + in.string() + "' -o '" + o + "' --mode fast");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("not run: boundary solve"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fitting the curves"), std::string::npos) << r.err;
  for (const char* stage : {"smoothing the boundaries", "repairing the outlines"})
    EXPECT_EQ(r.err.find(stage), std::string::npos) << stage << "\n" << r.err;
  r = run("'" + in.string() + "' -o '" + o + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* stage : {"smoothing the boundaries", "repairing the outlines"})
    EXPECT_NE(r.err.find(stage), std::string::npos) << stage << "\n" << r.err;
}

// The renderer (librsvg, cairo) is loaded only by what renders, here the fit judgement of an
// automatic restore: start-up and a plain trace do without it.
TEST_F(CommandLine, OnlyTheJudgementLoadsTheRenderer) {
  const std::string in = q(image()), o = q(dir_ / "out.svg");
  const struct {
    std::string args;
    bool loads;
  } cases[] = {
      {"--version", false},
      {in + " -o " + o + " -q", false},
      {in + " -o " + o + " -q --mode fast", false},
      {in + " -o " + o + " --restore auto", true},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args, "LD_DEBUG=files");
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.find("file=librsvg-2.so.2 ") != std::string::npos, c.loads) << c.args;
    if (c.loads) {
      EXPECT_NE(r.err.find("residual 0.000 <= 0.500, traced directly"), std::string::npos) << r.err;
    }
  }
}

// SCRIVET_NATIVE_ALPHA=0 turns the default off, exactly as --no-native-alpha does.
TEST_F(CommandLine, NativeAlphaEnvironmentDefaultStands) {
  const fs::path in = image(true);
  const std::string a = (dir_ / "a.svg").string(), b = (dir_ / "b.svg").string(), c = (dir_ / "c.svg").string();
  ASSERT_EQ(run("'" + in.string() + "' -o '" + a + "' --quiet", "SCRIVET_NATIVE_ALPHA=0").status, 0);
  ASSERT_EQ(run("'" + in.string() + "' -o '" + b + "' --quiet --no-native-alpha").status, 0);
  ASSERT_EQ(run("'" + in.string() + "' -o '" + c + "' --quiet").status, 0);
  EXPECT_EQ(slurp(a), slurp(b));
  EXPECT_NE(slurp(a), slurp(c));
}

}  // namespace
