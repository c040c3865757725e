/*
 * Runs short PostScript programs through the interpreter and compares the operand stack and the
 * error they end with. Most tests are tables of such programs; the others look inside the
 * interpreter after a run, at its error context, memory charge, open groups or dictionary order.
 * Tests that need another seed, group tracking or their own teardown build the interpreter
 * themselves instead of calling run_ps.
 */
#include "engine/eps/import/interp.hpp"

#include <gtest/gtest.h>

#include "engine/eps/import/ops.hpp"
#include "fixtures.hpp"

namespace {
using namespace eps_test;

// One program with its expected outcome. The stack is compared after a failure too, so a row also
// fixes which operands a failing operator has already taken.
struct Row {
  const char* program;
  const char* stack;  // left bottom first
  const char* error;  // "ok", an error name with its detail, or a limit message
};

// The error is checked with the stack because either alone can hide a change: `1 (a) add` and `1 0
// div` both leave an empty stack but fail with different names.
void check(const Row& r) {
  auto run = run_ps(r.program);
  EXPECT_EQ(run->error(), r.error) << r.program;
  EXPECT_EQ(run->stack(), r.stack) << r.program;
}

// The failing rows show how far an operator got: `true 5 if` takes the 5, finds no procedure and
// leaves `true`, while `1 2 5 1 roll` takes its count and shift and leaves the 1 and 2 it could
// not roll.
TEST(Interpreter, Operators) {
  // Some results need working out. Integer division cuts towards zero, so -7 2 idiv is -3 and the
  // remainder is -1. Numbers compare as doubles, which makes 9007199254740993 equal
  // 9007199254740992. cvrs writes negatives as 32-bit unsigned values in base 10 too: -5 gives
  // 4294967296 - 5 = 4294967291. A real loop adds its step each time, and three times 0.1 comes
  // out just above 0.3, so that loop ends at 0.2. A shift by 64 acts as one by 63.
  const Row rows[] = {
      {"1 2 add foo", "3", "undefined foo"},
      {"9223372036854775807 1 add", "9223372036854776000.0", "ok"},
      {"-9223372036854775808 neg", "9223372036854775807", "ok"},
      {"4 2 div 7 2 idiv -7 2 idiv -7 2 mod 7 -2 mod 7.0 2 idiv", "2.0 3 -3 -1 1 3", "ok"},
      {"7.5 2 idiv", "", "typecheck an integer"},
      {"1 0 idiv", "", "undefinedresult idiv"},
      {"1 0 div", "", "undefinedresult div"},
      {"1 (a) add", "", "typecheck add"},
      {"5 exch", "", "stackunderflow exch"},
      {"0 0 atan -1 0 atan -2.5 round 3 round", "0.0 270.0 -2.0 3", "ok"},
      {"-1 sqrt", "", "undefinedresult sqrt"},
      {"(  12.7 ) cvi (1e2) cvi (nan) cvr", "12 100 0.0", "ok"},
      // No-break, em and ideographic spaces are white space too; a lone Latin-1 0xA0 byte is not.
      {"(\xC2\xA0" "12\xE2\x80\x83) cvi (\xE3\x80\x80" "2.5\xC2\x85) cvr", "12 2.5", "ok"},
      {"(\xA0" "12) cvi", "", "typecheck cvi"},
      {"(16#FF) cvi", "", "typecheck cvi"},
      {"9e15 cvi", "", "rangecheck cvi"},
      {"rand 0 srand rand", "551763795 6172", "ok"},
      {"/a /b /c 3 1 roll /d /e /f 3 -1 roll 0 5 roll", "/c /a /b /e /f /d", "ok"},
      {"1 2 5 1 roll", "1 2", "rangecheck roll"},
      {"1 -1 index", "1", "rangecheck a count"},
      {"mark 1 2 3 >>", "", "rangecheck >>"},
      {"<< /a 1 /a 2 >> /a get << [1] 2 >>", "2", "typecheck >>"},
      {"1 1.0 eq 9007199254740993 9007199254740992 eq (abc) /abc eq [1 2] [1 2] eq", "true true true false", "ok"},
      {"save dup eq mark mark eq null 0 eq", "false true false", "ok"},
      {"(abc) (abd) lt (ab) (abc) lt (abc) (abc) ge 2 1.5 gt", "true true true true", "ok"},
      {"(a) cvx (b) lt", "", "typecheck lt"},
      {"5 not -8 -1 bitshift -8 -70 bitshift 5 -70 bitshift 1 64 bitshift", "-6 -4 -1 0 -9223372036854775808", "ok"},
      {"0 1 3 {} for 0 1 3.0 {} for", "0 1 2 3 0.0 1.0 2.0 3.0", "ok"},
      {"3 -1 0 {} for 1 1 0 {} for 0 0.1 0.3 {} for", "3 2 1 0 0.0 0.1 0.2", "ok"},
      {"9223372036854775806 1 9223372036854775807 {} for", "9223372036854775806 9223372036854775807", "rangecheck for"},
      {"true 5 if", "true", "typecheck a procedure"},
      {"true [1 2] if 5 {} if", "1 2", "typecheck a boolean"},
      {"-1 {} repeat", "", "rangecheck repeat"},
      {"{ 1 0 div } stopped { exit } stopped {} stopped", "true true false", "ok"},
      {"{ quit } stopped 5", "", "ok"},
      {"exit", "", "exit"},
      {"{ exit } loop countexecstack /p { countexecstack } def p", "1 2", "ok"},
      {"5 type /a cvx xcheck {1} cvlit xcheck /add load xcheck (abc) cvx cvn xcheck", "integertype true false true false", "ok"},
      {"123 10 string cvs 1.0 10 string cvs 0.1 10 string cvs /add load 10 string cvs [1] 20 string cvs",
       "(123) (1.0) (0.1) (add) (--nostringval--)", "ok"},
      {"1e20 30 string cvs 1e-7 20 string cvs", "(100000000000000000000.0) (0.0000001)", "ok"},
      {"true 3 string cvs", "", "rangecheck cvs"},
      {"255 16 10 string cvrs -1 16 10 string cvrs -5 10 20 string cvrs 3.9 2 10 string cvrs 0 8 5 string cvrs",
       "(FF) (FFFFFFFF) (4294967291) (11) (0)", "ok"},
      {"3 array 1 2 3 2 packedarray", "[null null null] 1 [2 3]", "ok"},
      {"4194305 array", "", "rangecheck a count"},
      {"/abc length (abc) 1 1 getinterval length << /a 1 /b 2 >> length", "3 1 2", "ok"},
      {"(abc) 1 get (abc) 1.0 get", "98", "rangecheck an index"},
      {"(abc) dup 0 256 put 0 get (abc) 3 get", "0", "rangecheck get"},
      {"<< /a 1 >> /b get", "", "undefined b"},
      {"[1 2 3] dup 1 [9 9] putinterval (abc) dup 2 (xy) putinterval", "[1 9 9] (abc)", "rangecheck putinterval"},
      {"{1 2} aload xcheck 1 2 3 [0 0 0] astore", "1 2 false [1 2 3]", "ok"},
      {"(abcabc) (ca) search (abc) (x) search", "(bc) (ca) (ab) true (abc) false", "ok"},
      {"(abc) (bc) anchorsearch (abc) (ab) anchorsearch", "(abc) false (c) (ab) true", "ok"},
      {"countdictstack end", "3", "dictstackunderflow end"},
      {"10 dict maxlength /x 1 def /x load /x 2 store x /y 3 store y", "0 1 2 3", "ok"},
      {"<< /a 1 >> begin /a 2 store currentdict end /a get userdict /a known", "2 false", "ok"},
      {"/nosuch load", "", "undefined nosuch"},
      {"<< >> [1] known << >> << >> known", "false false", "ok"},
      {"<< >> [1] undef", "-dict-", "typecheck undef"},
      {"5 /a known", "", "typecheck a dictionary"},
      {"1 internaldict 0 internaldict eq errordict $error eq", "true true", "ok"},
      // As Ghostscript: a procedure bound as a nested one is passed over by later binds (the eps2write
      // prologue names a local `M` after the content operator `M` exists); one bound only on its own is
      // bound again. Definitions in globaldict outlive a restore.
      {"/a1 { m1 } bind def /b1 { //a1 exec } bind def /m1 /add load def /c1 { //b1 exec } bind def /a1 load 0 get type "
       "/a2 { m2 } bind def /m2 /add load def /c2 { //a2 exec } bind def /a2 load 0 get type",
       "nametype operatortype", "ok"},
      {"save globaldict begin /g1 5 def end restore globaldict /g1 known save /l1 5 def restore userdict /l1 known",
       "true false", "ok"},
      {"{ add } bind 5 bind", "{--add--} 5", "ok"},
      {"/add { sub } def 3 1 add", "2", "ok"},
      {"3 array dictstack length 2 array dictstack", "3", "rangecheck dictstack"},
      {"5 dict begin 5 dict begin cleardictstack countdictstack", "3", "ok"},
      {"3 copy", "", "stackunderflow copy"},
      {"1 2 2 copy (abc) 10 string copy length", "1 2 1 2 3", "ok"},
      {"(abc) 2 string copy", "", "rangecheck copy"},
      {"(abc) 0 3 getinterval (abc) 0 4 getinterval", "(abc)", "rangecheck getinterval"},
      {"{ 1 2 3 } cvlit 1 1 getinterval cvx xcheck", "true", "ok"},
      {"[1 2 3] { dup 2 eq { exit } if } forall", "1 2", "ok"},
      {"(ab) {} forall << /k 5 >> {} forall", "97 98 /k 5", "ok"},
      {"5 {} forall", "", "typecheck forall"},
      {"version product vmstatus", "(3010) (Tindrel) 0 1048576 1073741824", "ok"},
      {"(abc) print pstack mark /A /B pdfmark true (pass) startjob", "false", "ok"},
      {"pdfmark", "", "unmatchedmark pdfmark"},
      {"save 5 restore", "-save-", "typecheck restore"},
      {"save save exch restore restore", "", "invalidrestore restore"},
      {"systemdict /add get", "--add--", "ok"},
      {"true { 1 } { 2 } ifelse false { 1 } { 2 } ifelse", "1 2", "ok"},
      {"(1 2 add) cvx exec", "3", "ok"},
      {"/d 1 dict def d /me d put d /me get /me get d eq", "true", "ok"},
      {"/x 5 def { //x } 0 get", "5", "ok"},
      {"{ //nosuchname }", "", "undefined nosuchname"},
  };
  // Each row gets a new interpreter, so definitions such as `/add { sub } def` do not reach the
  // next row.
  for (const auto& r : rows) check(r);
}

// A name run again and again follows every change of what the dictionary stack gives it: a new
// key that shadows it, its removal, begin and end, a value replaced in place, restore, a
// dictionary grown to a new table, and a procedure that overwrites its own elements.
TEST(Interpreter, RepeatedNamesFollowTheDictionaryStack) {
  // In `/p { 2 3 q add }`, q replaces element 3 while p is running, and p must meet the new `mul`:
  // 2 times 3 is 6 on both calls. In `/p { 2 3 q }`, q replaces its own element, which has already
  // run, so the first call leaves 2 3 and only the second adds them to 5. The row with `/a`, `/b`
  // and `/c` fills a dictionary made for one entry, so the later `add` lands in a grown one and 2
  // 3 gives -1.
  const Row rows[] = {
      {"/f { add } def 2 3 f /add { mul } def 2 3 f userdict /add undef 2 3 f", "5 6 5", "ok"},
      {"/f { add } def 1 dict begin /add { sub } def 5 3 f end 5 3 f", "2 8", "ok"},
      {"/g 1 def /f { g } def f /g 2 def f userdict /g 3 put f", "1 2 3", "ok"},
      {"/f { add } def save /add { mul } def 2 3 f exch restore 2 3 f", "6 5", "ok"},
      {"/f { add } def 1 dict begin 2 3 f /a 1 def /b 2 def /c 3 def /add { sub } def 2 3 f end", "5 -1", "ok"},
      {"/p { 1 2 add } def /p load 2 /mul load put p p", "2 2", "ok"},
      {"/p { 2 3 q add } def /q { /p load 3 /mul load put } def p p", "6 6", "ok"},
      {"/p { 2 3 q } def /q { /p load 2 /add load put } def p p", "2 3 5", "ok"},
      {"/f { add add add } def 1 2 3 4 f /add { mul } def 1 2 3 4 f cleardictstack 1 2 3 4 f", "10 24 24", "ok"},
      {"/f { x } def /x 1 def f userdict /x undef f", "1", "undefined x"},
  };
  for (const auto& r : rows) check(r);
}

// Both halves use the same save and restore, but only the dictionary half is undone: y is gone and
// x is 1 again, while the array keeps its 9.
TEST(Interpreter, SaveRestoreUndoesDictionaryChanges) {
  // The array is made before the second save, so it may stay on the stack across the restore.
  // `exch` puts the save beneath the copy that `put` consumes, which leaves the save on top for
  // `restore`.
  auto run = run_ps("/x 1 def save /x 2 def /y 3 def restore userdict /y known x [1] dup save exch 0 9 put restore");
  ASSERT_EQ(run->error(), "ok");
  EXPECT_EQ(run->stack(), "false 1 [9]");  // arrays are not restored
}

TEST(Interpreter, ErrorContextNamesTheOperatorAndProcedures) {
  // Four procedures are running when idiv fails, but the context names three, innermost first;
  // `top`, the outermost, is left out.
  auto run = run_ps("/inner { 1 0 idiv } def /mid { inner } def /outer { mid } def /top { outer } def top");
  EXPECT_EQ(run->error(), "undefinedresult idiv");
  ASSERT_TRUE(run->in->error_context);
  EXPECT_EQ(run->in->error_context->operator_name, "idiv");
  std::vector<std::string> names;
  for (const auto& n : run->in->error_context->procedures) names.push_back(*n);
  EXPECT_EQ(names, (std::vector<std::string>{"inner", "mid", "outer"}));

  // A name run by `exec` is no procedure called by name: only q is named.
  auto through_exec = run_ps("/p { 1 0 idiv } def /q { /p cvx exec } def q");
  // Asserted rather than expected, since the next lines read through the optional and index the
  // list.
  ASSERT_TRUE(through_exec->in->error_context);
  ASSERT_EQ(through_exec->in->error_context->procedures.size(), 1u);
  EXPECT_EQ(*through_exec->in->error_context->procedures[0], "q");

  // An unknown name at the top level still records a context, but with no operator and no
  // procedures in it.
  auto direct = run_ps("nosuch");
  ASSERT_TRUE(direct->in->error_context);
  EXPECT_FALSE(direct->in->error_context->operator_name);
  EXPECT_TRUE(direct->in->error_context->procedures.empty());
}

// bind goes 65 levels deep: the add inside 65 nested procedures is bound, inside 66 it stays a name.
TEST(Interpreter, BindReachesSixtyFiveLevels) {
  for (int levels : {65, 66}) {
    // Unsigned copy of the level count for the string constructor, which repeats the brace that
    // many times.
    const auto n = static_cast<std::size_t>(levels);
    std::string program = std::string(n, '{') + "add" + std::string(n, '}') + " bind";
    // bind leaves the outermost procedure on the stack, and each `0 get` opens one level, so 65
    // levels take 64 of them. Peeling down to the innermost also keeps the result clear of the
    // depth at which show writes "...".
    for (int k = 1; k < levels; ++k) program += " 0 get";
    auto run = run_ps(program);
    EXPECT_EQ(run->error(), "ok");
    EXPECT_EQ(run->stack(), levels == 65 ? "{--add--}" : "{add}") << levels;
  }
}

// The loops and the recursion here have no end of their own, so each run can stop only at a limit,
// and the message tells which one it met first.
TEST(Interpreter, Limits) {
  EXPECT_EQ(run_ps("{} loop")->error(), "the program runs too long");
  EXPECT_EQ(run_ps("/f { f } def f")->error(), "procedures nest too deeply");
  EXPECT_EQ(run_ps("{ 1 } loop")->error(), "the operand stack overflowed");
  EXPECT_EQ(run_ps("{ 1 dict begin } loop")->error(), "the dictionary stack overflowed");
  // Each string is popped at once, yet the limit is still reached: the charge counts what has been
  // allocated, not what is still in use. At 4194304 bytes each, 256 strings already come to
  // 1073741824.
  EXPECT_EQ(run_ps("{ 4194304 string pop } loop")->error(), "the program uses too much memory");
  // Limit stops pass through stopped.
  EXPECT_EQ(run_ps("{ { 4194304 string pop } loop } stopped")->error(), "the program uses too much memory");
  // The repeat leaves 99999 objects and the 1 makes 100000, which still fits; pushing the 2 fails
  // and leaves the stack at exactly its limit.
  auto full = run_ps("99999 { 0 } repeat 1 2");
  EXPECT_EQ(full->error(), "the operand stack overflowed");
  EXPECT_EQ(full->in->ostack.size(), 100000u);
}

// Names for a shared dictionary must give the same object, which `eq` tests by identity, while the
// two encodings must be separate arrays. The last number is a count: resourceforall hands each
// category name to the procedure, which pops it and adds 1 to the 0 below, ending at 34.
TEST(Interpreter, SetUpAndSharedDictionaries) {
  auto run = run_ps(
      "systemdict /systemdict get systemdict eq FontDirectory GlobalFontDirectory eq "
      "StandardEncoding ISOLatin1Encoding eq StandardEncoding length languagelevel "
      "0 (*) { pop 1 add } 20 string /Category resourceforall");
  ASSERT_EQ(run->error(), "ok");
  EXPECT_EQ(run->stack(), "true true false 256 3 34");
}

// The set-up charges nothing: a program's first steps start from an empty charge, which may reach
// the limit exactly; the charge that passes it fails, and so does every later one.
TEST(Interpreter, SetUpChargesNoMemory) {
  auto run = run_ps("1 pop");
  ASSERT_EQ(run->error(), "ok");
  EXPECT_EQ(run->in->memory, 0u);
  // A budget this large cannot run out first, so the failures below come from the interpreter's
  // own limit.
  MemoryBudget roomy(UINT64_MAX);
  run->in->budget = &roomy;
  EXPECT_TRUE(charge_memory(*run->in, 1'073'741'824));
  // The order matters: 1 goes past the limit, and the charge of 0 after it must fail as well,
  // which shows that the interpreter stays over its limit once it has passed it.
  for (std::uint64_t more : {1, 0}) {
    Status r = charge_memory(*run->in, more);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().name, "the program uses too much memory");
  }
  // `roomy` is destroyed before `run`, so the interpreter must not keep a pointer to it.
  run->in->budget = nullptr;
}

// The same seed must give the same order, and some other seed a different one.
TEST(Interpreter, DictionaryOrderFollowsTheSeed) {
  // forall pushes key and value and the procedure pops the value, so the stack ends as the six
  // keys in walk order, returned as a string of six letters.
  auto order = [](std::uint64_t seed) {
    std::string text = "<< /a 1 /b 2 /c 3 /d 4 /e 5 /f 6 >> { pop } forall";
    InterpOptions opt;
    opt.hash_seed = seed;
    auto in = new_interpreter(text, {}, {}, opt);
    EXPECT_TRUE(run_program(*in));
    std::string out;
    for (const auto& o : in->ostack) out += o.name();
    teardown(*in);
    return out;
  };
  EXPECT_EQ(order(7), order(7));
  bool differs = false;
  // Two seeds may happen to order six keys alike, so one differing seed among the 32 from 8 to 39
  // is enough, and the loop stops there.
  for (std::uint64_t s = 8; s < 40 && !differs; ++s) differs = order(s) != order(7);
  EXPECT_TRUE(differs);
}

// The dictionary holds the array and the array holds the dictionary, so reference counts alone
// would never free either; teardown has to break the cycle.
TEST(Interpreter, TeardownReleasesCycles) {
  // Weak pointers watch the two stores without keeping them alive, and they are declared outside
  // the block so that they can be asked after the interpreter is gone.
  std::weak_ptr<void> a, d;
  {
    std::string text = "/d 1 dict def /a 1 array def d /a a put a 0 d put d";
    auto in = new_interpreter(text, {}, {}, {});
    ASSERT_TRUE(run_program(*in));
    // Both are taken before teardown, while the dictionary is still on the stack and its entry `a`
    // can still be found.
    d = in->ostack.back().ref;
    a = in->ostack.back().dict_store().find("a")->ref;
    teardown(*in);
  }
  EXPECT_TRUE(d.expired());
  EXPECT_TRUE(a.expired());
}

TEST(Interpreter, GroupTrackingFollowsUAndCapitalU) {
  // run_ps offers no way to turn tracking on, so this builds a Run by hand and sets the flag
  // between making the interpreter and running it.
  auto tracked = [](std::string_view program) {
    auto r = std::make_unique<eps_test::Run>();
    r->text = std::string(program);
    r->in = new_interpreter(r->text, {}, {}, {});
    r->in->group_tracking = true;
    r->status = run_program(*r->in);
    return r;
  };
  // Two groups open and one closes, which leaves a single entry in the list.
  auto opened = tracked("/u {} def /U {} def u u U");
  EXPECT_EQ(opened->in->import.open_groups, (std::vector<std::uint32_t>{1}));
  // A failing u still opens its group; a failing U closes none.
  auto failed = tracked("u");
  EXPECT_EQ(failed->error(), "undefined u");
  EXPECT_EQ(failed->in->import.open_groups.size(), 1u);
  auto unclosed = tracked("/u {} def u U");
  EXPECT_EQ(unclosed->error(), "undefined U");
  EXPECT_EQ(unclosed->in->import.open_groups.size(), 1u);
  std::string deep = "/u {} def";
  // Of the 130 groups, 128 are listed and the other 2 are only counted in groups_beyond, with one
  // warning for both.
  for (int k = 0; k < 130; ++k) deep += " u";
  auto many = tracked(deep);
  EXPECT_EQ(many->in->import.open_groups.size(), 128u);
  EXPECT_EQ(many->in->import.groups_beyond, 2u);
  EXPECT_EQ(many->in->import.warnings.size(), 1u);
}

// 57 is the character code of 9. The run leaves the 1 from the end of the text, and the `s` after
// it shows that the stored string did change.
TEST(Interpreter, ExecutableStringsRunASnapshot) {
  // The string rewrites its own first byte to a digit that would push 9; the running text is kept.
  auto run = run_ps("/s (s 0 57 put 1) def s cvx exec s");
  ASSERT_EQ(run->error(), "ok");
  EXPECT_EQ(run->stack(), "1 (9 0 57 put 1)");
}

// Ignores its operator number and pushes 42, a mark on the stack by which the test sees that this
// routine ran.
Status op_answer(PsInterp& in, std::uint16_t) { return push_int(in, 42); }

// The core table gives `fill` no routine, so the name is undefined until one is set. The changed
// table is passed by pointer and is declared before the run, so it outlives the interpreter that
// uses it.
TEST(Interpreter, OperatorTableTakesOtherRoutines) {
  auto unknown = run_ps("fill");
  EXPECT_EQ(unknown->error(), "undefined fill");
  OperatorTable t = core_operators();
  t.set(ops::fill_, op_answer);
  auto run = run_ps("fill", &t);
  EXPECT_EQ(run->stack(), "42");
}

// A pattern, when there is one, replaces the given paint whatever that is, and without one the
// given paint comes back as it was. The four cases pair both states of the pattern with a colour
// and with no paint.
TEST(Interpreter, PatternOrPaint) {
  using tindrel_color::Paint;
  using tindrel_eps::import::pattern_or_paint;
  // The scale of 2 and the offsets 5 and 7 are distinct values, so a lost or mixed-up matrix entry
  // shows in the checks below.
  const tindrel_color::PatternPaint pattern{"Pattern 1", tindrel_geom::Affine{2, 0, 0, 2, 5, 7}};
  const Paint grey = tindrel_color::SolidPaint{tindrel_color::Color::gray(0.5f), std::nullopt, 1.0f};
  struct Case {
    const char* name;
    std::optional<tindrel_color::PatternPaint> pattern;
    Paint given;
  };
  const Case cases[] = {
      {"pattern_over_colour", pattern, grey},
      {"pattern_over_none", pattern, tindrel_color::NoPaint{}},
      {"colour_alone", std::nullopt, grey},
      {"none_alone", std::nullopt, tindrel_color::NoPaint{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Paint got = pattern_or_paint(c.pattern, c.given);
    if (c.pattern) {
      const auto* p = std::get_if<tindrel_color::PatternPaint>(&got);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->name, "Pattern 1");
      EXPECT_EQ(p->matrix.e, 5);
      EXPECT_EQ(p->matrix.f, 7);
      EXPECT_EQ(p->matrix.a, 2);
    } else {
      // Comparing the index checks that the kind of paint is kept; only a solid paint has a colour
      // left to compare.
      EXPECT_EQ(got.index(), c.given.index());
      if (const auto* sp = std::get_if<tindrel_color::SolidPaint>(&got)) { EXPECT_EQ(sp->color.c[0], 0.5f); }
    }
  }
}

}  // namespace
