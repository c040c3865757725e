#pragma once
// The 4-neighbourhood of a pixel in a row-major raster, shared by every flood fill of the tracer, and the
// corner contacts of a 2 x 2 block.
#include <cstddef>

namespace scrivet_trace {

// Calls f(j) for each in-raster neighbour j of pixel i of a w x h raster: left, right, up, down. The order
// is fixed because the fills' pixel lists (and so their outputs) follow it.
template <class F>
void for_each_neighbour_4(std::size_t i, std::size_t w, std::size_t h, F&& f) {
  const std::size_t x = i % w, y = i / w;
  if (x > 0) f(i - 1);
  if (x + 1 < w) f(i + 1);
  if (y > 0) f(i - w);
  if (y + 1 < h) f(i + w);
}

// Calls f(a, b, p, q) for the two diagonals of each 2 x 2 block of a w x h raster, in raster order of the
// blocks: (a, b) the diagonal's pixels, (p, q) the other two between them; top-left to bottom-right first.
template <class F>
void for_each_corner_pair(std::size_t w, std::size_t h, F&& f) {
  for (std::size_t y = 0; y + 1 < h; ++y)
    for (std::size_t x = 0; x + 1 < w; ++x) {
      const std::size_t tl = y * w + x, tr = tl + 1, bl = tl + w, br = bl + 1;
      f(tl, br, tr, bl);
      f(tr, bl, tl, br);
    }
}

// Depth-first fill from `seed`, which the caller has already marked: join(j) tells whether neighbour j
// joins and, when it does, marks it; reached(i) gets each pixel as it leaves the stack. `stack` is the
// caller's scratch and is empty again on return.
template <class Stack, class Join, class Reached>
void flood_fill_4(std::size_t seed, std::size_t w, std::size_t h, Stack& stack, Join&& join, Reached&& reached) {
  stack.push_back(seed);
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    reached(i);
    for_each_neighbour_4(i, w, h, [&](std::size_t j) {
      if (join(j)) stack.push_back(j);
    });
  }
}

}  // namespace scrivet_trace
