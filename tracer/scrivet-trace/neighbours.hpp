#pragma once
// The 4-neighbourhood of a pixel in a row-major raster, shared by every flood fill of the tracer.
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
