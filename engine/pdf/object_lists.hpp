#pragma once
// Small list steps of the object layer's rewriting and post-processing: each walks its list once
// and keeps the input order (duplicates stay duplicates).
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/pdf/syntax.hpp"

namespace tindrel_pdf {

using ObjectSet = std::unordered_set<std::uint32_t>;
using MarkTable = std::unordered_map<std::uint32_t, std::uint64_t>;
using Renumbering = std::unordered_map<std::uint32_t, std::uint32_t>;

// The numbers the set doesn't hold.
std::vector<std::uint32_t> numbers_outside_set(const std::vector<std::uint32_t>& numbers, const ObjectSet& set);
// The object numbers of the (number, offset) pairs whose number the set doesn't hold.
std::vector<std::uint32_t> entries_outside_set(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries,
                                               const ObjectSet& set);
// The numbers marked 1.
std::vector<std::uint32_t> marked_numbers(const std::vector<std::uint32_t>& numbers, const MarkTable& marks);
std::vector<std::vector<std::uint32_t>> marked_numbers(const std::vector<std::vector<std::uint32_t>>& lists,
                                                       const MarkTable& marks);
// The new number of each number not marked 1 that the renumbering holds.
std::vector<std::uint32_t> renumber_unmarked(const std::vector<std::uint32_t>& numbers, const MarkTable& marks,
                                             const Renumbering& renumbering);
std::vector<std::vector<std::uint32_t>> renumber_unmarked(const std::vector<std::vector<std::uint32_t>>& lists,
                                                          const MarkTable& marks, const Renumbering& renumbering);
// "n 0 R" for each number.
std::vector<std::string> reference_texts(const std::vector<std::uint32_t>& numbers);
// Every byte XOR k (the key of one round of the standard security handler's RC4 rounds).
Bytes xor_bytes(ByteView bytes, std::uint8_t k);

namespace editing {
// The numbers other than `excluded` that neither set holds.
void filter_object_numbers(std::vector<std::uint32_t>& numbers, std::uint32_t excluded, const ObjectSet& a,
                           const ObjectSet& b);
}  // namespace editing

}  // namespace tindrel_pdf
