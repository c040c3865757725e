/*
 * Checks the small helpers that filter, renumber and print lists of PDF object numbers, and the
 * one that XORs a key with a byte.
 */
#include "engine/pdf/object_lists.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tindrel_pdf;
using Numbers = std::vector<std::uint32_t>;

TEST(ObjectLists, FilteringKeepsTheInputOrder) {
  const ObjectSet set{4, 9};
  // Mark 1 is the one that counts: 3 and 7 have it, while 5 with mark 2 is treated as unmarked and
  // so becomes 50.
  const MarkTable marks{{3, 1}, {5, 2}, {7, 1}};
  const Renumbering renumbering{{3, 30}, {5, 50}, {6, 60}, {7, 70}};
  struct Case {
    const char* what;
    Numbers in;
    Numbers outside, marked, renumbered;
  };
  const std::vector<Case> cases = {
      {"empty lists give empty lists", {}, {}, {}, {}},
      // A number twice stays twice; mark 1 is left out of the renumbering even where it has a new
      // number, and so is a number without one.
      {"order and duplicates", {5, 4, 3, 5, 8, 7, 6}, {5, 3, 5, 8, 7, 6}, {3, 7}, {50, 50, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(numbers_outside_set(c.in, set), c.outside);
    EXPECT_EQ(marked_numbers(c.in, marks), c.marked);
    EXPECT_EQ(renumber_unmarked(c.in, marks, renumbering), c.renumbered);
  }
  // An inner list that is or becomes empty keeps its place, so positions in the outer list stay
  // valid.
  EXPECT_EQ(marked_numbers(std::vector<Numbers>{{3, 5}, {}, {7, 7}}, marks), (std::vector<Numbers>{{3}, {}, {7, 7}}));
  EXPECT_EQ(renumber_unmarked(std::vector<Numbers>{{3, 5}, {6}}, marks, renumbering), (std::vector<Numbers>{{50}, {60}}));
  // The first number of a pair is both tested and returned.
  EXPECT_EQ(entries_outside_set({{4, 10}, {2, 20}, {9, 30}, {2, 40}}, set), (Numbers{2, 2}));
  EXPECT_TRUE(entries_outside_set({}, set).empty());
}

TEST(ObjectLists, ReferencesBytesAndExclusions) {
  EXPECT_EQ(reference_texts({12, 1}), (std::vector<std::string>{"12 0 R", "1 0 R"}));
  EXPECT_TRUE(reference_texts({}).empty());
  const Bytes key{0x00, 0x13, 0xFF};
  // 19 is 0x13, so the middle byte cancels to 0 and 0xFF turns into 0xEC.
  EXPECT_EQ(xor_bytes(key, 19), (Bytes{0x13, 0x00, 0xEC}));
  EXPECT_EQ(xor_bytes(key, 0), key);
  Numbers n{3, 5, 7, 5};
  editing::filter_object_numbers(n, 5, {}, {});
  EXPECT_EQ(n, (Numbers{3, 7}));
  Numbers m{1, 2, 3, 4, 5};
  // Both lists exclude; 9 isn't among the numbers and changes nothing.
  editing::filter_object_numbers(m, 0, {2}, {4, 9});
  EXPECT_EQ(m, (Numbers{1, 3, 5}));
}

}  // namespace
