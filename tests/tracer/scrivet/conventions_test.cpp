// The `scrivet` program against the field's command-line conventions: --version, "-" for standard
// input and output, usage errors ending with 2, an output that cannot be written refused before the
// trace with the system's reason, and progress as "stage k of n" with plain names.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "common/image.hpp"
#include "tests/tracer/scrivet/program.hpp"

namespace {

namespace fs = std::filesystem;

using scrivet_test::Outcome;

class Conventions : public scrivet_test::Program {
 protected:
  void SetUp() override {
    Program::SetUp();
    in_ = image();
  }

  fs::path in_;
};

TEST_F(Conventions, VersionAndHelpEndWithZero) {
  for (const char* flag : {"--version", "-V"}) {
    const Outcome r = run(flag);
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("scrivet [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << flag << ": " << r.out;
  }
  const Outcome help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  EXPECT_NE(help.out.find("standard input"), std::string::npos);
}

TEST_F(Conventions, UsageErrorsEndWithTwo) {
  const std::string out = q(dir_ / "u.svg");
  const std::string cases[] = {
      "",                                          // no input
      "--bogus " + q(in_),                         // unknown option
      q(dir_ / "missing.png") + " -o " + out,      // input that does not exist
      q(in_) + " -o " + out + " --threads 0",      // value out of range
      q(in_) + " -o " + out + " --colors many",    // not a number
      q(in_) + " -o " + out + " --restore sometimes",
      q(in_) + " -o " + out + " --harmonize --no-harmonize",
  };
  for (const auto& args : cases) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_FALSE(r.err.empty()) << args;
    EXPECT_FALSE(fs::exists(dir_ / "u.svg")) << args;
  }
  // A mistyped option is named even when the input is missing too.
  for (const std::string& args : std::vector<std::string>{"--bogus", "--colours=4 " + q(dir_ / "missing.png")}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "scrivet: unknown option " + args.substr(0, args.find(' '))) << r.err;
  }
}

TEST_F(Conventions, DashIsStandardInputAndOutput) {
  const fs::path file = dir_ / "file.svg";
  ASSERT_EQ(run(q(in_) + " -q -o " + q(file)).status, 0);
  const std::string svg = slurp(file);
  ASSERT_NE(svg.find("<svg"), std::string::npos);

  Outcome r = run(q(in_) + " -q -o -");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, svg);
  EXPECT_FALSE(fs::exists(dir_ / "-"));

  r = run("-", "", "< " + q(in_));  // standard input in, standard output by default
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, svg);
  EXPECT_NE(r.err.find("wrote standard output"), std::string::npos) << r.err;

  r = run("- -q -o " + q(dir_ / "piped.svg"), "", "< " + q(in_));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "piped.svg"), svg);

  r = run("-", "", "< /dev/null");  // nothing on standard input: a failure of the input, not of usage
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
}

// Refused before the trace (no stage was shown), with the system's reason, and nothing left behind.
TEST_F(Conventions, UnwritableOutputRefusedBeforeTheTrace) {
  fs::create_directories(dir_ / "folder");
  fs::create_directories(dir_ / "ro");
  struct Case {
    std::string target, reason;
    bool needs_non_root;
  };
  const Case cases[] = {
      {(dir_ / "folder").string(), "Is a directory", false},
      {"/proc/scrivet-out.svg", "", false},
      {(dir_ / "ro" / "out.svg").string(), "Permission denied", true},
  };
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  for (const auto& c : cases) {
    if (c.needs_non_root && ::geteuid() == 0) continue;  // root writes into a read-only folder
    const Outcome r = run(q(in_) + " -o '" + c.target + "'");
    EXPECT_EQ(r.status, 1) << c.target;
    const std::string start = "scrivet: cannot write " + c.target + ": ";
    EXPECT_TRUE(r.err.starts_with(start)) << r.err;
    if (!c.reason.empty()) {
      EXPECT_EQ(r.err, start + c.reason + "\n");
    }
    EXPECT_GT(r.err.size(), start.size() + 1) << "no reason: " << r.err;
    EXPECT_EQ(r.err.find("stage"), std::string::npos) << "traced first:\n" << r.err;
    EXPECT_EQ(r.err.find(".tmp-"), std::string::npos) << r.err;
  }
  fs::permissions(dir_ / "ro", fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dir_ / "ro"));
}

// Off a terminal, one line per stage: "stage k of n: plain name", k rising to n, no internal names.
TEST_F(Conventions, ProgressCountsPlainStages) {
  for (const char* mode : {"quality", "fast"}) {
    const Outcome r = run(q(in_) + " -o " + q(dir_ / "p.svg") + " --mode " + mode);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex line("scrivet: stage ([0-9]+) of ([0-9]+): ([a-zA-Z ]+)\n");
    std::size_t last_k = 0, n = 0, lines = 0;
    std::string names;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), line); it != std::sregex_iterator(); ++it) {
      const std::size_t k = std::stoul((*it)[1]), total = std::stoul((*it)[2]);
      EXPECT_GT(k, last_k) << mode << "\n" << r.err;
      EXPECT_LE(k, total) << mode << "\n" << r.err;
      last_k = k;
      n = total;
      names += (*it)[3].str() + "\n";
      ++lines;
    }
    EXPECT_GE(lines, 3u) << mode << "\n" << r.err;
    EXPECT_EQ(last_k, n) << mode << ": the last stage shown is not the last of the count\n" << r.err;
    for (const char* internal : {"palette", "merge_bands", "fit_dp", "blend_absorb", "refine_subpix"})
      EXPECT_EQ(names.find(internal), std::string::npos) << internal << "\n" << r.err;
  }
}

}  // namespace
