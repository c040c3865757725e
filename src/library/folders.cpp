/*
 * Finds the user's Documents folder, derives the program's own folder from it, and creates, opens,
 * sweeps or reveals what lies below. library_folder and materials_folder check the sign-in, create
 * the folder and return a path; open_owned_folder does neither and returns a descriptor. Callers
 * that need the folder to exist therefore run the path function first. No location is cached: each
 * call reads the environment and user-dirs.dirs again.
 */
#include "src/library/folders.hpp"

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/env.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"
#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/paths.hpp"

namespace app_lib {

namespace fs = std::filesystem;

namespace {

// Reads user-dirs.dirs as plain text, without a shell: with HOME=/home/me the line
// XDG_DOCUMENTS_DIR="$HOME/Papers" gives /home/me/Papers. The first absolute value wins, and a
// relative one is passed over.
std::optional<fs::path> documents_dir() {
  auto home = tl::env::get("HOME");
  fs::path config = tl::env::get("XDG_CONFIG_HOME").value_or(home ? *home + "/.config" : std::string());
  if (!config.empty()) {
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
      // The prefix test comes first because back() needs a non-empty line. A line that is the bare
      // key passes both tests; its count then wraps to npos, the value is empty, and the absolute
      // test drops it.
      if (!line.starts_with(kKey) || line.back() != '"') continue;
      std::string v = line.substr(kKey.size(), line.size() - kKey.size() - 1);
      if (v.starts_with("$HOME")) {
        if (!home) continue;
        v = *home + v.substr(5);
      }
      if (fs::path(v).is_absolute()) return fs::path(v);
    }
  }
  // Reached when the file is missing or names no usable folder. The result is not checked for
  // existence.
  if (home && !home->empty()) return fs::path(*home) / "Documents";
  return std::nullopt;
}

// A directory that already exists counts as success, so callers can run this on every call.
std::expected<fs::path, std::string> created(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

}  // namespace

std::expected<void, std::string> open_in_file_manager(tl::shell::App& app, const fs::path& folder) {
  auto opener = app.try_state<tl::shell::Opener>();
  if (!opener) return std::unexpected(std::string("opener unavailable"));
  return opener->reveal_folder(folder.string());
}

std::optional<fs::path> app_documents_folder() {
  if (auto d = documents_dir()) return *d / "Ostrel";
  // Without a Documents folder: the roaming application data (XDG_CONFIG_HOME here).
  auto home = tl::env::get("HOME");
  fs::path roaming = tl::env::get("XDG_CONFIG_HOME").value_or(home ? *home + "/.config" : std::string());
  // The absolute test also rejects the empty path left when neither variable is set.
  if (roaming.is_absolute()) return roaming / kIdentifier / "Ostrel";
  return std::nullopt;
}

std::optional<fs::path> user_documents_folder() {
  if (auto d = documents_dir()) return d;
  return app_documents_folder();
}

// The limit counts bytes, not characters: at three UTF-8 bytes per Hangul syllable, 66 syllables
// fit. ".." is refused anywhere, so "a..b" fails too.
bool check_material_name(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.find("..") != std::string::npos) return false;
  for (char c : name)
    if (c == '\0' || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

// The kind is matched against the two known words before it becomes part of a path, and the
// sign-in check comes before anything is created.
std::expected<std::string, std::string> library_folder(tl::shell::App& app, const std::string& kind) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  auto docs = app_documents_folder();
  if (!docs) return std::unexpected(std::string("unknown path"));
  if (kind != "blocks" && kind != "templates") return std::unexpected(std::string("알 수 없는 라이브러리 종류입니다."));
  auto p = created(*docs / kind);
  if (!p) return std::unexpected("라이브러리 폴더를 만들지 못했습니다: " + p.error());
  return p->string();
}

// The name is not checked here: callers pass a literal or a kind that library_folder has already
// accepted.
std::expected<files::Fd, std::string> open_owned_folder(const std::string& folder) {
  auto docs = app_documents_folder();
  if (!docs) return std::unexpected(std::string("unknown path"));
  // Documents/Ostrel itself may be a link the user made; what lies below it is never followed.
  files::Fd root(::open(docs->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(files::os_error_text(errno));
  auto sub = files::open_subfolder(root.get(), folder);
  if (!sub) return std::unexpected(files::os_error_text(sub.error()));
  return std::move(*sub);
}

// Needs no sign-in and reports nothing: a folder that is missing or cannot be opened is skipped.
void sweep_owned_folders() {
  if (auto data = app_local_data_dir()) files::sweep_stale_temps_in(data->string());
  for (const char* kind : {"blocks", "templates"})
    if (auto fd = open_owned_folder(kind)) files::sweep_stale_temps(fd->get());
  auto materials = open_owned_folder("materials");
  if (!materials) return;
  files::sweep_stale_temps(materials->get());
  std::error_code ec;
  // The listing by path only supplies names; each one is opened again below the materials
  // descriptor, so a link among them is not swept.
  for (fs::directory_iterator it(*app_documents_folder() / "materials", ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!check_material_name(name)) continue;
    if (auto sub = files::open_subfolder(materials->get(), name)) files::sweep_stale_temps(sub->get());
  }
}

std::expected<void, std::string> reveal_library_folder(tl::shell::App& app, const std::string& kind) {
  auto folder = library_folder(app, kind);
  if (!folder) return std::unexpected(folder.error());
  return open_in_file_manager(app, *folder);
}

std::expected<std::string, std::string> materials_folder(tl::shell::App& app) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  auto docs = app_documents_folder();
  if (!docs) return std::unexpected(std::string("unknown path"));
  auto p = created(*docs / "materials");
  if (!p) return std::unexpected("재질 폴더를 만들지 못했습니다: " + p.error());
  return p->string();
}

std::expected<void, std::string> reveal_materials_folder(tl::shell::App& app, const std::optional<std::string>& folder) {
  auto root = materials_folder(app);
  if (!root) return std::unexpected(root.error());
  fs::path target = *root;
  if (folder) {
    auto materials = open_owned_folder("materials");
    // The order matters: the name is checked before it is used, and materials is tested before it
    // is dereferenced. A missing folder is refused rather than created, with the same text for all
    // three failures.
    if (!check_material_name(*folder) || !materials || !files::open_subfolder(materials->get(), *folder))
      return std::unexpected(std::string("재질 폴더를 찾을 수 없습니다."));
    target /= *folder;
  }
  return open_in_file_manager(app, target);
}

}  // namespace app_lib
