#pragma once
// A private temporary folder for the files an outside program reads and writes: made in the system
// temporary folder exclusively and with mode 0700, removed with everything in it when the guard goes.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tl {

class TempDir {
 public:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// `name` is the folder's own name (the caller makes it unique). A folder someone else put there in
// the meantime is refused; the text is the system's description and the path.
std::expected<TempDir, std::string> make_private_temp_dir(std::string_view name);
// Removes the folder and its contents; failures are ignored (links are removed, not followed).
void remove_temp_dir(const std::filesystem::path& dir);

}  // namespace tl
