#include "engine/pdf/import_lists.hpp"

#include <gtest/gtest.h>

namespace {

using tindrel_pdf::import::distinct_targets;
using tindrel_pdf::import::ForwardEntry;
using tindrel_pdf::import::TaggedEntry;

TEST(ImportLists, DistinctTargetsFollowAtMost33ForwardingSteps) {
  // A chain 0 -> 1 -> ... -> 39, entry 39 forwarding nowhere; 40 and 41 forward to each other.
  std::vector<ForwardEntry> table;
  for (std::uint64_t i = 0; i < 39; ++i) table.push_back({1, i + 1});
  table.push_back({0, 0});
  table.push_back({1, 41});
  table.push_back({1, 40});
  struct Case {
    const char* name;
    std::vector<TaggedEntry> entries;
    std::vector<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      // 33 steps from 0 stop at 33; from 10 the chain's end at 39 is reached.
      {"chain", {{1, 0}, {1, 10}}, {33, 39}},
      // A cycle ends after 33 steps: from 40 on the odd step, at 41.
      {"cycle", {{1, 40}, {1, 41}}, {41, 40}},
      // Entries tagged other than 1 are skipped; indices past the table are their own target.
      {"tags", {{0, 5}, {2, 6}, {1, 500}}, {500}},
      // Each final index once, at its first occurrence.
      {"repeats", {{1, 39}, {1, 38}, {1, 500}, {1, 39}}, {39, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unordered_set<std::uint64_t> seen;
    EXPECT_EQ(distinct_targets(c.entries, table, seen), c.expected);
    EXPECT_EQ(seen.size(), c.expected.size());
  }
  // The set carries over: what it holds already isn't listed again.
  std::unordered_set<std::uint64_t> seen{39};
  EXPECT_EQ(distinct_targets({{1, 20}, {1, 7}}, table, seen), std::vector<std::uint64_t>{});
  EXPECT_EQ(distinct_targets({{1, 0}}, {}, seen), std::vector<std::uint64_t>{0});
}

}  // namespace
