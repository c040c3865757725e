/*
 * Runs the curve fitter's two entry points inside a worker progress scope for the given handle and
 * hands back their results unchanged. The lambdas capture by reference, so they have to run before
 * with_worker_progress returns.
 */
#include "tracer/scrivet-cli/progress_scopes.hpp"

namespace scrivet_cli {

scrivet_fit::TracedPath fit_path_with_progress(const scrivet_core::progress::ProgressHandle& handle,
                                               const scrivet_core::SigmaPoints& points,
                                               const scrivet_fit::FitParams& params,
                                               std::optional<scrivet_fit::tangents::PointTangents>* tangents) {
  return scrivet_core::progress::with_worker_progress(
      handle, [&] { return scrivet_fit::multimodel::fit_path(points, params, tangents); });
}

namespace rings {

scrivet_fit::MultimodelFit fit_with_progress(const scrivet_core::progress::ProgressHandle& handle,
                                             const std::vector<scrivet_core::SigmaPoints>& points,
                                             std::size_t index, std::uint64_t cap,
                                             const scrivet_fit::FitParams& params,
                                             scrivet_fit::multimodel::RefitMemo* memo) {
  // Looked up before the scope is entered, so an index out of range throws without starting any
  // progress work. The reference stays valid only while the caller keeps the list unchanged.
  const scrivet_core::SigmaPoints& one = points.at(index);
  return scrivet_core::progress::with_worker_progress(
      handle, [&] { return scrivet_fit::multimodel::fit(one, params, cap, memo); });
}

}  // namespace rings
}  // namespace scrivet_cli
