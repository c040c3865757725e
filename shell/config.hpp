/*
 * Holds plain value records whose member defaults apply wherever nothing else is set. Config
 * carries the settings, with one WindowConfig per window, PackageInfo describes the program, and
 * Context bundles both for the running App. The core commands and the deep-link plug-in read them
 * through app.context().
 */
#pragma once
// The configuration record the shell is built from, and the context record that carries it together
// with the permission authority, the window icon and the embedded assets.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/image.hpp"

namespace tl::shell {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Tauri App";
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool center = false;
  bool maximized = false;
  bool decorations = true;
  std::optional<std::string> additional_browser_args;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true, shadow = true, drag_drop = true;
  bool fullscreen = false, transparent = false, always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
  bool incognito = false, zoom_hotkeys = false, browser_extensions = false, javascript_disabled = false;
};

// Defaults to 0.0.0 and offers equality only; versions have no ordering here.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
};
// "MAJOR.MINOR.PATCH" with plain decimal parts.
std::optional<SemVer> parse_semver(std::string_view text);

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;
  std::string dev_url;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool isolation = false;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> webview_fixed_runtime;
  // An object from the start, so a lookup by plug-in name, as in deep_link_schemes, has an object
  // to search even when nothing is configured.
  json::Value plugins = json::Value::object();  // plug-in name -> settings
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// Can be moved but not copied, because assets is a unique_ptr.
struct Context {
  Config config;
  PackageInfo package;
  std::optional<Image> app_icon;
  std::optional<Image> window_icon;
  std::shared_ptr<const acl::Authority> authority;
  // Owns the table record only: its entries are a span, so the Asset array behind them has to
  // outlive this context.
  std::unique_ptr<AssetTable> assets;
};

}  // namespace tl::shell
