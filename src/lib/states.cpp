/*
 * Tells the builder which state types the application manages, one manage call per type and
 * without constructor arguments.
 */
#include "src/lib/states.hpp"

#include "src/auth/state.hpp"
#include "src/files/state.hpp"
#include "src/icon.hpp"
#include "src/live/physics_state.hpp"
#include "src/live/runs.hpp"
#include "src/regions/state.hpp"
#include "src/trace/state.hpp"
#include "src/updates/state.hpp"

namespace app_lib {

// Seven single states and eight run holders make up the fixed fifteen; a further state goes behind
// them, as IconJobs does, so that their places stay the same.
void register_states(tl::shell::Builder& b) {
  b.manage<auth::AuthState>();
  b.manage<files::FileGrants>();
  b.manage<files::LaunchFiles>();
  b.manage<updates::UpdateState>();
  b.manage<trace::TraceState>();
  b.manage<regions::RegionsState>();
  b.manage<physics::PhysicsState>();
  namespace op = ostrel_physics;
  // Instances of one template: the run type alone keeps these eight states apart.
  b.manage<live::Runs<op::jelly::JellyRun>>();
  b.manage<live::Runs<op::rigid::RigidRun>>();
  b.manage<live::Runs<op::rope::RopeRun>>();
  b.manage<live::Runs<op::particles::ParticleRun>>();
  b.manage<live::Runs<op::burst::BurstRun>>();
  b.manage<live::Runs<op::shatter::ShatterRun>>();
  b.manage<live::Runs<op::marble::MarbleRun>>();
  b.manage<live::Runs<op::pack::PackRun>>();
  // After the fifteen whose order is fixed.
  b.manage<IconJobs>();
}

}  // namespace app_lib
