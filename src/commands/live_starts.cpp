// The simulation start commands and the melt frame read. Each start reads `request`, `onEvent` and
// (where the kind takes it) `rest`, then its kind's registry; it stops the earlier runs of its kind
// before anything else. Kinds whose simulation has not landed answer that simulation is unavailable.
// The physics subsystem wires each kind here as its road lands.
#include "shell/runtime.hpp"
#include "src/commands/helpers.hpp"
#include "src/commands/table.hpp"
#include "src/live/physics_state.hpp"
#include "src/live/runs.hpp"
#include "src/live/burst.hpp"
#include "src/live/jelly.hpp"
#include "src/live/marble.hpp"
#include "src/live/melt.hpp"
#include "src/live/pack.hpp"
#include "src/live/particles.hpp"
#include "src/live/rope.hpp"
#include "src/live/shatter.hpp"
#include "src/rigid.hpp"

namespace app_lib::commands {

using tl::shell::arg;
namespace op = ostrel_physics;

void physics_rigid_start(Invocation& inv) {
  TL_PARAM(request_json, arg<tl::json::Value>(inv, "request"));
  auto request = live::read_rigid_request(request_json);
  if (!request) return inv.reply.reject(tl::shell::invalid_args(inv.command, "request", request.error()));
  TL_PARAM(channel, tl::shell::channel_arg(inv, "onEvent"));
  TL_PARAM(rest, arg<std::optional<bool>>(inv, "rest"));
  TL_PARAM(runs, tl::shell::state_arg<live::Runs<op::rigid::RigidRun>>(inv, "state"));
  live::EventSink sink = [channel](const tl::json::Value& e) { return channel->send(e); };
  auto answer_of = tl::shell::Runtime::global().spawn_blocking(
      [runs, req = std::move(*request), sink, rest]() mutable {
        return live::start_rigid(*runs, std::move(req), sink, rest.value_or(false));
      });
  answer(inv, answer_of.get());
}

// The rest of a start once its arguments are read: the world is built and registered on the blocking
// pool, and the call answered with the kind's reply.
template <class K, class Request, class Start>
void launch(Invocation& inv, Request request, std::shared_ptr<live::Runs<K>> runs,
            std::shared_ptr<tl::shell::Channel> channel, bool rest, Start start) {
  live::EventSink sink = [channel](const tl::json::Value& e) { return channel->send(e); };
  auto answer_of = tl::shell::Runtime::global().spawn_blocking(
      [runs, req = std::move(request), sink, rest, start]() mutable { return start(*runs, std::move(req), sink, rest); });
  answer(inv, answer_of.get());
}

// A start whose request `read` reads and whose body `start` builds and registers the run; it reads
// `request`, `onEvent`, `rest`, then the kind's registry.
template <class K, class Read, class Start>
void start_live(Invocation& inv, Read read, Start start) {
  TL_PARAM(request_json, arg<tl::json::Value>(inv, "request"));
  auto request = read(request_json);
  if (!request) return inv.reply.reject(tl::shell::invalid_args(inv.command, "request", request.error()));
  TL_PARAM(channel, tl::shell::channel_arg(inv, "onEvent"));
  TL_PARAM(rest, arg<std::optional<bool>>(inv, "rest"));
  TL_PARAM(runs, tl::shell::state_arg<live::Runs<K>>(inv, "state"));
  launch<K>(inv, std::move(*request), runs, channel, rest.value_or(false), start);
}

// The rope and particles starts take no `rest` (a `rest` key in their call is ignored).
template <class K, class Read, class Start>
void start_live_without_rest(Invocation& inv, Read read, Start start) {
  TL_PARAM(request_json, arg<tl::json::Value>(inv, "request"));
  auto request = read(request_json);
  if (!request) return inv.reply.reject(tl::shell::invalid_args(inv.command, "request", request.error()));
  TL_PARAM(channel, tl::shell::channel_arg(inv, "onEvent"));
  TL_PARAM(runs, tl::shell::state_arg<live::Runs<K>>(inv, "state"));
  launch<K>(inv, std::move(*request), runs, channel, false, start);
}

void physics_pack_start(Invocation& inv) {
  start_live<op::pack::PackRun>(
      inv, live::read_pack_request,
      [](auto& runs, auto req, auto sink, bool rest) { return live::start_pack(runs, std::move(req), sink, rest); });
}

// The jelly start stops the earlier jelly runs before it reads the request as a record, and a bad
// record fails with the reader's message alone.
void physics_jelly_start(Invocation& inv) {
  TL_PARAM(request_json, arg<tl::json::Value>(inv, "request"));
  TL_PARAM(channel, tl::shell::channel_arg(inv, "onEvent"));
  TL_PARAM(rest, arg<std::optional<bool>>(inv, "rest"));
  TL_PARAM(runs, tl::shell::state_arg<live::Runs<op::jelly::JellyRun>>(inv, "state"));
  runs->stop_all();
  auto request = live::read_jelly_request(request_json);
  if (!request) return inv.reply.reject(request.error());
  live::EventSink sink = [channel](const tl::json::Value& e) { return channel->send(e); };
  auto answer_of = tl::shell::Runtime::global().spawn_blocking(
      [runs, req = std::move(*request), sink, rest]() mutable {
        return live::start_jelly(*runs, std::move(req), sink, rest.value_or(false));
      });
  answer(inv, answer_of.get());
}
void physics_marble_start(Invocation& inv) {
  start_live<op::marble::MarbleRun>(
      inv, live::read_marble_request,
      [](auto& runs, auto req, auto sink, bool rest) { return live::start_marble(runs, std::move(req), sink, rest); });
}
void physics_shatter_start(Invocation& inv) {
  start_live<op::shatter::ShatterRun>(
      inv, live::read_shatter_request,
      [](auto& runs, auto req, auto sink, bool rest) { return live::start_shatter(runs, std::move(req), sink, rest); });
}
void physics_burst_start(Invocation& inv) {
  start_live<op::burst::BurstRun>(
      inv, live::read_burst_request,
      [](auto& runs, auto req, auto sink, bool rest) { return live::start_burst(runs, std::move(req), sink, rest); });
}
void physics_particles_start(Invocation& inv) {
  start_live_without_rest<op::particles::ParticleRun>(
      inv, live::read_particle_request,
      [](auto& runs, auto req, auto sink, bool) { return live::start_particles(runs, std::move(req), sink); });
}
void physics_rope_start(Invocation& inv) {
  start_live_without_rest<op::rope::RopeRun>(
      inv, live::read_rope_request,
      [](auto& runs, auto req, auto sink, bool) { return live::start_rope(runs, std::move(req), sink); });
}

void physics_start(Invocation& inv) {
  TL_PARAM(request_json, arg<tl::json::Value>(inv, "request"));
  auto request = live::read_melt_request(request_json);
  if (!request) return inv.reply.reject(tl::shell::invalid_args(inv.command, "request", request.error()));
  TL_PARAM(channel, tl::shell::channel_arg(inv, "onEvent"));
  TL_PARAM(state, tl::shell::state_arg<physics::PhysicsState>(inv, "state"));
  live::EventSink sink = [channel](const tl::json::Value& e) { return channel->send(e); };
  auto answer_of = tl::shell::Runtime::global().spawn_blocking(
      [state, req = std::move(*request), sink]() mutable { return live::start_melt(*state, std::move(req), sink); });
  answer(inv, answer_of.get());
}

void physics_take(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(frame, arg<std::uint64_t>(inv, "frame"));
  TL_PARAM(state, tl::shell::state_arg<physics::PhysicsState>(inv, "state"));
  auto answer_of =
      tl::shell::Runtime::global().spawn_blocking([state, run, frame] { return live::take_melt(*state, run, frame); });
  answer(inv, answer_of.get());
}

}  // namespace app_lib::commands
