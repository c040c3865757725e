#include "tracer/scrivet-cli/progress_scopes.hpp"

namespace scrivet_cli {

scrivet_fit::TracedPath fit_path_with_progress(const scrivet_core::progress::ProgressHandle& handle,
                                               const scrivet_core::SigmaPoints& points,
                                               const scrivet_fit::FitParams& params) {
  return scrivet_core::progress::with_worker_progress(
      handle, [&] { return scrivet_fit::multimodel::fit_path(points, params); });
}

scrivet_fit::MultimodelFit refit_with_progress(const scrivet_core::progress::ProgressHandle& handle,
                                               const scrivet_core::SigmaPoints& points,
                                               const scrivet_fit::FitParams& params, std::uint64_t cap) {
  return scrivet_core::progress::with_worker_progress(
      handle, [&] { return scrivet_fit::multimodel::fit(points, params, cap); });
}

}  // namespace scrivet_cli
