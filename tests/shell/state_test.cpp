/*
 * States are kept one object per type: a tolerant look-up gives null for an unknown type, while a
 * strict look-up or a second registration ends the process with status 101 and names the type.
 */
#include "shell/state.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace demo {
struct Counter {
  std::mutex m;  // states hold locks and never move
  int value = 7;
};
// Carries no data: just its registered name is tested, template arguments included.
template <class T>
struct Box {};
}  // namespace demo

TEST(StateRegistry, StrictAndTolerantLookUp) {
  tl::shell::StateRegistry r;
  EXPECT_EQ(r.try_get<demo::Counter>(), nullptr);
  r.manage<demo::Counter>();
  auto c = r.get<demo::Counter>();
  EXPECT_EQ(c->value, 7);
  EXPECT_EQ(r.get<demo::Counter>().get(), c.get());  // one object, never replaced
  EXPECT_EQ(r.registration_order(), std::vector<std::string>{"demo::Counter"});
}

TEST(StateRegistry, TemplateInstancesAreDistinctStates) {
  tl::shell::StateRegistry r;
  r.manage<demo::Box<int>>();
  r.manage<demo::Box<demo::Counter>>();
  EXPECT_EQ(r.registration_order(), (std::vector<std::string>{"demo::Box<int>", "demo::Box<demo::Counter>"}));
}

TEST(StateRegistryDeathTest, SecondRegistrationPanicsWithTheTypeName) {
  // The block runs in a child process, so its exit doesn't end the test run; the text is matched
  // against the child's stderr.
  EXPECT_EXIT(
      {
        tl::shell::StateRegistry r;
        r.manage<demo::Counter>();
        r.manage<demo::Counter>();
      },
      testing::ExitedWithCode(101), "state for type 'demo::Counter' is already being managed");
}

TEST(StateRegistryDeathTest, StrictLookUpOfAnUnregisteredTypeIsFatal) {
  EXPECT_EXIT(
      {
        tl::shell::StateRegistry r;
        r.get<demo::Counter>();
      },
      testing::ExitedWithCode(101), "demo::Counter");
}
