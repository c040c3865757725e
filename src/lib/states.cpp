#include "src/lib/states.hpp"

#include "src/auth/state.hpp"
#include "src/files/state.hpp"
#include "src/regions/state.hpp"
#include "src/trace/state.hpp"
#include "src/updates/state.hpp"

namespace app_lib {

void register_states(tl::shell::Builder& b) {
  b.manage<auth::AuthState>();
  b.manage<files::FileGrants>();
  b.manage<files::LaunchFiles>();
  b.manage<updates::UpdateState>();
  b.manage<trace::TraceState>();
  b.manage<regions::RegionsState>();
}

}  // namespace app_lib
