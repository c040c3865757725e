#include "src/dispatch.hpp"

#include <memory>
#include <string_view>

#include "shell/runtime.hpp"
#include "src/commands/table.hpp"

namespace app_lib {

bool waits_long(std::string_view name) {
  static constexpr std::string_view kLong[] = {
      "pick_open_files", "pick_save_file", "read_granted_file", "write_granted_file", "trace_prepare",
      "trace_layer", "trace_image", "list_system_fonts", "read_font_face", "verify_session", "logout",
      "regions_begin", "regions_model", "regions_settle", "regions_payload", "regions_release",
      // an outside program or a conversion on the blocking pool
      "convert_eps_to_pdf", "convert_foreign_to_pdf",
      // the account service and the update host
      "nickname_profile", "check_update", "install_update",
      // a simulation's frame on the blocking pool (every "physics_*_start" below, too)
      "physics_take"};
  for (auto n : kLong)
    if (name == n) return true;
  return name.starts_with("physics_") && name.ends_with("_start");
}

bool invoke(tl::shell::Invocation& inv) {
  const auto* cmd = commands::find(inv.command);
  if (!cmd) return false;
  if (cmd->mode == commands::Mode::Sync) {
    cmd->handler(inv);
    return true;
  }
  // The whole call moves into the task; the handler returns at once.
  auto task = std::make_shared<tl::shell::Invocation>(std::move(inv));
  auto handler = cmd->handler;
  auto job = [task, handler] { handler(*task); };
  if (waits_long(cmd->name))
    tl::shell::Runtime::global().spawn_long(std::move(job));
  else
    tl::shell::Runtime::global().spawn(std::move(job));
  return true;
}

}  // namespace app_lib
