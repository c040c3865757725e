#pragma once
// Command permissions: the shell's catalogue of permission definitions, the resolved allow/deny tables
// and the admission test every call from a page passes before it reaches any handler.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::shell::acl {

enum class ExecutionContext { Local, Remote };

struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::string remote_url;                    // pattern, only for Remote
  std::vector<std::string> window_patterns;  // globs over window labels
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;
};

struct ModuleDefinitions {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

using Catalogue = std::map<std::string, ModuleDefinitions>;  // module key -> definitions
using CommandTable = std::map<std::string, std::vector<Grant>>;

// The commands of the shell's modules and plug-ins, by module name, and the default grant set of each
// shell module. The catalogue is built from them.
struct ModuleCommands {
  std::string_view module;  // "app", "window", ... or a plug-in name ("dialog")
  bool plugin = false;      // a plug-in rather than a core module
  std::vector<std::string_view> commands;
  std::vector<std::string_view> defaults;  // commands of the "default" set
};
const std::vector<ModuleCommands>& shell_modules();

// "plugin:<module>|<command>"
std::string command_id(std::string_view module, std::string_view command);

Catalogue build_catalogue();

// Glob with '*' and '?' over a whole label.
bool glob_match(std::string_view pattern, std::string_view text);

struct Caller {
  std::string_view window = "main";
  std::string_view webview = "main";
  bool local_origin = true;  // the program's own pages
  std::string_view origin;   // the page origin, for remote grants
};

class Authority {
 public:
  Authority() = default;
  Authority(Catalogue catalogue, CommandTable allowed, CommandTable denied, bool has_app_acl);

  // True when the call may reach its handler.
  bool admit(std::string_view command, const Caller& caller) const;

  const Catalogue& catalogue() const { return catalogue_; }
  const CommandTable& allowed() const { return allowed_; }

  // The shell's command that fetches the data of a per-call channel; admitted without a lookup.
  static constexpr std::string_view kChannelFetch = "plugin:__TAURI_CHANNEL__|fetch";

 private:
  bool covers(const Grant& g, const Caller& caller) const;
  Catalogue catalogue_;
  CommandTable allowed_;
  CommandTable denied_;
  bool has_app_acl_ = false;
};

// "Command <id> not allowed by ACL"
std::string refused_text(std::string_view command);

}  // namespace tl::shell::acl
