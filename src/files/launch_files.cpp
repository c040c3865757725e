/*
 * Turns launch arguments into file grants and a list of files to open, and keeps such a list until
 * it is taken. An argument must pass the extension filter and then a look at the disk before it is
 * granted. Grants and waiting files sit behind separate locks, and collecting does not store: the
 * caller passes the result on to store_launch_files.
 */
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "src/files/path_rules.hpp"
#include "src/files/path_text.hpp"
#include "src/files/state.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::files {

namespace {

constexpr std::array<std::string_view, 6> kOwn = {"tessaloom", "kestovan", "ambrith", "qz", "dunmere", "json"};
constexpr std::array<std::string_view, 17> kImportable = {"svg",  "pdf",      "eps",  "ps",     "ai",  "af",
                                                          "afdesign", "afpub", "afphoto", "png", "jpg", "jpeg",
                                                          "webp", "tif",      "tiff", "psd",    "psb"};

enum class Kind { None, Own, Importable };

// The comparison is exact, so the extension must already be lowercase, as lowercase_extension
// delivers it.
Kind kind_of(const std::string& ext) {
  for (auto e : kOwn)
    if (e == ext) return Kind::Own;
  for (auto e : kImportable)
    if (e == ext) return Kind::Importable;
  return Kind::None;
}

}  // namespace

std::vector<FileToOpen> collect_launch_files(FileGrants& grants, const std::vector<std::string>& args,
                                             const std::optional<std::string>& cwd) {
  std::vector<FileToOpen> out;
  for (const auto& arg : args) {
    // A second launch's texts may hold a NUL, which the system would read as the end of another
    // path (and another file's folder would be granted).
    if (arg.find('\0') != std::string::npos) continue;
    std::string path;
    if (is_absolute(arg)) path = arg;
    else if (cwd) path = join(*cwd, arg);
    else continue;
    std::string name = display_name(file_name(path).value_or(""));
    auto ext = lowercase_extension(path);
    if (!ext) continue;
    Kind kind = kind_of(*ext);
    if (kind == Kind::None) continue;
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted and the reported size is that of
    // its target. Missing files and folders are skipped without an error.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto real = real_of_choice(path);
    // Disk lookups finish before the lock below is taken, so a slow disk does not hold up other
    // users of the grants. An importable file gets no folder grant, hence no folder lookup.
    auto real_folder = kind == Kind::Own ? real_folder_of_choice(path) : std::nullopt;
    {
      auto g = grants.lock();
      grant_file(*g, path, std::move(real));
      if (kind == Kind::Own) grant_folder_of(*g, path, std::move(real_folder));
    }
    out.push_back(FileToOpen{path_to_text(path), std::move(name), static_cast<std::uint64_t>(st.st_size)});
  }
  return out;
}

std::vector<FileToOpen> collect_launch_files_from(FileGrants& grants, const std::vector<std::string>& args,
                                                  const std::string& cwd) {
  return collect_launch_files(grants, args, cwd);
}

void store_launch_files(LaunchFiles& launch, std::vector<FileToOpen> files) {
  auto g = launch.lock();
  // Files are appended, so those of an earlier launch that are still waiting stay in front.
  for (auto& f : files) g->push_back(std::move(f));
}

std::vector<FileToOpen> take_launch_files(LaunchFiles& launch) {
  auto g = launch.lock();
  std::vector<FileToOpen> out;
  // The swap empties the stored list under the same lock that reads it, so a file is handed out
  // once and a second call gets an empty list.
  out.swap(*g);
  return out;
}

}  // namespace app_lib::files
