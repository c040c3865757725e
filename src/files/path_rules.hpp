#pragma once
// POSIX path pieces read from the text alone, without touching the disk: "/" separates, runs of
// separators count as one, "." components drop out, ".." is a component of its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::files {

bool is_absolute(std::string_view path);
// The components after the root, in order ("." dropped).
std::vector<std::string_view> components(std::string_view path);
// The last component when it is a name (none for the root, an empty path or a final "..").
std::optional<std::string> file_name(std::string_view path);
// The path without its last component: "" for a bare name, "/" for a name in the root, none for the
// root itself or an empty path.
std::optional<std::string> parent_path(std::string_view path);
// `rest` relative to `folder` (an absolute `rest` stands alone).
std::string join(std::string_view folder, std::string_view rest);

}  // namespace app_lib::files
