// CPU time of the child processes a benchmark waited for (a peer program run as a whole process), in
// seconds: user + system, all of their threads.
#pragma once
#include <sys/resource.h>

namespace tl_bench {

inline double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace tl_bench
