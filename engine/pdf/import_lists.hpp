#pragma once
// Following the forwarding entries of one of the import's tables.
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace tindrel_pdf::import {

// An entry of a forwarding table: kind 1 forwards to `target`.
struct ForwardEntry {
  std::uint32_t kind = 0;
  std::uint64_t target = 0;
};

struct TaggedEntry {
  std::uint32_t tag = 0;
  std::uint64_t index = 0;
};

// The final index of every entry tagged 1, each once in order of first appearance: its index
// followed through forwarding entries at most 33 steps (a cycle ends there). `seen` holds the
// indices already listed and gains the new ones.
std::vector<std::uint64_t> distinct_targets(const std::vector<TaggedEntry>& entries, const std::vector<ForwardEntry>& table,
                                            std::unordered_set<std::uint64_t>& seen);

}  // namespace tindrel_pdf::import
