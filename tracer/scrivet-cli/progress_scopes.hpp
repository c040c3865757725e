#pragma once
// Progress for work that runs on pool threads: a fit runs with the run's progress in the thread's
// worker slot, so it reports to and is cancelled through that run; the ring repair notes its rounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"

namespace scrivet_cli {

// multimodel::fit_path inside the worker scope of `handle` (none: a plain call). The worker slot is
// restored afterwards, also when the fit unwinds. `tangents`, if given, receives the points' tangents
// as multimodel::fit_path hands them back.
scrivet_fit::TracedPath fit_path_with_progress(const scrivet_core::progress::ProgressHandle& handle,
                                               const scrivet_core::SigmaPoints& points,
                                               const scrivet_fit::FitParams& params,
                                               std::optional<scrivet_fit::tangents::PointTangents>* tangents = nullptr);

// Adds "round {round + 1}: {k} crossing boundar{y|ies}, refitting" to the installed progress, k the
// number of crossing boundaries. A cancellation point.
void note_repair_count(std::size_t round, std::size_t crossing);

namespace rings {

// multimodel::fit of `points[index]` with span cap `cap`, inside the worker scope of `handle` (none: a
// plain call): a ring repair refit. An index outside the list is a caller error (std::out_of_range).
// `memo`, if given, keeps what the edge's next refits share (its tangents and ring ellipses).
scrivet_fit::MultimodelFit fit_with_progress(const scrivet_core::progress::ProgressHandle& handle,
                                             const std::vector<scrivet_core::SigmaPoints>& points,
                                             std::size_t index, std::uint64_t cap,
                                             const scrivet_fit::FitParams& params,
                                             scrivet_fit::multimodel::RefitMemo* memo = nullptr);

template <class List>
void note_crossing_round(std::size_t round, const List& crossing) {
  note_repair_count(round, std::size(crossing));
}

}  // namespace rings
}  // namespace scrivet_cli
