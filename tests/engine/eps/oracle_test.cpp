// Our reading of the language against Ghostscript's on a table of small programs. Ghostscript
// keeps reals in single precision, so reals compare within a relative 1e-6. Where we differ on
// purpose the rows are left out here and pinned in interp_test.cpp: a failing operator keeps its
// operands consumed (Ghostscript puts them back), `cvx` leaves numbers literal, `-1 sqrt` is
// undefinedresult (rangecheck there), and `putinterval` checks kinds before the range.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "fixtures.hpp"

// Checks this interpreter against Ghostscript by running every entry of kPrograms through both and
// comparing the operand stacks they leave. One gs process takes the whole table and its printed
// output is cut into a block per program, while each program gets a run of its own here. Both
// sides end up as the same kind of text: one line per operand from the bottom up, or ERR and the
// name of the error. Results are paired by index, so the blocks must stay in table order, and
// lines are compared token by token, not as raw text.
extern char** environ;

namespace {
using namespace eps_test;

// Each entry is pasted between braces for Ghostscript and run as it stands here, so its own braces
// must balance. A failing entry is compared by error name alone: in "1 2 add foo" the 3 left below
// is not looked at.
const char* const kPrograms[] = {
    "1 2 add 5 3 sub 4 6 mul 7 2 div 7 2 idiv -7 2 mod 3 neg -4 abs",
    "2 sqrt 30 sin 60 cos 1 1 atan -1 0 atan 2 10 exp 100 log 1 ln",
    "2.5 round -2.5 round 2.7 floor -2.7 ceiling -2.7 truncate 5 round 3.7 cvi (42) cvi (  3.5 ) cvr 7 cvr",
    "1 2 3 3 1 roll 4 5 6 3 -1 roll 7 8 exch 9 dup 10 11 12 2 index 1 2 3 2 copy",
    "1 2 3 count 4 5 clear 6 7 mark 8 9 counttomark 10 mark 11 12 cleartomark",
    "[1 2 [3 4] (x) /y {5 add}] [ ] mark 1 2 ]",
    "1 1.0 eq 1 2 ne (abc) /abc eq [1] [1] eq 2 1 gt 1 2 ge 1 1 le (ab) (b) lt null null eq",
    "true false and true false or true true xor true not 12 10 and 12 10 or 12 10 xor 5 not",
    "1 4 bitshift 256 -4 bitshift -16 -2 bitshift",
    "0 1 4 {} for 10 -3 0 { } for 0 0.5 2 {} for",
    "0 5 { 1 add } repeat 0 { 1 add dup 7 eq { exit } if } loop",
    "[1 2 3] { 10 mul } forall (abc) { } forall",
    "true { 1 } if false { 2 } if true { 3 } { 4 } ifelse false { 5 } { 6 } ifelse",
    "{ 1 2 } exec (3 4 add) cvx exec /add load 1 2 3 exec exec",
    "{ nosuchthing } stopped { 1 2 } stopped { stop } stopped",
    "5 type (a) type /a type {1} type [1] type 1.5 type true type null type mark type",
    "/a cvx xcheck {1} cvlit xcheck (a) cvx xcheck /add load xcheck",
    "(abc) cvn 123 10 string cvs /name 10 string cvs true 10 string cvs -15 10 string cvs",
    "255 16 10 string cvrs 8 2 10 string cvrs 35 36 10 string cvrs",
    "3 array 2 string length (abc) length [1 2 3 4] length /abcd length",
    "(abc) 1 get [5 6 7] 2 get (hello) 1 3 getinterval [1 2 3 4] 1 2 getinterval",
    "(abc) dup 0 65 put [1 2 3] dup 1 (x) put (abcdef) dup 2 (XY) putinterval",
    "[1 2 3] aload 4 5 6 3 array astore",
    "(abcabc) (ca) search (hello world) ( ) search (abc) (x) search (abc) (ab) anchorsearch (abc) (b) anchorsearch",
    "(abc) 5 string copy [1 2] 3 array copy",
    "/x 5 def x /x load /y 6 def /x y store x",
    "5 dict dup /k 7 put dup /k get exch /k known userdict /nosuch known",
    "/z 1 def /z where { pop true } { false } ifelse /nosuch where",
    "10 dict begin /q 3 def q currentdict /q known end /q where { pop 1 } { 0 } ifelse",
    "countdictstack 5 dict begin countdictstack end countdictstack",
    "<< /a 1 /b (x) >> dup /a get exch /b get << 1 2 >> 1 get",
    "{ add } bind 0 get /add load eq",
    "/f { 1 add } def 5 f f",
    "/fact { dup 1 le { pop 1 } { dup 1 sub fact mul } ifelse } def 10 fact",
    "0 1 1 100 { add } for",
    "[1 2 3 4 5] 0 exch { add } forall",
    "1 2 3 4 5 6 7 8 9 10 10 array astore 0 exch { 2 mod 0 eq { 1 add } if } forall",
    "save /v 1 def restore userdict /v known",
    "/v 1 def save /v 2 def restore v",
    "16#FF 8#17 2#1010 36#ZZ 1.5e3 -.25 1E2",
    "(\\101\\102) (a\\nb) length <414243> <~87cURD]i,\"Ebo80~>",
    "1 2 (x) 3 3 packedarray aload pop",
    "systemdict /add get 1 2 3 -1 roll exec",
    "(a) (b) gt (abc) (abd) le (b) (abc) ge",
    "-5 -3 idiv -5 3 mod 5 -3 mod 17 5 idiv",
    "1 2 add foo",
    "1 (a) add",
    "exch",
    "1 0 idiv",
    "[1 2] 5 get",
    "(abc) 3 get",
    "<< /a 1 >> /b get",
    "end",
    "5 {} forall",
    "true 5 if",
    "-1 array",
    "1 2 3 ] ",
    "(x) cvi",
    "save 5 restore",
    "/nosuch load",
    "[1] 2 [3] putinterval",
};

struct Output {
  std::vector<std::string> lines;
};

// Runs Ghostscript over the programs in one process; one block of lines per program.
std::optional<std::vector<Output>> ghostscript_outputs() {
  std::string code;
  for (const char* p : kPrograms) {
    // The save taken before each program and restored after it undoes its definitions, so /x from
    // one entry cannot be seen by a later one.
    code += "clear cleardictstack save /tl_save exch def { ";
    code += p;
    // astore fills the array bottom first, so forall prints the operands in stack order. The
    // stacks are cleared before the restore because PostScript refuses one while they still hold
    // composite objects newer than the save.
    code += " } stopped { clear (ERR) = $error /errorname get == } { count array astore { == } forall } ifelse "
            "(----) = clear cleardictstack tl_save restore\n";
  }
  int out_fds[2], in_fds[2];
  if (pipe(out_fds) != 0) return std::nullopt;
  if (pipe(in_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, in_fds[0], 0);
  posix_spawn_file_actions_addclose(&fa, out_fds[0]);
  // If the child kept its copy of this write end, its standard input would never reach end of
  // file.
  posix_spawn_file_actions_addclose(&fa, in_fds[1]);
  std::vector<std::string> args = {"gs", "-dNODISPLAY", "-dSAFER", "-q", "-dNOPAUSE", "-dBATCH", "-"};
  // These pointers go into the strings of args, which must stay alive and unchanged until the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, "gs", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must let go of the child's ends: with this one still open, the read loop below
  // would never see end of file.
  close(out_fds[1]);
  close(in_fds[0]);
  if (rc != 0) {
    close(out_fds[0]);
    close(in_fds[1]);
    return std::nullopt;
  }
  // The programs' output is small: all of the input goes in before any output is read.
  for (std::size_t done = 0; done < code.size();) {
    // write may take only part of the data, so the loop goes on from the count already sent.
    ssize_t n = write(in_fds[1], code.data() + done, code.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Ghostscript reads its program from standard input up to end of file, so this close has to come
  // before the loop that waits for its output to end.
  close(in_fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(out_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(out_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // 127 is how a spawn can report that the program could not be executed. It counts as no
  // Ghostscript, and so does death by a signal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return std::nullopt;
  // There is one block from the start and each ---- line opens another, so two programs give three
  // blocks. The last, holding whatever follows the final mark, is dropped at the end.
  std::vector<Output> blocks(1);
  std::size_t start = 0;
  while (start < out.size()) {
    auto nl = out.find('\n', start);
    std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? out.size() : nl + 1;
    if (line == "----")
      blocks.emplace_back();
    else
      blocks.back().lines.push_back(line);
  }
  blocks.pop_back();
  return blocks;
}

Output our_output(const char* program) {
  auto run = run_ps(program);
  Output o;
  // The slash matches how == prints the name from $error on the other side.
  if (!run->status) {
    o.lines = {"ERR", "/" + std::string(run->status.error().name)};
    return o;
  }
  for (const auto& obj : run->in->ostack) o.lines.push_back(show(obj));
  return o;
}

// Sets v and real only when it returns true. A point or an exponent makes a number real, so 3 is
// an integer while 3.0 and 1e3 are reals.
bool number_token(const std::string& t, double& v, bool& real) {
  static const std::regex num("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$");
  if (!std::regex_match(t, num)) return false;
  real = t.find_first_of(".eE") != std::string::npos;
  std::string_view s = t;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  v = tl::num::parse_f64(s).value_or(NAN);
  return true;
}

bool same_line(const std::string& ours, const std::string& theirs) {
  // A token is a whole parenthesised string with its escapes, a single bracket or brace, or a run
  // of other characters. Spacing between tokens therefore doesn't count, but spacing inside a
  // string does.
  static const std::regex token(R"(\((?:[^()\\]|\\.)*\)|[\[\]{}]|[^\s\[\]{}()]+)");
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), token); it != std::sregex_iterator(); ++it) out.push_back(it->str());
    return out;
  };
  auto a = split(ours), b = split(theirs);
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    double x, y;
    bool rx, ry;
    if (number_token(a[k], x, rx) && number_token(b[k], y, ry)) {
      // An integer never matches a real, even of equal value. The tolerance is relative above 1
      // and absolute below it: 1024.0 may be off by about 0.001, 0.5 by 0.000001.
      if (rx != ry || std::fabs(x - y) > 1e-6 * std::max(1.0, std::fabs(y))) return false;
    } else if (a[k] != b[k]) {
      return false;
    }
  }
  return true;
}

TEST(GhostscriptOracle, SmallProgramsAgree) {
  auto gs = ghostscript_outputs();
  if (!gs) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  // Output that stops early gives fewer blocks. Ending the test here keeps the index into gs below
  // in range.
  ASSERT_EQ(gs->size(), std::size(kPrograms));
  for (std::size_t k = 0; k < std::size(kPrograms); ++k) {
    Output ours = our_output(kPrograms[k]);
    const Output& theirs = (*gs)[k];
    std::string a, b;
    for (auto& l : ours.lines) a += l + "\n";
    for (auto& l : theirs.lines) b += l + "\n";
    bool same = ours.lines.size() == theirs.lines.size();
    // Starting from equal line counts keeps j valid for both sides, and the loop ends at the first
    // line that differs.
    for (std::size_t j = 0; same && j < ours.lines.size(); ++j) same = same_line(ours.lines[j], theirs.lines[j]);
    EXPECT_TRUE(same) << kPrograms[k] << "\nours:\n" << a << "ghostscript:\n" << b;
  }
}

}  // namespace
