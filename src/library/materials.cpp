// Material folders under Documents/Ostrel/materials: their listing, the allowed files' bytes and the
// settings texts written there. Nothing here looks inside a file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

#include "engine/text/fontdb/names.hpp"
#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/utf8.hpp"
#include "src/library/folders.hpp"

namespace app_lib {

namespace fs = std::filesystem;
using files::os_error_text;

namespace {

constexpr const char* kBadName = "허용되지 않는 재질 파일 이름입니다.";

// For comparing only; files are opened and written under the name as it was given.
std::string lowercase(const std::string& s) { return tindrel_text::fontdb::unicode_lower(s); }

// A view into the string, which has to outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The presence of a folder selects the rule. Inside one, settings and image names match in any
// case, so "Wood.PNG" passes; at the root just two exact names do, so "Library.json" and
// "wood.png" are refused there.
std::expected<void, std::string> check_material_file(const std::optional<std::string>& folder, const std::string& name) {
  auto refuse = [] { return std::unexpected(std::string(kBadName)); };
  auto lower = lowercase(name);
  if (!check_material_name(name)) return refuse();
  if (folder) {
    if (!check_material_name(*folder)) return refuse();
    if (lower == "material.json" || lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg") ||
        lower.ends_with(".webp"))
      return {};
    return refuse();
  }
  if (name == "재질 폴더 안내.txt" || name == "library.json") return {};
  return refuse();
}

// Joined only after the check: a name starting with '/' would otherwise replace the root in the
// path join, and ".." could climb out of it.
std::expected<fs::path, std::string> material_file_path(const fs::path& root, const std::optional<std::string>& folder,
                                                        const std::string& name) {
  if (auto ok = check_material_file(folder, name); !ok) return std::unexpected(ok.error());
  return folder ? root / *folder / name : root / name;
}

namespace {

// Entries of a folder with their metadata (links not followed): the kind is the entry's own.
struct Entry {
  std::string name;
  struct stat st;
};

// Opens "." anew because the descriptors passed in may be O_PATH ones, which serve for lookups but
// cannot be read as a directory. The error is the raw errno value.
std::expected<std::vector<Entry>, int> entries_of(int folder) {
  files::Fd list(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list) return std::unexpected(errno);
  // fdopendir takes over the descriptor it gets and closedir closes it. The duplicate leaves
  // `list` with its own, which the fstatat calls still use.
  int copy = ::fcntl(list.get(), F_DUPFD_CLOEXEC, 0);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    // Saved first, since close may change errno. After a failed fdopendir the duplicate is still
    // ours to close.
    int err = errno;
    if (copy >= 0) ::close(copy);
    return std::unexpected(err);
  }
  std::vector<Entry> out;
  while (auto* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    Entry entry{std::string(n), {}};
    // An entry that vanished since readdir returned it is left out, without failing the listing.
    if (::fstatat(list.get(), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

// A link at the root path itself is followed here, unlike in open_owned_folder, which refuses one.
std::expected<files::Fd, std::string> open_root(const fs::path& root) {
  files::Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  return fd;
}

}  // namespace

namespace {

// Takes the opener's result as it is, so an opening error passes straight through. Failing to read
// the root fails the whole scan, while a subfolder that cannot be opened or read is just left out.
std::expected<std::vector<MaterialFolder>, std::string> scan_at(std::expected<files::Fd, std::string> dir) {
  if (!dir) return std::unexpected(dir.error());
  auto top = entries_of(dir->get());
  if (!top) return std::unexpected(os_error_text(top.error()));
  std::vector<MaterialFolder> out;
  for (const auto& f : *top) {
    // A link to a folder elsewhere is not a material folder.
    if (!files::utf8::valid(f.name) || !S_ISDIR(f.st.st_mode) || !check_material_name(f.name)) continue;
    // Opened relative to the root's descriptor and not by path, because the entry may have been
    // replaced by a link since its metadata was read.
    auto sub = files::open_subfolder(dir->get(), f.name);
    if (!sub) continue;
    auto inner = entries_of(sub->get());
    if (!inner) continue;
    MaterialFolder mf{f.name, {}};
    for (const auto& e : *inner) {
      // The kind is the entry's own, so links to images are left out. A folder with no allowed
      // file is still listed, with an empty file list.
      if (!S_ISREG(e.st.st_mode) || !files::utf8::valid(e.name) || !check_material_file(f.name, e.name)) continue;
      mf.files.push_back({e.name, static_cast<std::uint64_t>(e.st.st_size)});
    }
    // readdir gives no fixed order. This one is by bytes, so "B.png" comes before "a.png".
    std::sort(mf.files.begin(), mf.files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    out.push_back(std::move(mf));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
  return out;
}

}  // namespace

std::expected<std::vector<MaterialFolder>, std::string> scan_material_folders(const fs::path& root) {
  return scan_at(open_root(root));
}

namespace {

// `root` opened only once the texts' own checks passed.
template <class OpenRoot>
std::expected<void, std::string> write_material_in(OpenRoot open, const std::optional<std::string>& folder,
                                                   const std::string& name, const std::string& text) {
  // Together with check_material_file this leaves material.json, in any case, as the one name
  // writable inside a folder: "wood.png" stops here and "other.json" at the name check.
  if (folder && !lowercase(name).ends_with(".json"))
    return std::unexpected(std::string("재질 폴더에는 재질 설정 파일만 기록합니다."));
  // A text of exactly 1048576 bytes still passes.
  if (text.size() > kMaterialWriteLimit) return std::unexpected(std::string("재질 파일이 너무 큽니다."));
  if (auto ok = check_material_file(folder, name); !ok) return std::unexpected(ok.error());
  std::expected<files::Fd, std::string> dir = open();
  if (!dir) return std::unexpected(dir.error());
  if (folder) {
    // A new material folder comes into being here; one that is a link is refused, not followed.
    if (::mkdirat(dir->get(), folder->c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
    // EEXIST above also covers a plain file or a link of that name, so it is this open that
    // decides whether there is a real folder.
    auto sub = files::open_subfolder(dir->get(), *folder);
    if (!sub) return std::unexpected(os_error_text(sub.error()));
    // From here `dir` is the folder to write in, so both cases share the write below.
    dir = std::move(*sub);
  }
  // A temporary file of its own beside the target, renamed over it: two writes never share one.
  return files::write_file_atomic_at(dir->get(), name, bytes_of(text));
}

}  // namespace

std::expected<void, std::string> write_material_text(const fs::path& root, const std::optional<std::string>& folder,
                                                     const std::string& name, const std::string& text) {
  return write_material_in([&] { return open_root(root); }, folder, name, text);
}

std::expected<tl::json::Value, std::string> list_materials(tl::shell::App& app) {
  // Called for the sign-in check and to create the folder, which open_owned_folder would not do;
  // the path itself goes unused.
  auto root = materials_folder(app);
  if (!root) return std::unexpected(root.error());
  auto folders = scan_at(open_owned_folder("materials"));
  if (!folders) return std::unexpected(folders.error());
  auto out = tl::json::Value::array();
  for (auto& f : *folders) {
    auto list = tl::json::Value::array();
    for (auto& file : f.files)
      list.as_array()->push_back(tl::json::Value::object({{"name", std::move(file.name)}, {"size", file.size}}));
    out.as_array()->push_back(tl::json::Value::object({{"folder", std::move(f.folder)}, {"files", std::move(list)}}));
  }
  return out;
}

std::expected<tl::shell::Bytes, std::string> read_material_file(tl::shell::App& app,
                                                                const std::optional<std::string>& folder,
                                                                const std::string& name) {
  auto root = materials_folder(app);
  if (!root) return std::unexpected(root.error());
  // Both names are checked before either reaches an open call, and the folder name is then used
  // for a lookup below the materials descriptor.
  if (auto ok = check_material_file(folder, name); !ok) return std::unexpected(ok.error());
  auto dir = open_owned_folder("materials");
  if (!dir) return std::unexpected(dir.error());
  if (folder) {
    // Reading creates no folder: an unknown one ends here with the system's error text.
    auto sub = files::open_subfolder(dir->get(), *folder);
    if (!sub) return std::unexpected(os_error_text(sub.error()));
    dir = std::move(*sub);
  }
  auto bytes = files::read_regular_at(dir->get(), name, kMaterialReadLimit);
  if (!bytes) {
    switch (bytes.error().fault) {
      case files::ReadFault::NotRegular: return std::unexpected(std::string(kNotRegularEntry));
      case files::ReadFault::TooLarge: return std::unexpected(std::string("재질 이미지가 너무 큽니다."));
      default: return std::unexpected(os_error_text(bytes.error().err));
    }
  }
  return std::move(*bytes);
}

std::expected<void, std::string> write_material_file(tl::shell::App& app, const std::optional<std::string>& folder,
                                                     const std::string& name, const std::string& text) {
  // Checks the sign-in and creates the root before the text and name are looked at, so a refused
  // write can still leave an empty materials folder behind.
  auto root = materials_folder(app);
  if (!root) return std::unexpected(root.error());
  // The root itself must not be a link out of Documents/Ostrel either.
  return write_material_in([] { return open_owned_folder("materials"); }, folder, name, text);
}

}  // namespace app_lib
