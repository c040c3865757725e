// CPU seconds (user + system, every thread) of this process, or of the child processes it waited for (a
// peer program run as a whole process).
#pragma once
#include <sys/resource.h>

namespace tl_bench {

inline double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
inline double process_cpu_seconds() { return cpu_seconds(RUSAGE_SELF); }
inline double children_cpu_seconds() { return cpu_seconds(RUSAGE_CHILDREN); }

}  // namespace tl_bench
