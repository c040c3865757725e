#pragma once
// The test process's own memory, for tests that hold work to a memory budget: what is resident now
// and the highest it has been.
#include <cstdint>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

namespace tl_test {

// Bytes resident now (the second field of /proc/self/statm).
inline std::uint64_t resident_bytes() {
  long pages = 0, rss = 0;
  std::ifstream("/proc/self/statm") >> pages >> rss;
  return std::uint64_t(rss) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// The most bytes the process has held resident so far.
inline std::uint64_t peak_resident_bytes() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return std::uint64_t(u.ru_maxrss) * 1024;
}

}  // namespace tl_test
