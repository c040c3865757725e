// The live-run controls: play, stop, pointer input and obstacle moves of the eight run kinds, and the
// melt run's shown frame, obstacle moves and stop. They only change the shared run records; the
// workers read them on their next pass.
#include "src/commands/helpers.hpp"
#include "src/commands/pointer_args.hpp"
#include "src/commands/table.hpp"
#include "src/live/physics_state.hpp"
#include "src/live/runs.hpp"

namespace app_lib::commands {

using tl::shell::arg;

namespace {

template <class K>
using RunsOf = live::Runs<K>;
namespace op = ostrel_physics;

template <class K>
void play(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(playing, arg<bool>(inv, "playing"));
  TL_PARAM(runs, tl::shell::state_arg<RunsOf<K>>(inv, "state"));
  if (auto rec = runs->get(run)) rec->playing.store(playing);
  inv.reply.resolve_null();
}

template <class K>
void stop(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(runs, tl::shell::state_arg<RunsOf<K>>(inv, "state"));
  runs->stop(run);
  inv.reply.resolve_null();
}

template <class K>
void pointer(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(sample, arg<typename K::pointer_type>(inv, "pointer"));
  TL_PARAM(runs, tl::shell::state_arg<RunsOf<K>>(inv, "state"));
  runs->queue_pointer(run, sample);
  inv.reply.resolve_null();
}

// Takes a handle to a registered melt run; the registry lock is released before the run's.
std::shared_ptr<physics::MeltRun> melt_run(physics::PhysicsState& state, std::uint32_t id) {
  auto g = state.runs.lock();
  auto it = g->find(id);
  return it == g->end() ? nullptr : it->second;
}

}  // namespace

void show_frame(physics::PhysicsState& state, std::uint32_t id, std::uint64_t frame) {
  auto run = melt_run(state, id);
  if (!run) return;
  {
    std::lock_guard l(run->control_mutex);
    run->control.shown_frame = frame;
  }
  run->wake.notify_all();
}

void move_obstacle(physics::PhysicsState& state, std::uint32_t id, const live::ObstacleMove& move,
                   std::optional<std::uint64_t> frame) {
  auto run = melt_run(state, id);
  if (!run) return;
  {
    std::lock_guard l(run->control_mutex);
    auto& moves = run->control.obstacle_moves;
    std::erase_if(moves, [&](const live::ObstacleMove& m) { return m.index == move.index; });
    moves.push_back(move);
    run->control.last_move_at = std::chrono::steady_clock::now();
    if (frame) run->control.shown_frame = *frame;
  }
  run->wake.notify_all();
}

void stop_run(physics::PhysicsState& state, std::uint32_t id) {
  auto g = state.runs.lock();
  auto it = g->find(id);
  if (it == g->end()) return;
  it->second->stopped.store(true);
  it->second->wake.notify_all();
  g->erase(it);
}

void physics_rigid_play(Invocation& inv) { play<op::rigid::RigidRun>(inv); }
void physics_jelly_play(Invocation& inv) { play<op::jelly::JellyRun>(inv); }
void physics_pack_play(Invocation& inv) { play<op::pack::PackRun>(inv); }
void physics_marble_play(Invocation& inv) { play<op::marble::MarbleRun>(inv); }
void physics_shatter_play(Invocation& inv) { play<op::shatter::ShatterRun>(inv); }
void physics_burst_play(Invocation& inv) { play<op::burst::BurstRun>(inv); }
void physics_particles_play(Invocation& inv) { play<op::particles::ParticleRun>(inv); }
void physics_rope_play(Invocation& inv) { play<op::rope::RopeRun>(inv); }

void physics_rigid_stop(Invocation& inv) { stop<op::rigid::RigidRun>(inv); }
void physics_jelly_stop(Invocation& inv) { stop<op::jelly::JellyRun>(inv); }
void physics_pack_stop(Invocation& inv) { stop<op::pack::PackRun>(inv); }
void physics_marble_stop(Invocation& inv) { stop<op::marble::MarbleRun>(inv); }
void physics_shatter_stop(Invocation& inv) { stop<op::shatter::ShatterRun>(inv); }
void physics_burst_stop(Invocation& inv) { stop<op::burst::BurstRun>(inv); }
void physics_particles_stop(Invocation& inv) { stop<op::particles::ParticleRun>(inv); }
void physics_rope_stop(Invocation& inv) { stop<op::rope::RopeRun>(inv); }

void physics_rigid_pointer(Invocation& inv) { pointer<op::rigid::RigidRun>(inv); }
void physics_jelly_pointer(Invocation& inv) { pointer<op::jelly::JellyRun>(inv); }
void physics_pack_pointer(Invocation& inv) { pointer<op::pack::PackRun>(inv); }
void physics_marble_pointer(Invocation& inv) { pointer<op::marble::MarbleRun>(inv); }
void physics_shatter_pointer(Invocation& inv) { pointer<op::shatter::ShatterRun>(inv); }
void physics_burst_pointer(Invocation& inv) { pointer<op::burst::BurstRun>(inv); }
void physics_particles_pointer(Invocation& inv) { pointer<op::particles::ParticleRun>(inv); }
void physics_rope_pointer(Invocation& inv) { pointer<op::rope::RopeRun>(inv); }

void physics_live_obstacle(Invocation& inv) {
  TL_PARAM(kind, arg<std::string>(inv, "kind"));
  TL_PARAM(run, arg<std::optional<std::uint32_t>>(inv, "run"));
  TL_PARAM(index, arg<std::uint64_t>(inv, "index"));
  TL_PARAM(dx, arg<float>(inv, "dx"));
  TL_PARAM(dy, arg<float>(inv, "dy"));
  TL_PARAM(angle, arg<float>(inv, "angle"));
  TL_PARAM(sx, arg<std::optional<float>>(inv, "sx"));
  TL_PARAM(sy, arg<std::optional<float>>(inv, "sy"));
  auto& app = inv.app();
  auto on = [&]<class K>() {
    return live::set_live_obstacle(*app.state<RunsOf<K>>(), run, index, dx, dy, angle, sx, sy);
  };
  bool taken = false;
  if (kind == "pack") taken = on.template operator()<op::pack::PackRun>();
  else if (kind == "shatter") taken = on.template operator()<op::shatter::ShatterRun>();
  else if (kind == "jelly") taken = on.template operator()<op::jelly::JellyRun>();
  else if (kind == "rigid") taken = on.template operator()<op::rigid::RigidRun>();
  else if (kind == "burst") taken = on.template operator()<op::burst::BurstRun>();
  inv.reply.resolve(taken);
}

void physics_melt_shown(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(frame, arg<std::uint64_t>(inv, "frame"));
  TL_PARAM(state, tl::shell::state_arg<physics::PhysicsState>(inv, "state"));
  show_frame(*state, run, frame);
  inv.reply.resolve_null();
}

void physics_melt_obstacle(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(index, arg<std::uint64_t>(inv, "index"));
  TL_PARAM(dx, arg<float>(inv, "dx"));
  TL_PARAM(dy, arg<float>(inv, "dy"));
  TL_PARAM(angle, arg<float>(inv, "angle"));
  TL_PARAM(sx, arg<std::optional<float>>(inv, "sx"));
  TL_PARAM(sy, arg<std::optional<float>>(inv, "sy"));
  TL_PARAM(frame, arg<std::optional<std::uint64_t>>(inv, "frame"));
  TL_PARAM(state, tl::shell::state_arg<physics::PhysicsState>(inv, "state"));
  live::ObstacleMove move{index, live::Pose{dx, dy, angle, sx.value_or(1.0f), sy.value_or(1.0f)}};
  move_obstacle(*state, run, move, frame);
  inv.reply.resolve_null();
}

void physics_stop(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(state, tl::shell::state_arg<physics::PhysicsState>(inv, "state"));
  stop_run(*state, run);
  inv.reply.resolve_null();
}

}  // namespace app_lib::commands
