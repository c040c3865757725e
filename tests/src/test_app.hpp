#pragma once
// The real application (plug-ins, states, handler, setup hook) with its loop on a thread of the test
// and no transport; the user folders point into a fresh temporary folder.
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/env.hpp"
#include "shell/app.hpp"
#include "src/lib/context.hpp"
#include "src/auth/state.hpp"
#include "src/lib/run.hpp"

namespace app_test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folders a test process made, removed when it ends, so that runs leave nothing in the
// temporary folder; a forked child that exits leaves its parent's folders alone.
struct FreshDirs {
  std::mutex m;
  std::vector<std::filesystem::path> dirs;
  pid_t owner = getpid();
  ~FreshDirs() {
    if (getpid() != owner) return;
    std::error_code ec;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};

inline std::filesystem::path fresh_dir(const std::string& name) {
  static FreshDirs made;
  auto d = std::filesystem::temp_directory_path() / ("tl-app-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  std::lock_guard lock(made.m);
  made.dirs.push_back(d);
  return d;
}

struct TestApp {
  std::filesystem::path dir;
  tl::env::ScopedOverride local;
  tl::env::ScopedOverride runtime;
  // The start-up registration would write the user's desktop files (and run the desktop's tools
  // there) while the test removes its folder.
  tl::env::ScopedOverride association{"OSTREL_FILE_ASSOCIATION", "off"};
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
  // A session as a restored sign-in leaves it (the setup hook has run before the state is set).
  void sign_in() {
    call("auth_status");
    auto g = app->state<app_lib::auth::AuthState>()->lock();
    auto now = app_lib::auth::unix_now();
    g->device = app_lib::auth::Device{"0f8fad5b-d9cb-469f-a165-70867728950e", now, now + app_lib::auth::kKeepSeconds,
                                      false, std::nullopt};
  }
  // The path as the front end holds it, percent-encoded for the header.
  tl::shell::Response write_granted(const std::string& path, std::string_view content) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : path) {
      if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') encoded += static_cast<char>(c);
      else encoded += {'%', hex[c >> 4], hex[c & 15]};
    }
    tl::shell::CallRequest r;
    r.command = "write_granted_file";
    r.payload.value = tl::shell::Bytes(content.begin(), content.end());
    r.headers = {{"x-ostrel-path", encoded}};
    return app->invoke(std::move(r)).get();
  }
  tl::shell::Response read_granted(const std::string& path) {
    return call("read_granted_file", tl::json::write(tl::json::Value::object({{"path", path}})));
  }
  tl::shell::Response call_raw(std::string name, tl::shell::Bytes body) {
    tl::shell::CallRequest r;
    r.command = std::move(name);
    r.payload.value = std::move(body);
    return app->invoke(std::move(r)).get();
  }
};

}  // namespace app_test
