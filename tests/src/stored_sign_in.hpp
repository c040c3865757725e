// A stored sign-in for a program the tests start in a private home, so that it starts signed in.
#pragma once
#include <filesystem>
#include <optional>

#include "common/env.hpp"
#include "src/auth/stored.hpp"

namespace app_test {

// Valid for 1000 s. The child has no session bus, so its sealing key is the key file beside sign-in.bin.
inline void store_sign_in(const std::filesystem::path& home) {
  tl::env::ScopedOverride bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  app_lib::auth::AuthFields f;
  f.sign_in_path = (home / "data" / "com.dunmere.ostrel" / "sign-in.bin").string();
  const auto now = app_lib::auth::unix_now();
  f.device = app_lib::auth::Device{"0f8fad5b-d9cb-469f-a165-70867728950e", now, now + 1000, true, {}};
  app_lib::auth::save_sign_in(f);
}

}  // namespace app_test
