#pragma once
// Index-parallel loops over the data-parallel pool. Bodies write only their own slots, so results do
// not depend on the thread count.
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace scrivet_trace {

template <class F>
void par_for(std::size_t n, std::size_t grain, F&& body) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                    });
}

}  // namespace scrivet_trace
