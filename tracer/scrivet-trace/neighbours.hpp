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

}  // namespace scrivet_trace
