// Labelling by nearest ink, eight pixels at a time, built for AVX2 (colour_regions_avx2.cpp); its
// portable twin is label_oklab's own run-by-run loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tracer/scrivet-trace/coverage/image.hpp"

namespace scrivet_trace::coverage {

#if defined(__x86_64__) || defined(__i386__)
// Pixels from .. to - 1 labelled eight at a time, each lane as the pixel alone: the same distances,
// worked in the same order and rooted, and the first ink strictly nearest.
// Call only where scrivet_core::cpu::has_avx2() holds.
[[gnu::target("avx2")]] void nearest_inks_avx2(const float* lab, std::size_t from, std::size_t to,
                                               std::span<const Rgb> inks, std::uint16_t* labels);
#endif

}  // namespace scrivet_trace::coverage
