/*
 * Carries out the window, app and event commands of the headless shell. handle_core_command splits
 * the command text into module and command, acts on the App or reads its state, and answers
 * through inv.reply. A handled command replies and returns at once; one that matches nothing, in a
 * known module or not, runs on to the rejection at the end.
 */
#include "shell/core_commands.hpp"

#include "common/numbers.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"

namespace tl::shell {

namespace {

json::Value size_json(const Size& s) {
  return json::Value::object({{"width", s.width}, {"height", s.height}});
}

}  // namespace

void handle_core_command(Invocation& inv) {
  auto bar = inv.command.find('|');
  // The 7 skips "plugin:", so the command must carry that prefix: in "plugin:window|close" the bar
  // is at 13, which gives 13 - 7 = 6 characters, "window", and leaves "close".
  std::string module = inv.command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  std::string cmd = bar == std::string::npos ? "" : inv.command.substr(bar + 1);
  App& app = inv.app();

  if (module == "window") {
    std::string label = inv.window;
    // When arg yields no label, the target stays inv.window.
    if (auto l = arg<std::optional<std::string>>(inv, "label"); l && *l) label = **l;
    auto w = app.windows().get(label);
    // Stands before the window check, so the list is answered even when the label names no window.
    if (cmd == "get_all_windows") {
      json::Value list = json::Value::array();
      for (const auto& l : app.windows().labels()) list.push(l);
      inv.reply.resolve(list);
      return;
    }
    if (!w) {
      inv.reply.reject("window not found");
      return;
    }
    if (cmd == "close" || cmd == "destroy") {
      // Answer first: the loop may end with the last window.
      inv.reply.resolve_null();
      app.close_window(label);
      return;
    }
    if (cmd == "minimize") { app.windows().minimize(label); inv.reply.resolve_null(); return; }
    if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
      app.windows().toggle_maximize(label);
      inv.reply.resolve_null();
      return;
    }
    if (cmd == "start_dragging") { inv.reply.resolve_null(); return; }
    if (cmd == "title") { inv.reply.resolve(w->title); return; }
    if (cmd == "is_maximized") { inv.reply.resolve(w->maximized); return; }
    if (cmd == "is_minimized") { inv.reply.resolve(w->minimized); return; }
    if (cmd == "is_focused") { inv.reply.resolve(w->focused); return; }
    if (cmd == "is_decorated") { inv.reply.resolve(w->decorations); return; }
    if (cmd == "is_visible") { inv.reply.resolve(w->visible); return; }
    if (cmd == "inner_size" || cmd == "outer_size") { inv.reply.resolve(size_json(w->size)); return; }
  } else if (module == "app") {
    const auto& c = app.context();
    if (cmd == "name") { inv.reply.resolve(c.package.name); return; }
    // The configured text, not package.version, which holds parsed numbers.
    if (cmd == "version") { inv.reply.resolve(c.config.version); return; }
    if (cmd == "identifier") { inv.reply.resolve(c.config.identifier); return; }
    if (cmd == "tauri_version") { inv.reply.resolve("headless"); return; }
    if (cmd == "supports_multiple_windows") { inv.reply.resolve(true); return; }
  } else if (module == "event") {
    if (cmd == "emit") {
      auto name = arg<std::string>(inv, "event");
      if (!name) { inv.reply.reject(name.error()); return; }
      auto payload = arg<std::optional<json::Value>>(inv, "payload");
      // A payload that is absent or could not be read is emitted as a default json::Value; only
      // the name is required.
      app.events().emit(*name, payload && *payload ? **payload : json::Value());
      inv.reply.resolve_null();
      return;
    }
  }
  inv.reply.reject(inv.command + " is not available in the headless shell");
}

}  // namespace tl::shell
