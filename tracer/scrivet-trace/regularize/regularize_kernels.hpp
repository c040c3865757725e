// The residual measure's eight-pixel interior test built for AVX2 (regularize_avx2.cpp); its portable
// twin is residual_sigma's own pixel-by-pixel loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tracer/scrivet-trace/regularize/regularize.hpp"

namespace scrivet_trace::regularize {

#if defined(__x86_64__) || defined(__i386__)
// Pixels i .. i + 7 where each and its four neighbours bear pixel i's label, whose ink is `c`: their
// misfits, each lane's worked as the pixel's own (the floats' squares widened and summed in channel
// order, then a third), and those past `keep` kept. False, with nothing kept, where they do not.
// Call only where scrivet_core::cpu::has_avx2() holds.
[[gnu::target("avx2")]] bool interior_eight_avx2(const float* colour, const std::uint16_t* labels, std::size_t i,
                                                 std::size_t w, const Rgb& c, double keep,
                                                 std::vector<double>& interior);
#endif

}  // namespace scrivet_trace::regularize
