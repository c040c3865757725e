// The taper fit's scan of F at four places at once, built for AVX2 (refine_avx2.cpp); its portable
// twin is taper_fit's own F, place by place.
#pragma once

#include <cstddef>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define TAPER_AVX2
#endif

namespace scrivet_trace::planar::junctions {

#ifdef TAPER_AVX2
// F at the four places g4 into f4, each lane the operations F makes for its place, in its order.
// Call only where scrivet_core::cpu::has_avx2() holds.
__attribute__((target("avx2"))) void taper_scan_avx2(const std::pair<double, double>* kept, const double* ww,
                                                     std::size_t n, double den2, const double* g4, double* f4);
#endif

}  // namespace scrivet_trace::planar::junctions
