/*
 * Reads the command line and either answers it at once or runs the application. Help and version
 * go to stdout with exit code 0, while a bad option goes to stderr with kUsageExitCode.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "common/threads.hpp"
#include "src/lib/run.hpp"
#include "src/lib/start_options.hpp"

int main(int argc, char** argv) {
  // Answered before the start-up, so --help never starts a server nor reaches a running instance.
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto action = app_lib::read_start_options(args);
  if (!action) {
    std::fputs(("tessaloom: " + action.error().message + "\nTry 'tessaloom --help' for more information.\n").c_str(),
               stderr);
    return app_lib::kUsageExitCode;
  }
  if (*action == app_lib::StartAction::Help) {
    std::fputs(app_lib::start_help_text().c_str(), stdout);
    return 0;
  }
  if (*action == app_lib::StartAction::Version) {
    std::fputs(app_lib::start_version_text().c_str(), stdout);
    return 0;
  }
  tl::set_current_thread_name("main");
  app_lib::run();
}
