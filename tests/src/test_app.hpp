#pragma once
// The real application (plug-ins, states, handler, setup hook) with its loop on a thread of the test
// and no transport; the user folders point into a fresh temporary folder.
#include <filesystem>
#include <memory>
#include <thread>

#include "common/env.hpp"
#include "shell/app.hpp"
#include "src/lib/context.hpp"
#include "src/lib/run.hpp"

namespace app_test {

inline std::filesystem::path fresh_dir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("tl-app-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

struct TestApp {
  std::filesystem::path dir;
  tl::env::ScopedOverride local;
  tl::env::ScopedOverride runtime;
  std::shared_ptr<tl::shell::App> app;
  std::thread loop;

  explicit TestApp(const std::string& name)
      : dir(fresh_dir(name)), local("LOCALAPPDATA", (dir / "data").string()),
        runtime("XDG_RUNTIME_DIR", (dir / "run").string()) {
    std::filesystem::create_directories(dir / "run");
    auto b = app_lib::assemble();
    b.webview_host([](tl::shell::App&) -> std::expected<void, std::string> { return {}; });
    app = *b.build(app_lib::generated_context(app_lib::embedded_assets()));
    loop = std::thread([this] { app->run(); });
  }
  ~TestApp() {
    app->exit(0);
    loop.join();
    std::filesystem::remove_all(dir);
  }

  tl::shell::Response call(std::string name, std::string_view json = "{}") {
    tl::shell::CallRequest r;
    r.command = std::move(name);
    r.payload.value = *tl::json::parse(json);
    return app->invoke(std::move(r)).get();
  }
  tl::shell::Response call_raw(std::string name, tl::shell::Bytes body) {
    tl::shell::CallRequest r;
    r.command = std::move(name);
    r.payload.value = std::move(body);
    return app->invoke(std::move(r)).get();
  }
};

}  // namespace app_test
