// The live-run controls: play, stop, pointer input and obstacle moves of the eight run kinds, and the
// melt run's shown frame, obstacle moves and stop. They only change the shared run records; the
// workers read them on their next pass.
#include <initializer_list>
#include <utility>

#include "src/commands/helpers.hpp"
#include "src/commands/pointer_args.hpp"
#include "src/commands/table.hpp"
#include "src/live/physics_state.hpp"
#include "src/live/runs.hpp"

namespace app_lib::commands {

using tl::shell::arg;

namespace {

// The registry of one run kind. Each kind has its own type and so its own shared state, which is
// how the templates below reach the right runs from K alone.
template <class K>
using RunsOf = live::Runs<K>;
namespace op = ostrel_physics;

// Sets the run's flag, where true plays and false pauses. A run number without a record changes
// nothing and is still answered with null, so a call that comes after the run has gone isn't an
// error.
template <class K>
void play(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(playing, arg<bool>(inv, "playing"));
  TL_PARAM(runs, tl::shell::state_arg<RunsOf<K>>(inv, "state"));
  if (auto rec = runs->get(run)) rec->playing.store(playing);
  inv.reply.resolve_null();
}

// Hands the number to the registry and answers null at once; the reply doesn't tell whether such a
// run was there.
template <class K>
void stop(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(runs, tl::shell::state_arg<RunsOf<K>>(inv, "state"));
  runs->stop(run);
  inv.reply.resolve_null();
}

// The sample's type comes from the kind, so the JSON accepted under "pointer" can differ between
// kinds. It is read in full before the registry is fetched, and a malformed sample queues nothing.
template <class K>
void pointer(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(sample, arg<typename K::pointer_type>(inv, "pointer"));
  TL_PARAM(runs, tl::shell::state_arg<RunsOf<K>>(inv, "state"));
  runs->queue_pointer(run, sample);
  inv.reply.resolve_null();
}

// The move arguments that live and melt obstacle moves share, read in this order: `index`, `dx`, `dy`,
// `angle`, then the optional scales `sx` and `sy` (absent or null as 1).
std::expected<live::ObstacleMove, std::string> obstacle_move(const Invocation& inv) {
  auto index = arg<std::uint64_t>(inv, "index");
  if (!index) return std::unexpected(std::move(index.error()));
  // The pose starts from its defaults, and the two loops below overwrite five of its fields.
  live::ObstacleMove m{*index, {}};
  // Pairs each key with the Pose member it fills. The list is walked in order, so with both `dx`
  // and `angle` bad the error names `dx`. The first entry spells out the pair type, and the others
  // are converted to it.
  for (auto [key, field] : {std::pair{"dx", &live::Pose::x}, {"dy", &live::Pose::y}, {"angle", &live::Pose::angle}}) {
    auto v = arg<float>(inv, key);
    if (!v) return std::unexpected(std::move(v.error()));
    m.pose.*field = *v;
  }
  // Absent and null both read as an empty optional. A call with just `sx` 2 gives scales 2 and 1,
  // while an explicit 0 is kept as 0. A value of the wrong type is an error, not a 1.
  for (auto [key, field] : {std::pair{"sx", &live::Pose::sx}, {"sy", &live::Pose::sy}}) {
    auto v = arg<std::optional<float>>(inv, key);
    if (!v) return std::unexpected(std::move(v.error()));
    m.pose.*field = v->value_or(1.0f);
  }
  return m;
}

}  // namespace

// Plain functions are needed because a Handler is a plain function pointer. Each one fixes the
// kind, so a run number is looked up in that kind's registry alone: number 3 sent to the jelly
// command can't pause rigid run 3.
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

// One command serves the live kinds, so the kind arrives as text and the run may be left out; both
// go on unchanged to queue_obstacle_move.
void physics_live_obstacle(Invocation& inv) {
  TL_PARAM(kind, arg<std::string>(inv, "kind"));
  TL_PARAM(run, arg<std::optional<std::uint32_t>>(inv, "run"));
  TL_PARAM(move, obstacle_move(inv));
  const auto& p = move.pose;
  bool taken = live::queue_obstacle_move(inv.app(), kind, run, move.index, p.x, p.y, p.angle, p.sx, p.sy);
  // Answers the boolean that the queueing returned, where the other commands here answer null.
  inv.reply.resolve(taken);
}

// Melt runs live in PhysicsState and not in a Runs registry, so this command and the two below
// fetch that state.
void physics_melt_shown(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(frame, arg<std::uint64_t>(inv, "frame"));
  TL_PARAM(state, tl::shell::state_arg<physics::PhysicsState>(inv, "state"));
  state->show_frame(run, frame);
  inv.reply.resolve_null();
}

// `frame` is read after the move, so a bad `sy` is reported ahead of a bad `frame`. It may be
// absent and is then passed on empty.
void physics_melt_obstacle(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(move, obstacle_move(inv));
  TL_PARAM(frame, arg<std::optional<std::uint64_t>>(inv, "frame"));
  TL_PARAM(state, tl::shell::state_arg<physics::PhysicsState>(inv, "state"));
  state->move_obstacle(run, move, frame);
  inv.reply.resolve_null();
}

// The melt run's stop, despite the general name: it goes to PhysicsState and doesn't reach the
// registries of the other kinds.
void physics_stop(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(state, tl::shell::state_arg<physics::PhysicsState>(inv, "state"));
  state->stop_run(run);
  inv.reply.resolve_null();
}

}  // namespace app_lib::commands
