/*
 * Resolves tagged entries to their final table indices by following forwarding links, dropping
 * repeats through the caller's set.
 */
#include "engine/pdf/import_lists.hpp"

namespace tindrel_pdf::import {

std::vector<std::uint64_t> distinct_targets(const std::vector<TaggedEntry>& entries, const std::vector<ForwardEntry>& table,
                                            std::unordered_set<std::uint64_t>& seen) {
  constexpr int kMaxSteps = 33;
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) {
    if (e.tag != 1) continue;
    std::uint64_t i = e.index;
    for (int step = 0; step < kMaxSteps; ++step) {
      // An index past the table's end stops the walk and is still listed as the result.
      if (i >= table.size() || table[i].kind != 1) break;
      i = table[i].target;
    }
    if (seen.insert(i).second) out.push_back(i);
  }
  return out;
}

}  // namespace tindrel_pdf::import
