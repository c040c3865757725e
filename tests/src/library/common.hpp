#pragma once
// A signed-in application whose Documents folder is a fresh folder of the test.
#include <fstream>
#include <sstream>

#include "../test_app.hpp"
#include "src/auth/state.hpp"
#include "src/library/folders.hpp"

namespace library_test {

namespace fs = std::filesystem;
using tl::shell::Response;

inline const std::string kGate = "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.";

struct Library : app_test::TestApp {
  tl::env::ScopedOverride home;
  tl::env::ScopedOverride config;
  fs::path docs;
  explicit Library(const std::string& name)
      : TestApp(name), home("HOME", (dir / "home").string()), config("XDG_CONFIG_HOME", (dir / "config").string()),
        docs(dir / "home" / "Documents" / "Ostrel") {}
  void sign_in() {
    call("auth_status");
    auto g = app->state<app_lib::auth::AuthState>()->lock();
    auto now = app_lib::auth::unix_now();
    g->device = app_lib::auth::Device{"0f8fad5b-d9cb-469f-a165-70867728950e", now, now + app_lib::auth::kKeepSeconds,
                                      false, std::nullopt};
  }
  Response call_with(const std::string& command, const tl::json::Value& args) {
    return call(command, tl::json::write(args));
  }
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool is_error(const Response& r, const std::string& text) {
  return r.kind == Response::Kind::Error && r.text == text;
}

}  // namespace library_test
