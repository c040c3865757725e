/*
 * Shared fixture and helpers for the library tests: Library redirects the home and configuration
 * folders into the test's own folder, and the free functions plant files and check error answers.
 */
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

// The TestApp base is built first, so `dir` is ready for the overrides and `docs`.
struct Library : app_test::TestApp {
  tl::env::ScopedOverride home;
  tl::env::ScopedOverride config;
  fs::path docs;
  explicit Library(const std::string& name)
      : TestApp(name), home("HOME", (dir / "home").string()), config("XDG_CONFIG_HOME", (dir / "config").string()),
        docs(dir / "home" / "Documents" / "Ostrel") {}
  Response call_with(const std::string& command, const tl::json::Value& args) {
    return call(command, tl::json::write(args));
  }
};

using app_test::slurp;

// Writes by length, so bytes after an embedded NUL are kept.
inline void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Both the kind and the exact text must match.
inline bool is_error(const Response& r, const std::string& text) {
  return r.kind == Response::Kind::Error && r.text == text;
}

}  // namespace library_test
