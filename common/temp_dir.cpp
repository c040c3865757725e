/*
 * Creates a folder that only its owner can enter and deletes it through the guard's destructor,
 * which skips the empty path a move leaves behind.
 */
#include "common/temp_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tl {

TempDir::~TempDir() {
  if (!path_.empty()) remove_temp_dir(path_);
}

void remove_temp_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::expected<TempDir, std::string> make_private_temp_dir(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  const std::filesystem::path path = base / std::string(name);
  // A leftover of an earlier process with the same id goes first.
  remove_temp_dir(path);
  std::filesystem::create_directories(base, ec);
  // mkdir fails with EEXIST on any existing path, even a link, where create_directories would
  // accept a folder already there.
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(std::string(std::strerror(errno)) + ": " + path.string());
  return TempDir(path);
}

}  // namespace tl
