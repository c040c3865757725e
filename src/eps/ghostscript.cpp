#include "src/eps/ghostscript.hpp"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "common/env.hpp"

namespace app_lib::eps {

namespace {
bool executable(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::optional<std::string> find_ghostscript() {
  // The disk is looked at on every call, so a Ghostscript installed during the run is found.
  if (auto v = tl::env::get("OSTREL_GHOSTSCRIPT"); v && !v->empty() && executable(*v)) return *v;
  auto path = tl::env::get("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    for (auto name : {"gs", "gswin64c", "gswin32c"}) {
      auto p = std::filesystem::path(dir) / name;
      if (executable(p)) return p.string();
    }
  }
  return std::nullopt;
}

}  // namespace app_lib::eps
