/*
 * Splits and joins paths as plain strings. file_name and parent_path both rest on components, so
 * they agree on which piece is last. The pieces are views into the caller's text and must not
 * outlive it.
 */
#include "src/files/path_rules.hpp"

namespace app_lib::files {

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    auto c = path.substr(start, i - start);
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> file_name(std::string_view path) {
  auto c = components(path);
  if (c.empty() || c.back() == "..") return std::nullopt;
  return std::string(c.back());
}

std::optional<std::string> parent_path(std::string_view path) {
  auto c = components(path);
  if (c.empty()) return std::nullopt;
  std::string out = is_absolute(path) ? "/" : "";
  for (std::size_t k = 0; k + 1 < c.size(); ++k) {
    // The root slash is already in place, so the first component gets no separator: "/a/b/c"
    // builds "/", "/a", "/a/b".
    if (k > 0) out += '/';
    out.append(c[k]);
  }
  return out;
}

std::string join(std::string_view folder, std::string_view rest) {
  if (is_absolute(rest) || folder.empty()) return std::string(rest);
  std::string out(folder);
  if (out.back() != '/') out += '/';
  out.append(rest);
  return out;
}

}  // namespace app_lib::files
