// The data-protection key in a real Secret Service. CTest runs this in its own session bus with a
// fresh, unlocked gnome-keyring (see CMakeLists.txt); without one the keyring is unavailable and the
// key file stands in, which stored_test covers.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <filesystem>

#include "common/env.hpp"
#include "src/auth/keyring.hpp"
#include "src/auth/stored.hpp"

namespace fs = std::filesystem;
using namespace app_lib::auth;

TEST(Keyring, KeyLivesInTheSecretServiceNotBesideTheFile) {
  if (!tl::env::get("TL_TEST_KEYRING")) GTEST_SKIP() << "no Secret Service in this run";
  ASSERT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 32> key{};
  auto first = keyring_lookup(key);
  ASSERT_EQ(first, KeyringLookup::Missing);

  auto folder = fs::temp_directory_path() / ("tl-keyring-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::vector<std::uint8_t> secret = {'s', 'i', 'g', 'n'};
  std::optional<std::vector<std::uint8_t>> sealed;
  {
    // A run without the session bus keeps the key in a file.
    tl::env::ScopedOverride no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    sealed = protect_sign_in(secret, Direction::Protect, folder.string());
  }
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(fs::exists(folder / kKeyFile));
  // With the Secret Service the key file's key moves into it, and the file goes.
  auto opened = protect_sign_in(*sealed, Direction::Unprotect, folder.string());
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, secret);
  EXPECT_FALSE(fs::exists(folder / kKeyFile));
  EXPECT_EQ(keyring_lookup(key), KeyringLookup::Found);
  EXPECT_EQ(protect_sign_in(*sealed, Direction::Unprotect, folder.string()), secret);
  // A copy of the folder alone (another machine, the same uid) does not open without the keyring entry.
  std::array<std::uint8_t, 32> other{};
  randombytes_buf(other.data(), other.size());
  ASSERT_TRUE(keyring_store(other));
  EXPECT_FALSE(protect_sign_in(*sealed, Direction::Unprotect, folder.string()));
  fs::remove_all(folder);
}
