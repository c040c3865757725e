// The whole cost of one process, start-up and exit included, for comparing our import with another
// program on the same pages:
//   bench_pdf_process PROGRAM [ARGS...]
// Runs the program with its output sent to /dev/null and prints "CPU_MS PEAK_MB": its user+system
// CPU time to the microsecond (GNU time counts in 10 ms steps) and its peak resident set. Exits 1
// when the program could not run or did not end with status 0.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) != pid) return 1;
  const double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
                     double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  std::printf("%.3f %.1f\n", cpu, double(u.ru_maxrss) / 1024.0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
