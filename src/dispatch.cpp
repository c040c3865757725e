#include "src/dispatch.hpp"

#include <memory>

#include "shell/runtime.hpp"
#include "src/commands/table.hpp"

namespace app_lib {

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
  tl::shell::Runtime::global().spawn([task, handler] { handler(*task); });
  return true;
}

}  // namespace app_lib
