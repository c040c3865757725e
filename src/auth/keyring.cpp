/*
 * Keeps a binary key in the desktop keyring through libsecret's blocking calls, as hexadecimal
 * text because a stored password is a C string. Storing and looking up share one schema and the
 * same purpose and uid attributes, so a lookup finds what a store wrote. Both check for a session
 * bus first and report failure through their result.
 */
#include "src/auth/keyring.hpp"

#include <libsecret/secret.h>
#include <sodium.h>
#include <unistd.h>

#include <string>

#include "common/env.hpp"

namespace app_lib::auth {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.dunmere.ostrel.DataProtection",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"uid", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Without a session bus libsecret would try to start one; there is nothing to ask then.
bool has_session_bus() {
  auto bus = tl::env::get("DBUS_SESSION_BUS_ADDRESS");
  return bus && !bus->empty();
}

std::string uid_text() { return std::to_string(::geteuid()); }

}  // namespace

KeyringLookup keyring_lookup(std::span<std::uint8_t> key) {
  if (!has_session_bus()) return KeyringLookup::Unavailable;
  GError* error = nullptr;
  auto uid = uid_text();
  // A null result with no error means that nothing matched, while an error means the service could
  // not answer; callers get Missing and Unavailable for these.
  gchar* hex = secret_password_lookup_sync(schema(), nullptr, &error, "purpose", "sign-in", "uid", uid.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    if (hex) secret_password_free(hex);
    return KeyringLookup::Unavailable;
  }
  if (!hex) return KeyringLookup::Missing;
  std::size_t len = 0;
  // Text that is not hexadecimal or has the wrong length counts as Missing: a 32-byte key needs
  // exactly 64 digits.
  bool ok = sodium_hex2bin(key.data(), key.size(), hex, std::char_traits<char>::length(hex), nullptr, &len, nullptr) == 0 &&
            len == key.size();
  secret_password_free(hex);
  if (!ok) {
    // A failed decode may already have written some bytes into the caller's buffer.
    sodium_memzero(key.data(), key.size());
    return KeyringLookup::Missing;
  }
  return KeyringLookup::Found;
}

bool keyring_store(std::span<const std::uint8_t> key) {
  if (!has_session_bus()) return false;
  // Two digits per byte plus the terminating zero that sodium_bin2hex writes: 65 characters for 32
  // bytes.
  std::string hex(key.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
  GError* error = nullptr;
  auto uid = uid_text();
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Tessaloom sign-in protection", hex.c_str(),
                                           nullptr, &error, "purpose", "sign-in", "uid", uid.c_str(), nullptr);
  // Wiped before the error is examined, so both outcomes clear the copy.
  sodium_memzero(hex.data(), hex.size());
  if (error) {
    g_error_free(error);
    return false;
  }
  return ok;
}

}  // namespace app_lib::auth
