#pragma once
// One run of an outside program sealed off from the application: a keeper process between the two
// ends the program (and everything it started) and removes the run's folder as soon as the
// application is gone, however it went; the program gets a clean environment, its own process group,
// the run folder as its working folder and no descriptor but its three standard streams.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace app_lib::eps {

struct SealedChild {
  pid_t keeper = -1;
  int err_fd = -1;    // the program's standard output and error, read to its end by the caller
  int lifeline = -1;  // closing it (or the application ending) ends the program and removes the folder
};

// Starts `program` with `args` (not counting the program itself) and exactly `env`; `folder` is the
// run folder. A `memory_limit` other than 0 bounds the bytes of address space the program may map; a
// `file_limit` other than 0 the bytes of each file it writes (the system ends it with SIGXFSZ past
// them) and leaves it no core file. Fails with the system's text when the program cannot be started.
std::expected<SealedChild, std::string> start_sealed(const std::string& program, const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env, const std::string& folder,
                                                     std::uint64_t memory_limit = 0, std::uint64_t file_limit = 0);

// What the keeper reports once it has ended: the program's exit code, or 128 + the signal that ended
// it; -1 when the keeper itself was ended from outside.
int keeper_exit_code(int wait_status);

}  // namespace app_lib::eps
