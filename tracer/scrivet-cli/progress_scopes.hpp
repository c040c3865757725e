#pragma once
// Progress for work that runs on pool threads: a fit runs with the run's progress in the thread's
// worker slot, so it reports to and is cancelled through that run; the ring repair notes its rounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"

namespace scrivet_cli {

// multimodel::fit_path inside the worker scope of `handle` (none: a plain call). The worker slot is
// restored afterwards, also when the fit unwinds.
scrivet_fit::TracedPath fit_path_with_progress(const scrivet_core::progress::ProgressHandle& handle,
                                               const scrivet_core::SigmaPoints& points,
                                               const scrivet_fit::FitParams& params);

// multimodel::fit of `points` with span cap `cap`, inside the worker scope of `handle` (none: a plain
// call): a ring repair refit.
scrivet_fit::MultimodelFit refit_with_progress(const scrivet_core::progress::ProgressHandle& handle,
                                               const scrivet_core::SigmaPoints& points,
                                               const scrivet_fit::FitParams& params, std::uint64_t cap);

// Adds "round {round + 1}: {k} crossing boundar{y|ies}, refitting" to the installed progress, k the
// number of guilty boundaries. A cancellation point.
void note_repair_count(std::size_t round, std::size_t guilty);

template <class List>
void note_repair_round(std::size_t round, const List& guilty) {
  note_repair_count(round, std::size(guilty));
}

}  // namespace scrivet_cli
