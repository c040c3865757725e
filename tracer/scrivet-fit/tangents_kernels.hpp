// The quadratic window fit's sums built for AVX2 (tangents_avx2.cpp); their portable twins,
// quadratic_sums and term_sums, are in tangents.cpp.
#pragma once

#include <array>
#include <span>

#include "tracer/scrivet-fit/tangents.hpp"

namespace scrivet_fit::tangents {

// The window's eleven sums: S0..S4, then P0, P1, P2 (x, y each).
using QuadraticSums = std::array<double, 11>;

// A record's terms of the sums, each the product the plain loop adds (w * s * s is (w * s) * s), in
// quadratic_sums_avx2's lanes: S0..S3, then S4, P0.x, P0.y, P1.x, then P1.y, P2.x, P2.y and a zero.
using RecordTerms = std::array<double, 12>;

#if defined(__x86_64__)
// The window's sums, three to a register, and the sums of records' terms, four lanes at a time: each
// lane adds the plain loop's products in its order. Call only where scrivet_core::cpu::has_avx2()
// holds.
__attribute__((target("avx2"))) QuadraticSums quadratic_sums_avx2(std::span<const WindowRecord> recs);
__attribute__((target("avx2"))) QuadraticSums term_sums_avx2(std::span<const RecordTerms> terms);
#endif

}  // namespace scrivet_fit::tangents
