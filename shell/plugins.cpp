/*
 * Stores the updater's configuration section in the application's state; the fs plug-in's init
 * does nothing and succeeds.
 */
#include "shell/plugins.hpp"

namespace tl::shell {

Plugin updater_plugin() {
  return Plugin{"updater", [](App& app) -> std::expected<void, std::string> {
                  json::Value settings;
                  // Without such a section the settings stay JSON null.
                  if (const auto* u = app.context().config.plugins.find("updater")) settings = *u;
                  app.states().try_manage<UpdaterPlugin>(UpdaterPlugin{std::move(settings)});
                  return {};
                }};
}

Plugin fs_plugin() {
  return Plugin{"fs", [](App&) -> std::expected<void, std::string> { return {}; }};
}

}  // namespace tl::shell
