/*
 * Pins the order in which 4-neighbours are visited, then the flood fill order that depends on it.
 * Results are compared as ordered lists, so reaching the right pixels in another order fails too.
 */
#include "tracer/scrivet-trace/neighbours.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

std::vector<std::size_t> neighbours(std::size_t i, std::size_t w, std::size_t h) {
  std::vector<std::size_t> out;
  scrivet_trace::for_each_neighbour_4(i, w, h, [&](std::size_t j) { out.push_back(j); });
  return out;
}

TEST(Neighbours, LeftRightUpDownInsideTheRaster) {
  struct Case {
    std::size_t i, w, h;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {4, 3, 3, {3, 5, 1, 7}},  // centre
      {0, 3, 3, {1, 3}},        // top-left corner
      {8, 3, 3, {7, 5}},        // bottom-right corner
      {2, 3, 1, {1}},           // one row
      {0, 1, 1, {}},            // one pixel
  };
  for (const Case& c : cases) EXPECT_EQ(neighbours(c.i, c.w, c.h), c.want) << c.i << " in " << c.w << "x" << c.h;
}

TEST(Neighbours, FloodFillReachesTheJoinedPixelsDepthFirst) {
  // 3 x 2: row 0 = a a b, row 1 = a b b; fill the "a" pixels from 0.
  const char px[] = {'a', 'a', 'b', 'a', 'b', 'b'};
  std::vector<bool> mark(6, false);
  std::vector<std::size_t> stack, order;
  // The start is marked by the caller: otherwise pixel 1, looking left, would claim pixel 0 again
  // and it would be listed twice.
  mark[0] = true;
  scrivet_trace::flood_fill_4(
      0, 3, 2, stack,
      [&](std::size_t j) {
        if (mark[j] || px[j] != 'a') return false;
        mark[j] = true;
        return true;
      },
      [&](std::size_t i) { order.push_back(i); });
  // From 0 the right neighbour 1 is stacked before the lower one, 3; the last stacked comes off
  // first, hence 3 before 1.
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 3, 1}));
  EXPECT_TRUE(stack.empty());
}

}  // namespace
