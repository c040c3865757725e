#pragma once
// The open and save dialogs of the front end: the dialog built from its arguments (title, filters,
// suggested path) and the chosen paths granted for the rest of the run.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "shell/dialogs.hpp"
#include "src/records.hpp"

namespace tl::shell {
class App;
}

namespace app_lib::files {

class FileGrants;

inline constexpr std::size_t kTitleChars = 80;
inline constexpr std::size_t kFiltersExamined = 8;
inline constexpr std::size_t kFilterNameChars = 60;
inline constexpr std::size_t kExtensionsKept = 16;
inline constexpr std::size_t kDefaultPathMaxBytes = 4095;

// The dialog's title and filters; the owner is the window "main" when there is one (with its id on
// screen when it has one), else none.
struct FileDialog {
  std::string title;
  std::vector<tl::shell::DialogFilter> filters;
  std::optional<tl::shell::DialogOwner> owner;
};
FileDialog file_dialog(tl::shell::App& app, std::string_view title, const std::vector<Filter>& filters);

// The path's last component for showing (see display_name); empty without one.
std::string file_name_text(std::string_view path);
// The first n characters of a text (the whole text when shorter).
std::string first_chars(std::string_view text, std::size_t n);

// JSON array of FileToOpen, in the dialog's order; "[]" when cancelled.
std::expected<tl::json::Value, std::string> pick_open_files(tl::shell::App& app, FileGrants& grants,
                                                            std::string_view title,
                                                            const std::vector<Filter>& filters, bool multiple);
// The chosen path as a JSON string; null when cancelled.
std::expected<tl::json::Value, std::string> pick_save_file(tl::shell::App& app, FileGrants& grants,
                                                           std::string_view title,
                                                           const std::optional<std::string>& default_path,
                                                           const std::vector<Filter>& filters);

}  // namespace app_lib::files
