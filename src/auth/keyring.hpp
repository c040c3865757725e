#pragma once
// The data-protection key in the Secret Service (the desktop keyring over the session bus), the
// Linux counterpart of the platform's data protection. Without a session bus, or when no Secret
// Service answers on it, callers keep the key in a file instead.
#include <cstddef>
#include <cstdint>
#include <span>

namespace app_lib::auth {

enum class KeyringLookup { Found, Missing, Unavailable };

// The stored key of this account into `key` (exactly key.size() bytes).
KeyringLookup keyring_lookup(std::span<std::uint8_t> key);
// Stores the key; false when the service is unavailable or refuses.
bool keyring_store(std::span<const std::uint8_t> key);

}  // namespace app_lib::auth
