/*
 * Pins how environment switches are parsed and that the first read of a name is kept for the life
 * of the process. The table tests set a variable through set and then read it through one typed
 * reader, in that order, because a later change to the variable is not seen. The last tests cover
 * the cache itself: its entries are found by text and stay readable while exit handlers run.
 */
#include "tracer/scrivet-core/env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/env.hpp"

// Each row reads its own variable name, so the cases hold even when the whole executable runs in one
// process (ctest also runs every case in a process of its own).
namespace sc = scrivet_core;

namespace {

struct Row {
  const char* name;
  // No value means the variable is unset, which the tables keep apart from a variable set to the
  // empty string.
  std::optional<std::string> value;
};

void set(const Row& r) {
  if (r.value)
    ::setenv(r.name, r.value->c_str(), 1);
  else
    ::unsetenv(r.name);
}

}  // namespace

TEST(EnvSwitches, Flag) {
  struct Case {
    Row row;
    bool flag;
    // The answer when the caller's default is true: it differs from flag only for the unset and
    // the empty variable, since any other text decides by itself.
    bool flag_or_true;
  } cases[] = {
      {{"SCRIVET_T_F1", std::nullopt}, false, true}, {{"SCRIVET_T_F2", ""}, false, true},
      {{"SCRIVET_T_F3", "0"}, false, false},         {{"SCRIVET_T_F4", "1"}, true, true},
      {{"SCRIVET_T_F5", "00"}, true, true},          {{"SCRIVET_T_F6", "yes"}, true, true},
      {{"SCRIVET_T_F7", "0 "}, true, true},          {{"SCRIVET_T_F8", "false"}, true, true},
      {{"SCRIVET_T_F9", " 0"}, true, true},
  };
  for (const auto& c : cases) {
    set(c.row);
    EXPECT_EQ(sc::env_flag(c.row.name), c.flag) << c.row.name;
    EXPECT_EQ(sc::env_flag_or(c.row.name, true), c.flag_or_true) << c.row.name;
  }
  // F1 was already read in the loop with a default of true. Getting false here shows that the
  // default belongs to the call and is not stored with the cached entry.
  EXPECT_FALSE(sc::env_flag_or("SCRIVET_T_F1", false));
}

TEST(EnvSwitches, Unsigned) {
  struct Case {
    Row row;
    // Absent for an unset variable and for refused text alike. U6 is one more than UINT64_MAX and
    // is refused, not wrapped or clamped; U12 shows that Unicode spaces are trimmed like ASCII
    // ones.
    std::optional<std::uint64_t> want;
  } cases[] = {
      {{"SCRIVET_T_U1", " 3 "}, 3},
      {{"SCRIVET_T_U2", "+3"}, 3},
      {{"SCRIVET_T_U3", "-3"}, std::nullopt},
      {{"SCRIVET_T_U4", "3.0"}, std::nullopt},
      {{"SCRIVET_T_U5", ""}, std::nullopt},
      {{"SCRIVET_T_U6", "18446744073709551616"}, std::nullopt},
      {{"SCRIVET_T_U7", "18446744073709551615"}, UINT64_MAX},
      {{"SCRIVET_T_U8", "-0"}, std::nullopt},
      {{"SCRIVET_T_U9", "+"}, std::nullopt},
      {{"SCRIVET_T_U10", "1e3"}, std::nullopt},
      {{"SCRIVET_T_U11", "0x10"}, std::nullopt},
      {{"SCRIVET_T_U12", "\u00a0\u30007\u2003"}, 7},
      {{"SCRIVET_T_U13", "\xff" "7"}, std::nullopt},
      {{"SCRIVET_T_U14", std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    set(c.row);
    EXPECT_EQ(sc::env_u64(c.row.name), c.want) << c.row.name;
  }
}

TEST(EnvSwitches, Float) {
  struct Case {
    Row row;
    std::optional<double> want;
  } cases[] = {
      {{"SCRIVET_T_D1", "0.25"}, 0.25},        {{"SCRIVET_T_D2", "1e-1"}, 0.1},
      {{"SCRIVET_T_D3", "inf"}, std::nullopt}, {{"SCRIVET_T_D4", "NaN"}, std::nullopt},
      {{"SCRIVET_T_D5", " -2.5\t"}, -2.5},     {{"SCRIVET_T_D6", "+.5"}, 0.5},
      {{"SCRIVET_T_D7", "1e999"}, std::nullopt}, {{"SCRIVET_T_D8", "x"}, std::nullopt},
      {{"SCRIVET_T_D9", "+-1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    set(c.row);
    // Exact comparison works because the text and the literal round to the same double, as 1e-1
    // and 0.1 do.
    EXPECT_EQ(sc::env_f64(c.row.name), c.want) << c.row.name;
  }
}

TEST(EnvSwitches, Texts) {
  ::setenv("SCRIVET_T_S1", "", 1);
  ::setenv("SCRIVET_T_S2", "/tmp/\xff.map", 1);
  ::setenv("SCRIVET_T_S3", "ok", 1);
  // The two text readers differ on edge input: env_string treats empty as absent but passes the
  // byte 0xff through, while env_str keeps the empty text and refuses that byte, which is not
  // valid UTF-8.
  EXPECT_EQ(sc::env_string("SCRIVET_T_S1"), std::nullopt);
  EXPECT_EQ(sc::env_str("SCRIVET_T_S1"), std::optional<std::string_view>(""));
  EXPECT_EQ(sc::env_string("SCRIVET_T_S2"), std::optional<std::string>("/tmp/\xff.map"));
  EXPECT_EQ(sc::env_str("SCRIVET_T_S2"), std::nullopt);
  EXPECT_EQ(sc::env_str("SCRIVET_T_S3"), std::optional<std::string_view>("ok"));
}

TEST(EnvSwitches, FirstReadIsKept) {
  ::unsetenv("SCRIVET_T_K1");
  ::setenv("SCRIVET_T_K2", "1", 1);
  // These reads must come before the second pair of setenv calls: they fix K1 as unset and K2 as
  // 1.
  EXPECT_FALSE(sc::env_flag("SCRIVET_T_K1"));
  EXPECT_TRUE(sc::env_flag("SCRIVET_T_K2"));
  ::setenv("SCRIVET_T_K1", "1", 1);
  ::setenv("SCRIVET_T_K2", "0", 1);
  EXPECT_FALSE(sc::env_flag("SCRIVET_T_K1"));
  EXPECT_TRUE(sc::env_flag("SCRIVET_T_K2"));
  // Same text at another address finds the same entry.
  std::string other = "SCRIVET_T_K2";
  // Comparing addresses, not values, shows that one entry serves both keys and that no second one
  // was made.
  EXPECT_EQ(&sc::env_cached(other), &sc::env_cached("SCRIVET_T_K2"));
}

namespace {
void read_switches_during_exit() {
  // A trace on a detached worker may still be reading switches while the process exits.
  const bool on = sc::env_flag("SCRIVET_T_EXIT");
  // Written to stderr because EXPECT_EXIT matches its pattern against the child's stderr.
  std::fputs(on ? "late read on\n" : "late read off\n", stderr);
}
}  // namespace

TEST(EnvSwitches, CacheOutlivesTheExitHandlers) {
  // A fresh process, so this handler runs after anything the cache registered for exit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit handlers run in reverse order of registration, so atexit has to precede the first
  // env_flag call in the child; swapped, the late read would come before the cache's own cleanup,
  // if it had any, and prove nothing.
  EXPECT_EXIT(
      {
        ::setenv("SCRIVET_T_EXIT", "1", 1);
        std::atexit(read_switches_during_exit);
        (void)sc::env_flag("SCRIVET_T_EXIT");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "late read on");
}
