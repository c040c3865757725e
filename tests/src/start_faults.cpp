// Start-up faults for the process tests: each must end the process with exit code 101.
#include <string_view>

#include "src/auth/state.hpp"
#include "src/lib/context.hpp"
#include "src/lib/run.hpp"

int main(int argc, char** argv) {
  std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "duplicate-state") {
    auto b = app_lib::assemble();
    b.manage<app_lib::auth::AuthState>();
    return 0;
  }
  if (what == "setup-error") {
    tl::shell::Builder b;
    b.setup([](tl::shell::App&) -> std::expected<void, std::string> { return std::unexpected(std::string("boom")); });
    b.webview_host([](tl::shell::App&) -> std::expected<void, std::string> { return {}; });
    b.run(app_lib::generated_context(app_lib::embedded_assets()));
  }
  return 2;
}
