#include "engine/pdf/object_lists.hpp"

#include <algorithm>

#include "common/numbers.hpp"

namespace tindrel_pdf {

namespace {
bool marked(const MarkTable& marks, std::uint32_t n) {
  const auto it = marks.find(n);
  return it != marks.end() && it->second == 1;
}
}  // namespace

std::vector<std::uint32_t> numbers_outside_set(const std::vector<std::uint32_t>& numbers, const ObjectSet& set) {
  std::vector<std::uint32_t> out;
  for (const auto n : numbers)
    if (!set.contains(n)) out.push_back(n);
  return out;
}

std::vector<std::uint32_t> entries_outside_set(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries,
                                               const ObjectSet& set) {
  std::vector<std::uint32_t> out;
  for (const auto& [n, offset] : entries)
    if (!set.contains(n)) out.push_back(n);
  return out;
}

std::vector<std::uint32_t> marked_numbers(const std::vector<std::uint32_t>& numbers, const MarkTable& marks) {
  std::vector<std::uint32_t> out;
  for (const auto n : numbers)
    if (marked(marks, n)) out.push_back(n);
  return out;
}

std::vector<std::vector<std::uint32_t>> marked_numbers(const std::vector<std::vector<std::uint32_t>>& lists,
                                                       const MarkTable& marks) {
  std::vector<std::vector<std::uint32_t>> out;
  out.reserve(lists.size());
  for (const auto& l : lists) out.push_back(marked_numbers(l, marks));
  return out;
}

std::vector<std::uint32_t> renumber_unmarked(const std::vector<std::uint32_t>& numbers, const MarkTable& marks,
                                             const Renumbering& renumbering) {
  std::vector<std::uint32_t> out;
  for (const auto n : numbers) {
    if (marked(marks, n)) continue;
    if (const auto it = renumbering.find(n); it != renumbering.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<std::vector<std::uint32_t>> renumber_unmarked(const std::vector<std::vector<std::uint32_t>>& lists,
                                                          const MarkTable& marks, const Renumbering& renumbering) {
  std::vector<std::vector<std::uint32_t>> out;
  out.reserve(lists.size());
  for (const auto& l : lists) out.push_back(renumber_unmarked(l, marks, renumbering));
  return out;
}

std::vector<std::string> reference_texts(const std::vector<std::uint32_t>& numbers) {
  std::vector<std::string> out;
  out.reserve(numbers.size());
  for (const auto n : numbers) out.push_back(tl::num::integer(std::uint64_t(n)) + " 0 R");
  return out;
}

Bytes xor_bytes(ByteView bytes, std::uint8_t k) {
  Bytes out(bytes.begin(), bytes.end());
  for (auto& b : out) b ^= k;
  return out;
}

namespace editing {
void filter_object_numbers(std::vector<std::uint32_t>& numbers, std::uint32_t excluded, const ObjectSet& a,
                           const ObjectSet& b) {
  std::erase_if(numbers, [&](std::uint32_t n) { return n == excluded || a.contains(n) || b.contains(n); });
}
}  // namespace editing

}  // namespace tindrel_pdf
