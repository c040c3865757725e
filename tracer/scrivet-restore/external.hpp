#pragma once
// External programs of the pre-passes: a private temporary folder with "in.png" and "out.png", and a
// runner that starts the program without a shell, captures both streams and checks its result.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_dir.hpp"
#include "tracer/scrivet-restore/restore.hpp"

namespace scrivet_restore::external {

// The private folder of the pre-passes: "<prefix>-<pid>-<n>" in the system temporary folder.
using TempDir = tl::TempDir;
using tl::remove_temp_dir;

// Shared by both pre-passes; only grows.
std::atomic<std::uint64_t>& temp_dir_counter();

std::expected<TempDir, std::string> make_temp_dir(std::string_view prefix);

// Every "{in}" and then every "{out}" inside an argument becomes the input / output path. A run's
// cancellation stops the program (it is killed and reaped) and unwinds with the Cancelled marker.
std::expected<void, std::string> run_external(std::string_view role, const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::optional<std::filesystem::path>& cwd,
                                              const std::filesystem::path& input, const std::filesystem::path& output);

class ExternalRestorer final : public Restorer {
 public:
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;

  ExternalRestorer(std::string program, std::vector<std::string> args, std::optional<std::filesystem::path> cwd = {})
      : program(std::move(program)), args(std::move(args)), cwd(std::move(cwd)) {}

  std::expected<std::vector<float>, std::string> restore(const std::vector<float>& rgb, std::uint32_t width,
                                                         std::uint32_t height) override;
  std::string describe() const override;
};

// From `restore_command`: the first word is the program. Fails with "--restore-command is empty".
std::expected<ExternalRestorer, std::string> from_command(std::string_view command);

}  // namespace scrivet_restore::external
