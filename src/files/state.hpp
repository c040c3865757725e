#pragma once
// Granted file paths and the launch files of the first start (least form of the files subsystem).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/locks.hpp"
#include "src/records.hpp"

namespace app_lib::files {

// SipHash with per-set random keys, so that paths chosen from outside cannot aim at one bucket.
struct KeyedHash {
  KeyedHash();
  std::size_t operator()(const std::string& s) const;
  unsigned char key[16];
};

using PathSet = std::unordered_set<std::string, KeyedHash>;

struct Grants {
  PathSet files;
  PathSet folders;
};

class FileGrants {
 public:
  // A failed holder leaves the grants in doubt: users stop the program.
  tl::Mutex<Grants>::Guard lock() { return grants_.lock_or_panic("FileGrants"); }

 private:
  tl::Mutex<Grants> grants_;
};

class LaunchFiles {
 public:
  tl::Mutex<std::vector<GrantedFile>>::Guard lock() { return list_.lock_or_panic("LaunchFiles"); }

 private:
  tl::Mutex<std::vector<GrantedFile>> list_;
};

// The key a path is granted under: the absolute, lexically normal path; nothing for a relative path or
// one with a ".." component.
std::optional<std::string> grant_key(const std::filesystem::path& p);
// Extension after the last dot of a name, ASCII-lowercased; none for no dot or only a leading one.
std::optional<std::string> lowercase_extension(const std::string& name);

std::vector<GrantedFile> collect_launch_files(FileGrants& grants, const std::vector<std::string>& args,
                                              const std::optional<std::string>& cwd);
std::vector<GrantedFile> collect_launch_files_from(FileGrants& grants, const std::vector<std::string>& args,
                                                   const std::string& cwd);
void store_launch_files(LaunchFiles& launch, std::vector<GrantedFile> files);
std::vector<GrantedFile> take_launch_files(LaunchFiles& launch);

// Document association (runs on its own thread; every failure is silent).
void register_file_association();
// Re-points the user's shortcuts at the chosen icon (Windows shortcuts; nothing to do here).
void run_powershell(bool white);

}  // namespace app_lib::files
