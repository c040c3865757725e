#pragma once
// The files chosen in this run (FileGrants) and the launch files waiting for the front end
// (LaunchFiles). Nothing of either is stored on disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/lib/locked_state.hpp"
#include "src/records.hpp"

namespace app_lib::files {

// SipHash with per-set random keys, so that paths chosen from outside cannot aim at one bucket.
struct KeyedHash {
  KeyedHash();
  std::size_t operator()(const std::string& s) const;
  unsigned char key[16];
};

using PathSet = std::unordered_set<std::string, KeyedHash>;
using PathMap = std::unordered_map<std::string, std::string, KeyedHash>;

// Grant keys; entries are only ever added.
struct Grants {
  PathSet files;    // single files that may be read and written
  PathSet folders;  // folders in which export files may be written
  // What a granted key named on the disk when it was granted (its real path, links resolved), so that
  // a link planted or changed later cannot lead a read or write elsewhere. The latest grant counts.
  PathMap file_real;
  PathMap folder_real;
};

class FileGrants : public LockedState<Grants> {
 public:
  FileGrants() : LockedState("FileGrants") {}
};

class LaunchFiles : public LockedState<std::vector<FileToOpen>> {
 public:
  LaunchFiles() : LockedState("LaunchFiles") {}
};

// The normal form a path is granted and compared in: "/" and the path's name components joined by
// "/", "." dropped, runs of separators as one. Letter case is kept (the file system tells /x/A.png
// from /x/a.png). None for a relative path or one with a ".." component.
std::optional<std::string> grant_key(std::string_view path);
// The extension of the path's last component, ASCII-lowercased; none without one or when it is not
// valid UTF-8.
std::optional<std::string> lowercase_extension(std::string_view path);

// Grants under a lock the caller holds; a refused path is skipped. `real` is what the path (or its
// folder) named on the disk at the user's choice (real_path, found before the lock is taken); without
// it the path must later name itself, no link on the way.
void grant_file(Grants& g, std::string_view path, std::optional<std::string> real = std::nullopt);
void grant_folder_of(Grants& g, std::string_view path, std::optional<std::string> real_folder = std::nullopt);
// The real paths to record for a chosen file and its folder (disk work: before the lock).
std::optional<std::string> real_of_choice(std::string_view path);
std::optional<std::string> real_folder_of_choice(std::string_view path);

// The path itself was granted (read check).
bool is_granted(const Grants& g, std::string_view path);
// The path was granted, or it is an export file (image, PDF, SVG or EPS with a safe name) directly in
// a granted folder (write check). Pure: the disk is not looked at.
bool may_write(const Grants& g, std::string_view path);

// Launch arguments (after the program's path) that name an existing document or importable file,
// relative ones against `cwd`; each accepted file is granted (own documents with their folder).
std::vector<FileToOpen> collect_launch_files(FileGrants& grants, const std::vector<std::string>& args,
                                             const std::optional<std::string>& cwd);
// As above for a second launch, whose working folder is always delivered.
std::vector<FileToOpen> collect_launch_files_from(FileGrants& grants, const std::vector<std::string>& args,
                                                  const std::string& cwd);
void store_launch_files(LaunchFiles& launch, std::vector<FileToOpen> files);
std::vector<FileToOpen> take_launch_files(LaunchFiles& launch);

// Document association (runs on its own thread; every failure is silent). Off when the environment
// sets OSTREL_FILE_ASSOCIATION to "off" (the tests do).
void register_file_association();

}  // namespace app_lib::files
