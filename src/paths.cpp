/*
 * Finds the data folders from environment variables, taking the first that is set and not empty.
 * The paths are only put together here; no folder is created or looked up on disk.
 */
#include "src/paths.hpp"

#include "common/env.hpp"

namespace app_lib {

std::optional<std::filesystem::path> local_app_data_root() {
  if (auto v = tl::env::get("LOCALAPPDATA"); v && !v->empty()) return std::filesystem::path(*v);
  if (auto v = tl::env::get("XDG_DATA_HOME"); v && !v->empty()) return std::filesystem::path(*v);
  // With just HOME=/home/u set, this gives /home/u/.local/share, and app_local_data_dir adds
  // kIdentifier to it.
  if (auto v = tl::env::get("HOME"); v && !v->empty()) return std::filesystem::path(*v) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> app_local_data_dir() {
  auto root = local_app_data_root();
  if (!root) return std::nullopt;
  return *root / kIdentifier;
}

std::optional<std::filesystem::path> roaming_app_data_root() {
  if (auto v = tl::env::get("XDG_CONFIG_HOME"); v && !v->empty()) return std::filesystem::path(*v);
  if (auto v = tl::env::get("HOME"); v && !v->empty()) return std::filesystem::path(*v) / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> app_roaming_data_dir() {
  auto root = roaming_app_data_root();
  if (!root) return std::nullopt;
  return *root / kIdentifier;
}

}  // namespace app_lib
