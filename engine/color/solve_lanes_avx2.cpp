// The AVX2 build of the eight-lane model evaluation and solve steps (the bodies are solve_kernel.hpp's;
// flatten inlines the AVX2 cube root into them).
#include "engine/color/solve_kernel.hpp"

namespace tindrel_color::cms::generic::solve_kernel {

#if defined(__x86_64__)
[[gnu::target("avx2"), gnu::flatten]] void evaluate_avx2(Block& b, const Shared& s) { evaluate_body<true>(b, s); }
[[gnu::target("avx2")]] void evaluate4_avx2(const solve_model::AtBlack& at, const float v[3][4], float lab[3][4]) {
  evaluate4_body(at, v, lab);
}
[[gnu::target("avx2"), gnu::flatten]] void advance_avx2(Block& b, Lanes& l, const Shared& s, unsigned& finished) {
  finished = advance_body<true>(b, l, s);
}
bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
void evaluate_avx2(Block& b, const Shared& s) { evaluate_body<false>(b, s); }
void evaluate4_avx2(const solve_model::AtBlack& at, const float v[3][4], float lab[3][4]) {
  evaluate4_body(at, v, lab);
}
void advance_avx2(Block& b, Lanes& l, const Shared& s, unsigned& finished) { finished = advance_body<false>(b, l, s); }
bool has_avx2() { return false; }
#endif

}  // namespace tindrel_color::cms::generic::solve_kernel
