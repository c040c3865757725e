/*
 * Finds the running program, replaces its file with a new package and starts it in the same
 * process. The path must be read before the replacement, because Linux marks the link's target as
 * deleted afterwards.
 */
#include "src/updates/install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "shell/app.hpp"
#include "src/files/atomic_write.hpp"

namespace app_lib::updates {

namespace fs = std::filesystem;

InstallPlatform this_platform() {
  InstallPlatform p;
  p.program_path = []() -> std::optional<std::string> {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.string();
  };
  p.arguments = [] { return tl::shell::process_args(); };
  p.restart = [](const std::string& program, const std::vector<std::string>& args) -> std::expected<void, std::string> {
    std::vector<char*> argv;
    // execv wants writable strings, and the pointers in argv stay valid only while this copy is
    // left unchanged.
    std::vector<std::string> copy = args;
    if (copy.empty()) copy.push_back(program);
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A successful execv discards unwritten stdio buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails; on success the old program is gone.
    return std::unexpected("the new program can't be started: " + files::os_error_text(errno));
  };
  return p;
}

std::expected<void, std::string> install_package(std::span<const std::uint8_t> package, const std::string& program) {
  static constexpr std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
  // The size is tested first, so the comparison never reads past a short package.
  if (package.size() < sizeof kElf || !std::equal(std::begin(kElf), std::end(kElf), package.begin()))
    return std::unexpected(std::string("the package is not a program for this system"));
  std::error_code ec;
  // Resolves symlinks, so the write targets the real file and the folder checked is the one
  // holding it.
  const fs::path real = fs::canonical(program, ec);
  if (ec) return std::unexpected("the installed program is not found: " + ec.message());
  const fs::path folder = real.parent_path();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0)
    return std::unexpected("the install folder is not writable: " + files::os_error_text(errno));
  return files::write_file_atomic(real.string(), package, 0755);
}

}  // namespace app_lib::updates
