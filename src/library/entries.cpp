// Library entries: listing, reading, writing and removing the JSON files of a kind's folder. The front
// end owns their content; nothing here parses it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/utf8.hpp"
#include "src/library/folders.hpp"

namespace app_lib {

namespace fs = std::filesystem;
using files::os_error_text;

namespace {

constexpr const char* kBadName = "허용되지 않는 라이브러리 파일 이름입니다.";
constexpr const char* kTooLarge = "라이브러리 파일이 너무 큽니다.";

// The kind's folder (created) opened without following a link, once the entry's name passed, with
// its path.
struct EntryFolder {
  files::Fd fd;
  std::string path;
};
std::expected<EntryFolder, std::string> entry_folder(tl::shell::App& app, const std::string& kind,
                                                     const std::string& name) {
  auto folder = library_folder(app, kind);
  if (!folder) return std::unexpected(folder.error());
  if (auto ok = check_library_entry_name(name); !ok) return std::unexpected(ok.error());
  auto fd = open_owned_folder(kind);
  if (!fd) return std::unexpected(fd.error());
  return EntryFolder{std::move(*fd), std::move(*folder)};
}

// Where an entry that is a link leads, when the user may follow it: a link of this user, naming a
// regular file of this user inside the user's Documents. Any other link (one that leaves those
// folders, was planted by someone else or names someone else's file) is not followed.
std::optional<std::string> own_link_target(int folder, const std::string& folder_path, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
      st.st_uid != ::geteuid())
    return std::nullopt;
  const auto docs = user_documents_folder();
  if (!docs) return std::nullopt;
  const auto root = files::real_path(docs->string());
  const auto target = files::real_path(folder_path + "/" + name);
  if (!root || !target || !files::path_within(*target, *root)) return std::nullopt;
  if (::lstat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  return *target;
}

// The names of the regular files directly in a folder, and of the links there the user may follow
// (other links, folders, FIFOs and the like left out).
std::expected<std::vector<std::string>, std::string> regular_names(int folder, const std::string& folder_path) {
  files::Fd list(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list) return std::unexpected(os_error_text(errno));
  int copy = ::fcntl(list.get(), F_DUPFD_CLOEXEC, 0);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    int err = errno;
    if (copy >= 0) ::close(copy);
    return std::unexpected(os_error_text(err));
  }
  std::vector<std::string> out;
  while (auto* e = ::readdir(d)) {
    struct stat st {};
    if (::fstatat(list.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && own_link_target(list.get(), folder_path, e->d_name)))
      out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::expected<void, std::string> check_library_entry_name(const std::string& name) {
  auto refuse = [] { return std::unexpected(std::string(kBadName)); };
  if (name.empty()) return refuse();
  for (char c : name)
    if (c == '\0' || c == '/' || c == '\\' || c == ':') return refuse();
  if (name.front() == '.' || name.find("..") != std::string::npos) return refuse();
  if (name != "folders.ostrel-library.json" && !name.ends_with(".ostrel-block.json") &&
      !name.ends_with(".ostrel-snippet.json") && !name.ends_with(".ostrel-template.json"))
    return refuse();
  return {};
}

std::expected<tl::json::Value, std::string> list_library(tl::shell::App& app, const std::string& kind) {
  auto folder = library_folder(app, kind);
  if (!folder) return std::unexpected(folder.error());
  auto dir = open_owned_folder(kind);
  if (!dir) return std::unexpected(dir.error());
  auto all = regular_names(dir->get(), *folder);
  if (!all) return std::unexpected(all.error());
  std::vector<std::string> names;
  for (auto& name : *all)
    if (files::utf8::valid(name) && check_library_entry_name(name)) names.push_back(std::move(name));
  std::sort(names.begin(), names.end());
  auto out = tl::json::Value::array();
  for (auto& n : names) out.as_array()->push_back(tl::json::Value(std::move(n)));
  return out;
}

std::expected<tl::json::Value, std::string> read_library(tl::shell::App& app, const std::string& kind,
                                                          const std::string& name) {
  auto dir = entry_folder(app, kind, name);
  if (!dir) return std::unexpected(dir.error());
  const auto link = own_link_target(dir->fd.get(), dir->path, name);
  auto bytes = link ? files::read_regular_file(*link, kLibraryReadLimit)
                    : files::read_regular_at(dir->fd.get(), name, kLibraryReadLimit);
  if (!bytes) {
    switch (bytes.error().fault) {
      case files::ReadFault::NotRegular: return std::unexpected(std::string(kNotRegularEntry));
      case files::ReadFault::TooLarge: return std::unexpected(std::string(kTooLarge));
      default: return std::unexpected(os_error_text(bytes.error().err));
    }
  }
  std::string text(bytes->begin(), bytes->end());
  if (!files::utf8::valid(text)) return std::unexpected(os_error_text(EILSEQ));
  return tl::json::Value(std::move(text));
}

std::expected<void, std::string> write_library(tl::shell::App& app, const std::string& kind, const std::string& name,
                                               const std::string& json) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  // Before the folder is resolved, so an oversized write creates nothing.
  if (json.size() > kLibraryWriteLimit) return std::unexpected(std::string(kTooLarge));
  auto dir = entry_folder(app, kind, name);
  if (!dir) return std::unexpected(dir.error());
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  return files::write_file_atomic_at(dir->fd.get(), name, bytes);
}

std::expected<void, std::string> remove_library(tl::shell::App& app, const std::string& kind, const std::string& name) {
  auto dir = entry_folder(app, kind, name);
  if (!dir) return std::unexpected(dir.error());
  // A link named so is removed itself; what it names is left alone.
  if (::unlinkat(dir->fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace app_lib
