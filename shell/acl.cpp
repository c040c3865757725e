/*
 * Decides which window or webview may call which shell command, and builds the catalogue of
 * permission names that such rules are written in. The module table feeds build_catalogue, which
 * gives each command an allow and a deny permission and each module a default set. Authority works
 * on tables keyed by the full command name: admit looks for a covering denial first, then for a
 * covering grant, and refuses when it finds neither. Whether a rule covers a caller depends on its
 * origin and on glob patterns over the window and webview labels.
 */
#include "shell/acl.hpp"

namespace tl::shell::acl {

// Each entry holds the module name, whether it is a plug-in, its commands, and those allowed by
// default. A default must be spelled as in the command list, or the default set would name a
// permission that build_catalogue does not define. An empty last list, as for fs, leaves the
// module's default set without members, so nothing of it is granted by default.
const std::vector<ModuleCommands>& shell_modules() {
  static const std::vector<ModuleCommands> kModules = {
      {"app", false,
       {"version", "name", "tauri_version", "identifier", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener", "app_show", "app_hide", "default_window_icon",
        "set_app_theme", "fetch_data_store_identifiers", "remove_data_store", "set_dock_visibility"},
       {"version", "name", "tauri_version", "identifier", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"}},
      {"event", false, {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"image", false,
       {"new", "from_bytes", "from_path", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu", false,
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
        "set_checked", "set_icon"},
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
        "set_checked", "set_icon"}},
      {"path", false,
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", false, {"close"}, {"close"}},
      {"tray", false,
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
      {"webview", false,
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview",
        "create_webview_window", "webview_close", "set_webview_size", "set_webview_position",
        "set_webview_focus", "set_webview_zoom", "webview_hide", "webview_show", "print", "reparent",
        "clear_all_browsing_data", "set_webview_background_color", "set_webview_auto_resize"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window", false,
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
        "theme", "title", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
        "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize",
        "minimize", "toggle_maximize", "close", "destroy", "start_dragging",
        "create", "center", "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable",
        "set_closable", "set_title", "maximize", "unmaximize", "unminimize", "show", "hide",
        "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces", "set_content_protected",
        "set_size", "set_min_size", "set_max_size", "set_size_constraints", "set_position", "set_fullscreen",
        "set_simple_fullscreen", "set_focus", "set_focusable", "set_enabled", "set_icon", "set_skip_taskbar",
        "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
        "set_ignore_cursor_events", "start_resize_dragging", "set_progress_bar", "set_badge_count",
        "set_overlay_icon", "set_badge_label", "set_title_bar_style", "set_theme", "set_shadow", "set_effects",
        "set_decorations", "set_background_color"},
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
        "theme", "title", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
        "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
      {"deep-link", true, {"get_current", "register", "unregister", "is_registered"}, {"get_current"}},
      {"dialog", true, {"open", "save", "message"}, {"open", "save", "message"}},
      {"fs", true,
       {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
        "write_file", "write_text_file", "mkdir", "remove", "rename", "copy_file", "create", "open", "read",
        "write", "seek", "stat", "lstat", "fstat", "truncate", "ftruncate", "exists", "watch", "unwatch", "size"},
       {}},
      {"log", true, {"log"}, {"log"}},
      {"opener", true, {"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}},
      {"updater", true, {"check", "download", "install", "download_and_install"},
       {"check", "download", "install", "download_and_install"}},
  };
  // The table is built once, on the first call, and the reference stays valid until the process
  // ends.
  return kModules;
}

// Module fs and command read_file give "plugin:fs|read_file". Modules that are not plug-ins get
// the same prefix, and admit tells shell commands from the app's own by it.
std::string command_id(std::string_view module, std::string_view command) {
  std::string id = "plugin:";
  id += module;
  id += '|';
  id += command;
  return id;
}

namespace {
// Permission names use dashes where commands use underscores: read_text_file becomes
// read-text-file, and so allow-read-text-file. The command inside the permission keeps its
// underscores, because admit compares the name as it was called.
std::string dashed(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}
// The base folders the file-system plug-in scopes paths by.
constexpr std::string_view kFsFolders[] = {
    "app",     "appcache", "appconfig", "appdata", "applocaldata", "applog",  "audio",   "cache",    "config",
    "data",    "desktop",  "document",  "download", "exe",         "font",    "home",    "localdata", "log",
    "picture", "public",   "resource",  "runtime",  "temp",        "template", "video"};

// Beside its command permissions the file-system plug-in has three scope permissions per base folder
// (the folder, its listing, everything below it) and thirteen kind-wide ones; its sets join them into
// read, write and metadata grants per folder, flat or recursive.
void add_fs_scopes(ModuleDefinitions& defs) {
  // These permissions carry no command in either list, so on their own they neither allow nor deny
  // one; the sets below refer to them by name.
  auto permission = [&](std::string id) { defs.permissions.emplace(id, Permission{id, {}, {}}); };
  for (std::string_view kind :
       {"create-app-specific-dirs", "deny-webview-data-linux", "deny-webview-data-windows",
        "read-app-specific-dirs-recursive", "read-dirs", "read-files", "read-meta", "scope", "watch-dirs",
        "watch-files", "write-dirs", "write-files", "write-meta"})
    permission(std::string(kind));
  auto set = [&](std::string id, std::vector<std::string> members) {
    defs.sets.emplace(id, PermissionSet{id, std::move(members)});
  };
  // Every folder adds three permissions and six sets. For desktop these run from scope-desktop to
  // scope-desktop-recursive and from allow-desktop-read to allow-desktop-meta-recursive.
  for (std::string_view f : kFsFolders) {
    const std::string scope = "scope-" + std::string(f);
    permission(scope);
    permission(scope + "-index");
    permission(scope + "-recursive");
    // The flat sets below take the folder's -index scope and the recursive ones its -recursive
    // scope. The plain scope permission is in none of them and has to be named by itself.
    const std::string allow = "allow-" + std::string(f);
    set(allow + "-read", {"read-dirs", "read-files", "read-meta", scope + "-index"});
    set(allow + "-read-recursive", {"read-dirs", "read-files", "read-meta", scope + "-recursive"});
    set(allow + "-write", {"write-dirs", "write-files", "write-meta", scope + "-index"});
    set(allow + "-write-recursive", {"write-dirs", "write-files", "write-meta", scope + "-recursive"});
    set(allow + "-meta", {"read-meta", scope + "-index"});
    set(allow + "-meta-recursive", {"read-meta", scope + "-recursive"});
  }
  set("read-all", {"read-dirs", "read-files", "read-meta", "watch-dirs", "watch-files"});
  set("write-all", {"write-dirs", "write-files", "write-meta"});
  set("app-specific-dirs", {"create-app-specific-dirs", "read-app-specific-dirs-recursive"});
}

}  // namespace

// Keys are the bare name for a plug-in, such as "fs", and "core:" plus the name for the others,
// such as "core:window". The extra entry "core" defines no permissions of its own; its default set
// only points to the default sets of the core modules.
Catalogue build_catalogue() {
  Catalogue cat;
  ModuleDefinitions core;
  core.default_set.identifier = "default";
  for (const auto& m : shell_modules()) {
    std::string key = m.plugin ? std::string(m.module) : "core:" + std::string(m.module);
    // Must come before the key is moved into the catalogue at the end of the loop body.
    if (!m.plugin) core.default_set.members.push_back(key + ":default");
    ModuleDefinitions defs;
    defs.default_set.identifier = "default";
    // Name and command are separate so that several permission names can stand for one command.
    // For a plain command both are the same: set_icon gives allow-set-icon, which allows set_icon,
    // and deny-set-icon, which denies it.
    auto add = [&](std::string_view name, std::string_view command) {
      Permission allow{"allow-" + dashed(name), {std::string(command)}, {}};
      Permission deny{"deny-" + dashed(name), {}, {std::string(command)}};
      defs.permissions.emplace(allow.identifier, allow);
      defs.permissions.emplace(deny.identifier, deny);
    };
    for (auto c : m.commands) add(c, c);
    if (m.module == "dialog") {
      // ask and confirm are message boxes too.
      add("ask", "message");
      // allow-confirm thus allows the command message, and deny-confirm denies it for ask and
      // plain messages as well, since all three names share that command.
      add("confirm", "message");
    }
    // Names no command, so it does not by itself let a caller open anything; the opener commands
    // have their own permissions.
    if (m.module == "opener") defs.permissions.emplace("allow-default-urls", Permission{"allow-default-urls", {}, {}});
    if (m.module == "fs") add_fs_scopes(defs);
    // Only the allow side goes into the default set, so a command left out of the defaults is not
    // granted there, but not denied either.
    for (auto c : m.defaults) defs.default_set.members.push_back("allow-" + dashed(c));
    cat.emplace(std::move(key), std::move(defs));
  }
  cat.emplace("core", std::move(core));
  return cat;
}

// Matches the whole text, not a part of it, and case counts. A '?' stands for exactly one
// character and, in a text free of stars, '*' for any run including an empty one. No other
// character is special, so a run may cross dots and slashes. Going back only to the latest star is
// enough, which avoids recursion.
bool glob_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      // The star first stands for an empty run; star and mark remember where to try again.
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and the rest of the pattern starts
      // over. With "a*c" on "abcc" the star first takes "b"; the pattern then ends too early at
      // the first c, so the star grows to "bc" and the last c matches.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Stars left over stand for nothing, so "main*" matches "main"; any other leftover means the
  // text ended too soon.
  return pi == p.size();
}

// Takes its arguments by value and moves them in, so a caller that is done with its tables can
// move them too and avoid a copy.
Authority::Authority(Catalogue catalogue, CommandTable allowed, CommandTable denied, bool has_app_acl)
    : catalogue_(std::move(catalogue)), allowed_(std::move(allowed)), denied_(std::move(denied)),
      has_app_acl_(has_app_acl) {}

// A local grant holds only for a local origin and a remote one only for an origin that is not
// local and fits its URL pattern, so neither kind ever stands in for the other.
bool Authority::covers(const Grant& g, const Caller& caller) const {
  if (g.context == ExecutionContext::Local) {
    if (!caller.local_origin) return false;
  } else {
    if (caller.local_origin || !glob_match(g.remote_url, caller.origin)) return false;
  }
  // One match among the window or the webview patterns is enough. A grant with both lists empty
  // covers no caller at all.
  bool window_ok = false;
  for (const auto& w : g.window_patterns)
    if (glob_match(w, caller.window)) window_ok = true;
  for (const auto& w : g.webview_patterns)
    if (glob_match(w, caller.webview)) window_ok = true;
  return window_ok;
}

// The order of the steps is the rule: the two early admissions, then denials, then grants, then
// refusal. Changing it changes who gets through.
bool Authority::admit(std::string_view command, const Caller& caller) const {
  // Admitted for every caller, remote ones included, before either table is read.
  if (command == kChannelFetch) return true;
  bool shell_command = command.starts_with("plugin:");
  // Without an access list for the app, its own commands are open to local callers. A remote
  // caller still needs a grant, and shell commands always go on to the tables.
  if (!shell_command && caller.local_origin && !has_app_acl_) return true;
  std::string key(command);
  // Denials come first so that one covering denial outweighs any number of grants. A denial that
  // does not cover this caller has no effect on it.
  if (auto it = denied_.find(key); it != denied_.end())
    for (const auto& g : it->second)
      if (covers(g, caller)) return false;
  if (auto it = allowed_.find(key); it != allowed_.end())
    for (const auto& g : it->second)
      if (covers(g, caller)) return true;
  // A command that is in neither table, a misspelled one for example, ends here as well.
  return false;
}

// The text is the same for a denied command and for one that was not granted, so it does not tell
// which of the two happened.
std::string refused_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace tl::shell::acl
