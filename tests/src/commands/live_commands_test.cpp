#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "src/live/physics_state.hpp"
#include "src/live/runs.hpp"
#include "src/live/jelly.hpp"
#include "tests/src/test_app.hpp"

namespace op = ostrel_physics;
using app_lib::live::RunRecord;
using app_lib::live::Runs;

namespace {
// A run of the kind as the controls see it; kinds with a real simulation get a small real world.
template <class K>
K make_world() {
  if constexpr (std::is_same_v<K, op::pack::PackRun>) {
    op::pack::PackRequest r;
    r.stamps.push_back({{10, 10}, {}});
    r.board = std::array<float, 2>{100, 100};
    return std::move(*op::pack::start(r));
  } else {
    return K{};
  }
}

template <class K>
std::shared_ptr<RunRecord<K>> add_run(tl::shell::App& app, std::uint32_t id) {
  auto rec = std::make_shared<RunRecord<K>>(make_world<K>());
  app.state<Runs<K>>()->insert(id, rec);
  return rec;
}
}  // namespace

TEST(LiveControls, PlayAndStop) {
  app_test::TestApp t("live-play");
  auto rec = add_run<op::pack::PackRun>(*t.app, 4);
  EXPECT_EQ(t.call("physics_pack_play", R"({"run":4,"playing":false})").text, "null");
  EXPECT_FALSE(rec->playing.load());
  EXPECT_EQ(t.call("physics_pack_play", R"({"run":4,"playing":true})").text, "null");
  EXPECT_TRUE(rec->playing.load());
  // The registries are independent: the same id of another kind is not this run.
  EXPECT_EQ(t.call("physics_jelly_stop", R"({"run":4})").text, "null");
  EXPECT_FALSE(rec->stopped.load());
  EXPECT_EQ(t.call("physics_pack_stop", R"({"run":4})").text, "null");
  EXPECT_TRUE(rec->stopped.load());
  EXPECT_EQ(t.app->state<Runs<op::pack::PackRun>>()->size(), 0u);
  EXPECT_EQ(t.call("physics_pack_play", R"({"run":4,"playing":false})").text, "null");
  EXPECT_TRUE(rec->playing.load());  // no longer registered: untouched
}

TEST(LiveControls, PointerHandOver) {
  app_test::TestApp t("live-pointer");
  auto rec = add_run<op::particles::ParticleRun>(*t.app, 1);
  t.call("physics_particles_pointer", R"({"run":1,"pointer":{"x":1,"y":1,"r":5,"down":true}})");
  t.call("physics_particles_pointer", R"({"run":1,"pointer":{"x":2,"y":2,"r":5,"down":false}})");
  EXPECT_TRUE(rec->run.lock()->pointer.down);  // the press reached the run at once
  EXPECT_EQ(rec->run.lock()->pointer.x, 1.0f);
  EXPECT_FALSE((*rec->pointer.lock())->down);  // the release waits for the worker

  auto other = add_run<op::particles::ParticleRun>(*t.app, 2);
  for (int x : {1, 2, 3})
    t.call("physics_particles_pointer",
           R"({"run":2,"pointer":[)" + std::to_string(x) + R"(,0,1,false]})");
  EXPECT_EQ((*other->pointer.lock())->x, 3.0f);
  EXPECT_EQ(other->run.lock()->pointer.x, 0.0f);  // nothing handed over early
}

TEST(LiveControls, LiveObstacle) {
  app_test::TestApp t("live-obstacle");
  auto a = add_run<op::pack::PackRun>(*t.app, 1);
  auto b = add_run<op::pack::PackRun>(*t.app, 2);
  auto move = [&](const char* json) { return t.call("physics_live_obstacle", json).text; };
  EXPECT_EQ(move(R"({"kind":"marble","index":0,"dx":1,"dy":2,"angle":0})"), "false");
  EXPECT_EQ(move(R"({"kind":"pack","run":null,"index":0,"dx":1,"dy":2,"angle":0})"), "true");
  EXPECT_EQ(a->moves.lock()->size(), 1u);
  EXPECT_EQ(b->moves.lock()->size(), 1u);
  EXPECT_EQ(move(R"({"kind":"pack","run":9,"index":0,"dx":1,"dy":2,"angle":0})"), "false");
  EXPECT_EQ(move(R"({"kind":"pack","run":1,"index":3,"dx":0,"dy":0,"angle":0})"), "true");
  EXPECT_EQ(move(R"({"kind":"pack","run":1,"index":0,"dx":5,"dy":6,"angle":1,"sx":2})"), "true");
  auto moves = *a->moves.lock();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].index, 0u);  // replaced in place
  EXPECT_EQ(moves[0].pose, (op::moving::Pose{5, 6, 1, 2, 1}));
}

TEST(LiveControls, MeltControls) {
  app_test::TestApp t("live-melt");
  auto state = t.app->state<app_lib::physics::PhysicsState>();
  auto run = std::make_shared<app_lib::physics::MeltRunRecord>();
  state->runs.lock()->emplace(7, run);
  t.call("physics_melt_obstacle", R"({"run":7,"index":1,"dx":1,"dy":1,"angle":0})");
  t.call("physics_melt_obstacle", R"({"run":7,"index":2,"dx":1,"dy":1,"angle":0})");
  t.call("physics_melt_obstacle", R"({"run":7,"index":1,"dx":3,"dy":3,"angle":0,"frame":12})");
  {
    std::lock_guard l(run->control_mutex);
    ASSERT_EQ(run->control.moves.size(), 2u);
    EXPECT_EQ(run->control.moves[1].index, 1u);  // the newest move goes to the end
    EXPECT_EQ(run->control.moves[1].pose, (op::moving::Pose{3, 3, 0, 1, 1}));
    EXPECT_EQ(run->control.shown, 12u);
  }
  t.call("physics_melt_obstacle", R"({"run":7,"index":2,"dx":1,"dy":1,"angle":0})");
  {
    std::lock_guard l(run->control_mutex);
    EXPECT_EQ(run->control.shown, 12u);  // no frame given: unchanged
  }
  t.call("physics_melt_shown", R"({"run":7,"frame":20})");
  {
    std::lock_guard l(run->control_mutex);
    EXPECT_EQ(run->control.shown, 20u);
  }
  // The same steps called by name: an id that is not registered changes nothing; a move of an obstacle
  // already queued goes to the end and takes the frame.
  state->move_obstacle(8, {2, op::moving::Pose{9, 9, 0, 1, 1}}, 99);
  state->move_obstacle(7, {1, op::moving::Pose{4, 4, 0, 2, 2}}, 21);
  {
    std::lock_guard l(run->control_mutex);
    ASSERT_EQ(run->control.moves.size(), 2u);
    EXPECT_EQ(run->control.moves[0].index, 2u);
    EXPECT_EQ(run->control.moves[1], (app_lib::live::ObstacleMove{1, op::moving::Pose{4, 4, 0, 2, 2}}));
    EXPECT_EQ(run->control.shown, 21u);
  }
  // A worker waiting for the front end wakes on stop and ends.
  std::thread worker([run] {
    std::unique_lock l(run->control_mutex);
    run->wake.wait(l, [&] { return run->stopped.load(); });
  });
  EXPECT_EQ(t.call("physics_stop", R"({"run":7})").text, "null");
  worker.join();
  EXPECT_TRUE(state->runs.lock()->empty());
}

// The registry's own steps under their names: the start that registers a run and starts the kind's
// named worker, and the queueing of an obstacle move by kind.
TEST(LiveControls, NamedRegistrySteps) {
  app_test::TestApp t("live-named");
  auto& app = *t.app;
  auto& jelly = *app.state<Runs<op::jelly::JellyRun>>();
  auto first = add_run<op::jelly::JellyRun>(app, 1);
  struct Case {
    const char* kind;
    std::optional<std::uint32_t> run;
    bool taken;
  } cases[] = {{"jelly", std::nullopt, true}, {"jelly", 1, true}, {"jelly", 2, false}, {"rigid", std::nullopt, false},
               {"rope", std::nullopt, false}, {"marble", 1, false}, {"particles", 1, false}, {"Jelly", 1, false}};
  for (const auto& c : cases)
    EXPECT_EQ(app_lib::live::queue_obstacle_move(app, c.kind, c.run, 0, 1, 2, 0, std::nullopt, 2.0f), c.taken) << c.kind;
  ASSERT_EQ(first->moves.lock()->size(), 1u);  // one queued move per obstacle
  const auto m = first->moves.lock()->front();
  EXPECT_EQ(m.pose.sx, 1.0f);
  EXPECT_EQ(m.pose.sy, 2.0f);

  using Sink = app_lib::live::EventSink;
  auto started = jelly.start(op::jelly::JellyRun{}, Sink([](const tl::json::Value&) { return false; }), false);
  ASSERT_TRUE(started);
  EXPECT_TRUE(first->stopped.load());  // the kind's earlier run is stopped
  EXPECT_TRUE(jelly.get(*started));
  static_assert(std::is_same_v<decltype(&app_lib::live::worker_jelly),
                               void (*)(app_lib::live::StartBundle<op::jelly::JellyRun>)>);
}
