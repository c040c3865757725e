// The eight named workers: the one worker loop over each kind's hooks.
#include "shell/app.hpp"
#include "src/live/burst.hpp"
#include "src/live/jelly.hpp"
#include "src/live/marble.hpp"
#include "src/live/pack.hpp"
#include "src/live/particles.hpp"
#include "src/live/rope.hpp"
#include "src/live/shatter.hpp"
#include "src/rigid.hpp"

namespace app_lib::live {

namespace op = ostrel_physics;

// Ordinary functions, so the Worker specialisations in worker.hpp can call them from a declaration
// alone. The loop is instantiated here, where the included headers supply each kind's hooks; a new
// kind needs its header, its function here and its TL_NAMED_WORKER entry.
void worker_rigid(StartBundle<op::rigid::RigidRun> b) { run_worker(std::move(b)); }
void worker_pack(StartBundle<op::pack::PackRun> b) { run_worker(std::move(b)); }
void worker_burst(StartBundle<op::burst::BurstRun> b) { run_worker(std::move(b)); }
void worker_jelly(StartBundle<op::jelly::JellyRun> b) { run_worker(std::move(b)); }
void worker_shatter(StartBundle<op::shatter::ShatterRun> b) { run_worker(std::move(b)); }
void worker_marble(StartBundle<op::marble::MarbleRun> b) { run_worker(std::move(b)); }
void worker_rope(StartBundle<op::rope::RopeRun> b) { run_worker(std::move(b)); }
void worker_particles(StartBundle<op::particles::ParticleRun> b) { run_worker(std::move(b)); }

// Picks the registry by the kind's text and passes the other arguments on unchanged, so the answer
// for a known kind is that of set_live_obstacle.
bool queue_obstacle_move(tl::shell::App& app, std::string_view kind, std::optional<std::uint32_t> run,
                         std::size_t index, float dx, float dy, float angle, std::optional<float> sx,
                         std::optional<float> sy) {
  // K appears in no parameter and can't be deduced, which is why the calls below name it through
  // template operator().
  auto on = [&]<class K>() { return set_live_obstacle(*app.state<Runs<K>>(), run, index, dx, dy, angle, sx, sy); };
  if (kind == "rigid") return on.template operator()<op::rigid::RigidRun>();
  if (kind == "pack") return on.template operator()<op::pack::PackRun>();
  if (kind == "burst") return on.template operator()<op::burst::BurstRun>();
  if (kind == "jelly") return on.template operator()<op::jelly::JellyRun>();
  if (kind == "shatter") return on.template operator()<op::shatter::ShatterRun>();
  // Rope, marble and particle runs have no moving obstacles; any other text names no registry.
  return false;
}

}  // namespace app_lib::live
