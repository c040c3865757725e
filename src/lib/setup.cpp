/*
 * Runs the start-up steps and answers later launches of the program. Files named on the command
 * line go through the file grants in both cases: the first launch stores them as launch files, a
 * later one sends them to the front end as an event. Deep links that are already present and those
 * that arrive later end in the same sign-in callback.
 */
#include "src/lib/setup.hpp"

#include "common/json.hpp"
#include "common/panic.hpp"
#include "common/threads.hpp"
#include "shell/app.hpp"
#include "shell/deep_link.hpp"
#include "src/auth/state.hpp"
#include "src/eps/ghostscript.hpp"
#include "src/files/state.hpp"
#include "src/icon.hpp"
#include "src/library/folders.hpp"

namespace app_lib {

namespace {

// Every URL of a "deep-link://new-url" payload goes to its own sign-in callback task.
void hand_urls_to_sign_in(tl::shell::App& app, const std::vector<std::string>& urls) {
  for (const auto& url : urls) auth::handle_callback(app.handle(), url);
}

}  // namespace

std::expected<void, std::string> setup(tl::shell::App& app) {
  auth::restore_sign_in(app);

  // Temporary files of saves and conversion folders that an earlier run was killed in: off the
  // start-up's way.
  auto sweep = tl::Thread::spawn("temp-sweep", 0, [] {
    sweep_owned_folders();
    eps::sweep_stale_run_folders();
  });
  if (!sweep) tl::panic("failed to spawn thread");
  sweep->detach();

  auto grants = app.state<files::FileGrants>();
  auto args = tl::shell::process_args();
  // Skips the first argument, the program's own name: {"app", "a.svg"} leaves {"a.svg"}. An empty
  // list gives an empty range instead of stepping past its end.
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  auto launch = files::collect_launch_files(*grants, rest, tl::shell::current_dir());
  files::store_launch_files(*app.state<files::LaunchFiles>(), std::move(launch));

  auto assoc = tl::Thread::spawn("file-assoc", 0, [] { files::register_file_association(); });
  if (!assoc) tl::panic("failed to spawn thread");
  assoc->detach();

  // Black is the default, so just the white choice needs applying at start-up.
  if (saved_icon_is_white()) apply_app_icon(app);

  auto deep = app.state<tl::shell::DeepLink>();
  if (auto r = deep->register_all(); !r) return std::unexpected(r.error());
  // A weak reference keeps the listener from holding the application alive; an event after its end
  // is dropped.
  std::weak_ptr<tl::shell::App> weak = app.handle();
  app.events().listen(tl::shell::DeepLink::kEvent, [weak](const std::string& payload) {
    auto a = weak.lock();
    if (!a) return;
    auto v = tl::json::parse(payload);
    if (!v || !v->as_array()) return;
    // All entries are gathered before any is handed on, so one that is not a string stops the
    // whole payload.
    std::vector<std::string> urls;
    for (const auto& item : *v->as_array()) {
      const auto* s = item.as_string();
      if (!s) return;  // not an array of URLs: the event is ignored
      urls.push_back(*s);
    }
    hand_urls_to_sign_in(*a, urls);
  });
  // Read after the listener is in place, so there is no gap in which a new URL would go unheard.
  auto current = deep->get_current();
  if (!current) return std::unexpected(current.error());
  hand_urls_to_sign_in(app, *current);
  return {};
}

void on_second_instance(tl::shell::App& app, std::vector<std::string> args, std::string cwd) {
  if (auto deep = app.try_state<tl::shell::DeepLink>()) deep->handle_cli_arguments(args);
  if (app.windows().get("main")) {
    app.windows().unminimize("main");
    app.windows().set_focus("main");
  }
  auto grants = app.state<files::FileGrants>();
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  // Uses the working directory handed over with the arguments, since this process may have been
  // started in a different one.
  auto found = files::collect_launch_files_from(*grants, rest, cwd);
  if (!found.empty()) app.events().emit("open-files", to_json(found));
}

}  // namespace app_lib
