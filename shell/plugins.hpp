#pragma once
// The updater and file-system plug-ins. Neither offers a command to the page (none is granted); the
// updater keeps its settings for the program's own update commands.
#include "common/json.hpp"
#include "shell/app.hpp"

namespace tl::shell {

struct UpdaterPlugin {
  json::Value settings;  // the "updater" section of the configuration
};

Plugin updater_plugin();
Plugin fs_plugin();

}  // namespace tl::shell
