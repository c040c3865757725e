// Grids for the region tracer's tests.
#pragma once

#include <cstdint>

#include "trace-regions/src/grid.hpp"

namespace test_grids {

using trace_regions::grid::Cell;
using trace_regions::grid::RgbGrid;

// A w × h grid of one colour.
inline RgbGrid filled(std::uint64_t w, std::uint64_t h, Cell c) {
  RgbGrid g;
  g.width = w, g.height = h;
  g.cells.assign(w * h, c);
  return g;
}

}  // namespace test_grids
