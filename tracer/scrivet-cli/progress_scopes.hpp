#pragma once
// Progress for work that runs on pool threads: a fit runs with the run's progress in the thread's
// worker slot, so it reports to and is cancelled through that run; the ring repair notes its rounds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tracer/scrivet-core/progress.hpp"

namespace scrivet_cli {

// Runs `fit()` with `handle` in this thread's worker slot; the slot is restored afterwards, also when
// the fit unwinds. `fit_path_with_progress(handle, [&] { return multimodel::fit_path(points, params); })`.
template <class Fit>
decltype(auto) fit_path_with_progress(const scrivet_core::progress::ProgressHandle& handle, Fit&& fit) {
  return scrivet_core::progress::with_worker_progress(handle, std::forward<Fit>(fit));
}

namespace rings {

// `fit(items[index])` inside the worker scope; an index outside the list is a caller error.
template <class Item, class Fit>
decltype(auto) fit_with_progress(const scrivet_core::progress::ProgressHandle& handle, const std::vector<Item>& items,
                                 std::size_t index, Fit&& fit) {
  if (index >= items.size()) throw std::logic_error("fit_with_progress: index outside the point sets");
  const Item& item = items[index];
  return scrivet_core::progress::with_worker_progress(handle, [&]() -> decltype(auto) { return fit(item); });
}

// Adds "round {round + 1}: {k} crossing boundar{y|ies}, refitting" to the installed progress, k the
// number of crossing boundaries. A cancellation point.
void note_crossing_count(std::size_t round, std::size_t crossing);

template <class List>
void note_crossing_round(std::size_t round, const List& crossing) {
  note_crossing_count(round, std::size(crossing));
}

}  // namespace rings
}  // namespace scrivet_cli
