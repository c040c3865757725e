/*
 * Builds the ring repair's progress note from a zero-based round and a count: round 0 with one
 * crossing reads "round 1: 1 crossing boundary, refitting".
 */
#include "tracer/scrivet-cli/progress_scopes.hpp"

#include <string>

#include "common/numbers.hpp"

namespace scrivet_cli {

void note_repair_count(std::size_t round, std::size_t n) {
  scrivet_core::progress::note([&] {
    return "round " + tl::num::integer(static_cast<std::uint64_t>(round) + 1) + ": " +
           tl::num::integer(static_cast<std::uint64_t>(n)) + " crossing boundar" + (n == 1 ? "y" : "ies") +
           ", refitting";
  });
}

}  // namespace scrivet_cli
