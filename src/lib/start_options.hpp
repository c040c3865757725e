#pragma once
// The program's own options, read before anything starts (and so before a second start hands its
// arguments over): --help and --version answer and end; any other "-x" or "--x" is refused with 2.
// Everything else is a document argument (a file or a deep link) and is left to the start-up.
#include <expected>
#include <string>
#include <vector>

namespace app_lib {

enum class StartAction { Run, Help, Version };

struct StartOptionError {
  std::string message;  // "unknown option '--x'"
};

inline constexpr int kUsageExitCode = 2;

// `args` without the program name.
std::expected<StartAction, StartOptionError> read_start_options(const std::vector<std::string>& args);

std::string start_help_text();
std::string start_version_text();

}  // namespace app_lib
