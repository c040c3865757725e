#pragma once
// The remembered device sign-in on disk: "sign-in.bin" in the local data folder, the device as
// compact JSON sealed with libsodium secretbox under this account's key: in the Secret Service when the
// session bus offers one, else in a key file (mode 0600) beside it; a copy under another account or
// another profile does not open.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/auth/state.hpp"

namespace app_lib::auth {

inline constexpr const char* kSignInFile = "sign-in.bin";
inline constexpr const char* kKeyFile = "data-protection.key";

enum class Direction { Protect, Unprotect };

// {"user_id","signed_in_at","until","remembered","nickname"} without white space.
std::string device_json(const Device& d);
// The keys but nickname are required, other keys are ignored, nothing but white space may follow.
std::optional<Device> parse_device(std::string_view text);

// Seals or opens bytes for this account under the key file in `folder`; sealing makes the key file
// when there is none, opening never does. None on any failure.
std::optional<std::vector<std::uint8_t>> protect_sign_in(std::span<const std::uint8_t> bytes, Direction direction,
                                                         const std::string& folder);

// Under the caller's lock: the file matches `device` (written when remembered, removed otherwise);
// failures are logged as "sign_in_not_kept" and otherwise ignored.
void save_sign_in(AuthFields& f);
// A nickname answer for the device of `generation`: trimmed, empty or longer than 40 characters as
// none; stored when it changed.
void update_stored_nickname(tl::shell::App& app, std::uint64_t generation, std::optional<std::string> nickname);

}  // namespace app_lib::auth
