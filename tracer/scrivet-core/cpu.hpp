#pragma once
// What the processor runs, asked once: code built for AVX, AVX2 or POPCNT is called only where it does.
namespace scrivet_core::cpu {

#if defined(__x86_64__) || defined(__i386__)
inline bool has_avx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}
inline bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
inline bool has_popcnt() {
  static const bool popcnt = __builtin_cpu_supports("popcnt");
  return popcnt;
}
#else
inline bool has_avx() { return false; }
inline bool has_avx2() { return false; }
inline bool has_popcnt() { return false; }
#endif

}  // namespace scrivet_core::cpu
