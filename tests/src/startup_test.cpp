#include <gtest/gtest.h>

#include "src/auth/state.hpp"
#include "src/files/state.hpp"
#include "src/regions/state.hpp"
#include "src/trace/state.hpp"
#include "src/updates/state.hpp"
#include "test_app.hpp"

TEST(StartUp, PluginsAndStatesInOrder) {
  auto b = app_lib::assemble();
  EXPECT_EQ(b.plugin_names(),
            (std::vector<std::string>{"single-instance", "deep-link", "updater", "dialog", "fs", "opener"}));
  std::vector<std::string> expected = {
      "app_lib::auth::AuthState",
      "app_lib::files::FileGrants",
      "app_lib::files::LaunchFiles",
      "app_lib::updates::UpdateState",
      "app_lib::trace::TraceState",
      "app_lib::regions::RegionsState",
      "app_lib::physics::PhysicsState",
      "app_lib::live::Runs<ostrel_physics::jelly::JellyRun>",
      "app_lib::live::Runs<ostrel_physics::rigid::RigidRun>",
      "app_lib::live::Runs<ostrel_physics::rope::RopeRun>",
      "app_lib::live::Runs<ostrel_physics::particles::ParticleRun>",
      "app_lib::live::Runs<ostrel_physics::burst::BurstRun>",
      "app_lib::live::Runs<ostrel_physics::shatter::ShatterRun>",
      "app_lib::live::Runs<ostrel_physics::marble::MarbleRun>",
      "app_lib::live::Runs<ostrel_physics::pack::PackRun>",
      "app_lib::IconJobs",
  };
  EXPECT_EQ(b.states().registration_order(), expected);
}

TEST(StartUp, StatesStartEmpty) {
  app_test::TestApp t("empty");
  auto& app = *t.app;
  {
    auto a = app.state<app_lib::auth::AuthState>()->lock();
    EXPECT_FALSE(a->session || a->pending || a->device || a->error || a->exchanging);
    EXPECT_EQ(a->generation, 0u);
  }
  EXPECT_TRUE(app.state<app_lib::files::FileGrants>()->lock()->files.empty());
  EXPECT_FALSE(*app.state<app_lib::updates::UpdateState>()->found.lock());
  EXPECT_FALSE(*app.state<app_lib::trace::TraceState>()->running_progress.lock());
  EXPECT_FALSE(*app.state<app_lib::regions::RegionsState>()->current.lock());
  // Started with no document arguments: no launch files.
  EXPECT_EQ(t.call("launch_files").text, "[]");
}
