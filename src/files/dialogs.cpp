/*
 * Shows the open and save dialogs and turns what the user picks into grants for later file access.
 * Both entry points take the same path: the sign-in check, file_dialog to bound the caller's title
 * and filters, the back end's dialog, then the choice itself. The real path of a choice is
 * resolved before the lock on FileGrants is taken, and both are handed to the grant, which
 * granted_io.cpp compares with the disk later. Cancelling is a normal result, while a back end
 * that answers with an error is logged and its text returned.
 */
#include "src/files/dialogs.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/log.hpp"
#include "common/panic.hpp"
#include "shell/app.hpp"
#include "src/auth/state.hpp"
#include "src/files/atomic_write.hpp"
#include "src/files/path_rules.hpp"
#include "src/files/path_text.hpp"
#include "src/files/state.hpp"
#include "src/files/utf8.hpp"

namespace app_lib::files {

namespace {

// Accepts 1 to 12 ASCII letters or digits, so "pdf" passes while "*", ".pdf" and "tar.gz" do not.
bool extension_ok(std::string_view e) {
  if (e.empty() || e.size() > 12) return false;
  for (char c : e)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A dialog entry with a URL scheme ("file:", "content:") is not a file-system path.
bool is_url(std::string_view entry) {
  auto colon = entry.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto scheme = entry.substr(0, colon);
  // A scheme has to start with a letter, which keeps an absolute path such as "/home/a:b" a path:
  // the text before its colon starts with '/'.
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return false;
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return false;
  return true;
}

std::shared_ptr<tl::shell::DialogBackend> dialog_backend(tl::shell::App& app) {
  auto dialogs = app.try_state<tl::shell::Dialogs>();
  if (!dialogs) tl::panic("the dialog plug-in's state is not managed");
  return dialogs->backend();
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string file_name_text(std::string_view path) { return display_name(file_name(path).value_or("")); }

std::string first_chars(std::string_view text, std::size_t n) { return utf8::first_chars(utf8::lossy(text), n); }

FileDialog file_dialog(tl::shell::App& app, std::string_view title, const std::vector<Filter>& filters) {
  FileDialog d;
  d.title = first_chars(title, kTitleChars);
  if (auto main = app.windows().get("main")) d.owner = tl::shell::DialogOwner{main->label, main->native_id};
  // The limit counts the filters looked at, not those kept: a filter dropped below still uses up
  // one of the eight places.
  for (std::size_t i = 0; i < filters.size() && i < kFiltersExamined; ++i) {
    tl::shell::DialogFilter f;
    for (const auto& e : filters[i].extensions) {
      if (f.extensions.size() == kExtensionsKept) break;
      if (extension_ok(e)) f.extensions.push_back(e);
    }
    // A filter whose extensions were all refused is left out entirely instead of being shown with
    // an empty list.
    if (f.extensions.empty()) continue;
    f.name = first_chars(filters[i].name, kFilterNameChars);
    d.filters.push_back(std::move(f));
  }
  return d;
}

std::expected<tl::json::Value, std::string> pick_open_files(tl::shell::App& app, FileGrants& grants,
                                                            std::string_view title,
                                                            const std::vector<Filter>& filters, bool multiple) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  auto dialog = file_dialog(app, title, filters);
  auto backend = dialog_backend(app);
  auto answer = backend->open(tl::shell::OpenRequest{dialog.title, dialog.filters, multiple, dialog.owner});
  if (!answer) {
    tl::log::warn("app_lib::files", "dialog_unavailable", {{"reason", answer.error()}});
    return std::unexpected(answer.error());
  }
  const auto& chosen = *answer;
  std::vector<FileToOpen> out;
  if (chosen) {
    for (const auto& entry : *chosen) {
      if (is_url(entry)) continue;
      struct stat st {};
      // stat reads the name only up to a NUL byte and would answer for another file, so such an
      // entry is treated as EINVAL without asking the system.
      bool nul = entry.find('\0') != std::string::npos;
      if (nul || ::stat(entry.c_str(), &st) != 0) {
        // errno is copied before file_name_text and the string building run, since any library
        // call in them may change it.
        int err = nul ? EINVAL : errno;
        return std::unexpected(file_name_text(entry) + ": 파일을 읽을 수 없습니다. (" + os_error_text(err) + ")");
      }
      // Resolved outside the lock, so that disk access does not hold up other users of the grants;
      // the block below holds the lock just for the insertion.
      auto real = real_of_choice(entry);
      {
        auto g = grants.lock();
        grant_file(*g, entry, std::move(real));
      }
      out.push_back(FileToOpen{path_to_text(entry), file_name_text(entry), static_cast<std::uint64_t>(st.st_size)});
    }
  }
  return to_json(out);
}

std::expected<tl::json::Value, std::string> pick_save_file(tl::shell::App& app, FileGrants& grants,
                                                           std::string_view title,
                                                           const std::optional<std::string>& default_path,
                                                           const std::vector<Filter>& filters) {
  if (auto g = auth::require_signed_in(app); !g) return std::unexpected(g.error());
  auto dialog = file_dialog(app, title, filters);
  tl::shell::SaveRequest request{dialog.title, std::nullopt, dialog.filters, dialog.owner};
  // An unusable suggestion is ignored rather than refused: the dialog still opens, without a
  // default path.
  if (default_path && !default_path->empty() && default_path->size() <= kDefaultPathMaxBytes) {
    auto raw = path_from_text(*default_path);
    auto name = file_name(raw);
    auto parent = parent_path(raw);
    // A folder that does not exist is dropped but the name survives, so "/gone/a.pdf" suggests
    // just "a.pdf".
    std::string folder = parent && !parent->empty() && is_folder(*parent) ? *parent : "";
    // The back end takes one suggestion: the starting folder joined with the suggested name.
    std::string name_text = name ? utf8::lossy(*name) : "";
    std::string suggestion = folder.empty() ? name_text : join(folder, name_text);
    if (!suggestion.empty()) request.default_path = std::move(suggestion);
  }
  auto backend = dialog_backend(app);
  auto answer = backend->save(request);
  if (!answer) {
    tl::log::warn("app_lib::files", "dialog_unavailable", {{"reason", answer.error()}});
    return std::unexpected(answer.error());
  }
  const auto& chosen = *answer;
  if (!chosen || is_url(*chosen)) return tl::json::Value();
  auto real = real_of_choice(*chosen);
  // The chosen file may not exist yet, so its folder is resolved as well and granted together with
  // the file.
  auto real_folder = real_folder_of_choice(*chosen);
  {
    auto g = grants.lock();
    grant_file(*g, *chosen, std::move(real));
    grant_folder_of(*g, *chosen, std::move(real_folder));
  }
  return tl::json::Value(path_to_text(*chosen));
}

}  // namespace app_lib::files
