#pragma once
// Starting other programs without a shell (posix_spawnp): arguments reach the program as they are, and
// it holds none of our descriptors but its three standard streams.
#include <expected>
#include <string>
#include <vector>

namespace tl::shell {

// Starts `program` with `args` and does not wait for it. Fails with the system's error text.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args);

struct Finished {
  int exit_code = -1;
  std::string out;  // standard output, at most 1 MiB
  std::string err;  // standard error when asked for, at most 64 KiB
};
// Runs `program` with `args` and waits; standard output is captured, and standard error too with
// `capture_err` (else it is ours).
std::expected<Finished, std::string> run_capture(const std::string& program, const std::vector<std::string>& args,
                                                 bool capture_err = false);

}  // namespace tl::shell
