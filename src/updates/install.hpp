#pragma once
// The install step on this platform: the verified package is the new program file; it replaces the
// running program's file in one step and the program starts again with its arguments.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_lib::updates {

// Where the program lives, its arguments and how it starts again; tests put in their own.
struct InstallPlatform {
  std::function<std::optional<std::string>()> program_path;
  std::function<std::vector<std::string>()> arguments;
  // Replaces the process by the program; returns only when that could not be done, with the
  // reason (a stand-in that returns success stands in for a restart).
  std::function<std::expected<void, std::string>(const std::string& program, const std::vector<std::string>& args)>
      restart;
};

// /proc/self/exe, the process's command line, and exec.
InstallPlatform this_platform();

// An executable of this system (ELF) written over `program` in one step, keeping its mode; refused
// when it is something else or the program's folder cannot be written.
std::expected<void, std::string> install_package(std::span<const std::uint8_t> package, const std::string& program);

}  // namespace app_lib::updates
