/*
 * Assembles the application and starts it. The placed-file importer is installed and the builder
 * filled before the configuration exists; that is created on a separate thread, joined, and moved
 * into the builder's run.
 */
#include "src/lib/run.hpp"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "common/panic.hpp"
#include "common/threads.hpp"
#include "engine/pdf/import.hpp"
#include "engine/plugins/registry.hpp"
#include "shell/deep_link.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "shell/plugins.hpp"
#include "shell/single_instance.hpp"
#include "src/dispatch.hpp"
#include "src/lib/context.hpp"
#include "src/lib/setup.hpp"
#include "src/lib/states.hpp"

namespace app_lib {

tl::shell::Builder assemble() {
  tl::shell::Builder b;
  b.plugin(tl::shell::single_instance_plugin(&on_second_instance));
  b.plugin(tl::shell::deep_link_plugin());
  register_states(b);
  b.plugin(tl::shell::updater_plugin());
  b.plugin(tl::shell::dialog_plugin());
  b.plugin(tl::shell::fs_plugin());
  b.plugin(tl::shell::opener_plugin());
  // Plug-in effects answer through the runtime from the first effect on.
  tindrel_plugins::install_effect_hooks();
  b.invoke_handler(&invoke);
  b.setup(&setup);
  return b;
}

void run() {
  tindrel_pdf::import::install_placed_file_importer();
  auto builder = assemble();
  constexpr std::size_t kConfigStack = 8 * 1024 * 1024;
  std::optional<tl::shell::Context> context;
  // The thread writes to a local of this function by reference, so it must be joined before
  // context is read or goes out of scope.
  auto thread = tl::Thread::spawn("generated-config", kConfigStack,
                                  [&context] { context.emplace(generated_context(embedded_assets())); });
  if (!thread) tl::panic("unable to create thread with 8MiB stack");
  // Covers both a thread that failed and one that ended without filling context.
  if (auto joined = thread->join(); !joined || !context) {
    std::fputs("the generated configuration panicked during creation\n", stderr);
    // _exit does not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    _exit(tl::kPanicExitCode);
  }
  builder.run(std::move(*context));
}

}  // namespace app_lib
